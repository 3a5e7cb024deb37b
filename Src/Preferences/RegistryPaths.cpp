// The application's base, settings, help and current-version registry paths,
// each filled once under one recursive lock from what Kivo reports.
#include "TeskRegistryPaths.h"

#include <atomic>

#include "Kivo/Application.h"
#include "nuvacore/threads/RecursiveMutex.h"

#include "TeskStringConversions.h"

namespace Tesk {

namespace {

const char kSoftwareMakerPart[] = "Software\\Norvane\\";

nuvacore::threads::RecursiveMutex& PathsLock() {
    static nuvacore::threads::RecursiveMutex* sLock = new nuvacore::threads::RecursiveMutex;
    return *sLock;
}

// One path: filled once, read without the lock once the flag is set.
struct OncePath {
    String mValue;
    std::atomic<bool> mFilled{false};

    template <class Build>
    const String& Get(Build&& inBuild) {
        if (mFilled.load(std::memory_order_acquire)) return mValue;
        nuvacore::threads::ScopedLock lock(PathsLock(), "RegistryPaths");
        if (!mFilled.load(std::memory_order_relaxed)) {
            mValue = inBuild();
            mFilled.store(true, std::memory_order_release);
        }
        return mValue;
    }
};

OncePath sBaseKey, sSettingsKey, sHelpKey, sCurrentVersionKey;

} // namespace

const String& GetRegistryBaseKey() {
    return sBaseKey.Get([] {
        String key = MakeString(kSoftwareMakerPart);
        key += MakeString(Kivo::GetApplicationName());
        key += u'\\';
        key += MakeString(Kivo::GetApplicationVersion());
        key += u'\\';
        return key;
    });
}

const String& GetRegistrySettingsKey() {
    return sSettingsKey.Get([] { return GetRegistryBaseKey() + MakeString("Settings\\"); });
}

const String& GetRegistryHelpKey() {
    return sHelpKey.Get([] { return GetRegistryBaseKey() + MakeString("Help\\"); });
}

const String& GetRegistryCurrentVersionKey() {
    return sCurrentVersionKey.Get([] {
        return MakeString(kSoftwareMakerPart) + MakeString(Kivo::GetApplicationName()) + MakeString("\\CurrentVersion");
    });
}

} // namespace Tesk
