// Helpers of the preferences tests: a fresh $XDG_CONFIG_HOME, names unique to
// each test (the process keeps one cache per domain), the parsed contents of
// a domain's file, and children that run as an unprivileged user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Fixtures/ScratchDirectory.h"
#include "Preferences/PreferenceFile.h"
#include "TeskStringConversions.h"

namespace prefstest {

// A fresh configuration folder, set as $XDG_CONFIG_HOME for the scope.
class ScConfigHome {
public:
    ScConfigHome() : mScratch(nullptr, "tesk-prefs-") {
        ::setenv("XDG_CONFIG_HOME", mScratch.Root().c_str(), 1);
        // Traversable by an unprivileged child.
        ::chmod(mScratch.Root().c_str(), 0755);
    }
    const std::string& Root() const { return mScratch.Root(); }
    std::string Folder() const { return mScratch.Root() + "/Tesk/Preferences"; }
    std::string FileOf(const std::string& inIdentifier) const { return Folder() + "/" + inIdentifier + ".plist"; }

private:
    scratch::ScratchDirectory mScratch;
};

// An application name no other test uses in this process.
inline std::string UniqueName(const char* inStem) {
    static std::atomic<int> sCounter{0};
    return std::string(inStem) + std::to_string(::getpid()) + "x" + std::to_string(++sCounter);
}

// The top-level dictionary of the file; false when it is missing or does not parse.
inline bool ReadDomainFile(const std::string& inPath, Tesk::Preferences::PreferenceValue::Dictionary& outRoot) {
    const std::string bytes = scratch::ReadFile(inPath);
    return !bytes.empty() && Tesk::Preferences::ParsePreferenceFile(bytes, outRoot);
}

// The value of inName in inDictionary, or null.
inline const Tesk::Preferences::PreferenceValue* Entry(const Tesk::Preferences::PreferenceValue::Dictionary& inDictionary,
                                                     const std::string& inName) {
    const auto found = inDictionary.find(Tesk::MakeString(inName));
    return found != inDictionary.end() ? &found->second : nullptr;
}

// Drops the child to "nobody" when it runs as root, so permissions bind.
inline bool DropToNobody() {
    if (::geteuid() != 0) return true;
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Runs inBody in a forked child and answers its exit status (its return
// value), or -1 when it died by a signal.
inline int RunInChild(const std::function<int()>& inBody, bool inAsNobody = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 100;
        if (!inAsNobody || DropToNobody()) code = inBody();
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace prefstest
