// What the base library's checks show and trace, captured for tests: a
// settings database with no entries, the reports that reach the display
// handler, the trace lines, and an error manager for a scope. Needs only the
// base library, so its own tests use it too.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nuvacore/config/Error.h"
#include "nuvacore/debug/Debug.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"

namespace debugcapture {

// Points the settings database at no file and no settings text and reloads
// it, so that no entry (assert.enabled, trace.categories, ...) is set.
inline void UseEmptySettings() {
    ::setenv("NUVA_SETTINGS_FILE", "", 1);
    ::unsetenv("NUVA_SETTINGS");
    nuvacore::debug::DebugDatabase::Instance().Reload();
}

struct Report {
    std::string title;
    std::string text;
};

// Records every report that reaches the display handler and answers it with
// mAnswer, for the scope; then puts the previous handler back.
class ScRecordDisplays {
public:
    ScRecordDisplays() {
        mPrevious = nuvacore::debug::SetDisplayHandler([this](const std::string& inTitle, const std::string& inText) {
            std::lock_guard<std::mutex> lock(mMutex);
            mReports.push_back({inTitle, inText});
            return mAnswer.load();
        });
    }
    ~ScRecordDisplays() { nuvacore::debug::SetDisplayHandler(mPrevious); }
    ScRecordDisplays(const ScRecordDisplays&) = delete;
    ScRecordDisplays& operator=(const ScRecordDisplays&) = delete;

    std::vector<Report> Reports() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }
    // Each report as title, inSeparator, text.
    std::vector<std::string> Joined(const std::string& inSeparator) const {
        std::vector<std::string> joined;
        for (const Report& report : Reports()) joined.push_back(report.title + inSeparator + report.text);
        return joined;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReports.clear();
    }

    // What the handler answers: kDisplayContinue unless changed.
    std::atomic<int> mAnswer{nuvacore::debug::kDisplayContinue};

private:
    mutable std::mutex mMutex;
    std::vector<Report> mReports;
    nuvacore::debug::DisplayHandler mPrevious;
};

// Records every trace line, for the scope; then puts the previous sink back.
class ScRecordTrace {
public:
    ScRecordTrace() {
        mPrevious = nuvacore::debug::SetTraceSink([this](const std::string& inLine) {
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.push_back(inLine);
        });
    }
    ~ScRecordTrace() { nuvacore::debug::SetTraceSink(mPrevious); }
    ScRecordTrace(const ScRecordTrace&) = delete;
    ScRecordTrace& operator=(const ScRecordTrace&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
    nuvacore::debug::TraceSink mPrevious;
};

// Installs ioManager as the error manager for the scope; then puts the previous one back.
class ScErrorManager {
public:
    explicit ScErrorManager(nuvacore::config::ErrorManager& ioManager)
        : mPrevious(nuvacore::config::SetErrorManager(&ioManager)) {}
    ~ScErrorManager() { nuvacore::config::SetErrorManager(mPrevious); }
    ScErrorManager(const ScErrorManager&) = delete;
    ScErrorManager& operator=(const ScErrorManager&) = delete;

private:
    nuvacore::config::ErrorManager* mPrevious;
};

// A test that starts with empty settings and records every display, answering
// mAnswer; an assert.enabled entry it sets is removed at the end.
class RecordDisplaysTest : public ::testing::Test {
protected:
    RecordDisplaysTest() { UseEmptySettings(); }
    ~RecordDisplaysTest() override { nuvacore::debug::DebugDatabase::Instance().RemoveEntry("assert.enabled"); }

    std::vector<Report> Reports() const { return mDisplays.Reports(); }

    ScRecordDisplays mDisplays;
    std::atomic<int>& mAnswer = mDisplays.mAnswer;
};

} // namespace debugcapture
