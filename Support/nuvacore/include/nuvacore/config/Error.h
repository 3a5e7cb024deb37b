// Raising errors through the installed error manager.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "nuvacore/Config.h"

namespace nuvacore { namespace config {

// Severity of a raised error: 0 is the most severe.
using ErrorLevel = int;

// A value for a placeholder of an error text; empty by default.
class NUVACORE_API ReplacementValue {
public:
    ReplacementValue() = default;
    ReplacementValue(const char* inText) : mText(inText ? inText : ""), mEmpty(false) {}
    ReplacementValue(const std::string& inText) : mText(inText), mEmpty(false) {}
    ReplacementValue(long long inValue) : mText(std::to_string(inValue)), mEmpty(false) {}
    bool empty() const { return mEmpty; }
    const std::string& Text() const { return mText; }

private:
    std::string mText;
    bool mEmpty = true;
};

// Collects the errors that the default manager's ThrowError raises on the
// creating thread while it lives (the innermost living reporter of the thread
// gets them). Destroy it on the thread that made it.
class NUVACORE_API DeferredErrorReporter {
public:
    // inReportOnDestruction: show the collected errors in one display when destroyed.
    explicit DeferredErrorReporter(bool inReportOnDestruction);
    virtual ~DeferredErrorReporter();
    DeferredErrorReporter(const DeferredErrorReporter&) = delete;
    DeferredErrorReporter& operator=(const DeferredErrorReporter&) = delete;

    // The texts of the collected errors, oldest first: the message text after
    // its "=" followed by " [ID <id>, Package <package>, Level <level>]".
    const std::vector<std::string>& Errors() const { return mErrors; }

    // The innermost reporter living on the calling thread, or null.
    static DeferredErrorReporter* Current();
    // Appends one error text.
    void Add(const std::string& inError) { mErrors.push_back(inError); }

private:
    bool mReportOnDestruction;
    DeferredErrorReporter* mOuter;
    std::vector<std::string> mErrors;
};

// Turns raised errors into whatever the application wants (an exception,
// a report). The default manager raises nothing: its ThrowError hands the
// error to the thread's DeferredErrorReporter, or else writes it to the trace
// category "nuvacore.Error" when that is enabled, and returns.
class NUVACORE_API ErrorManager {
public:
    ErrorManager() = default;
    ErrorManager(const ErrorManager&) = delete;
    ErrorManager& operator=(const ErrorManager&) = delete;
    virtual ~ErrorManager();
    // Frees what it can toward inBytes; returns the bytes freed (0 here).
    virtual unsigned long PurgeMemory(unsigned long inBytes);
    // Count nested requests to show errors lazily (see LazilyDisplayErrorsCount);
    // the count never goes below 0.
    virtual void IncrementLazilyDisplayErrors();
    virtual void DecrementLazilyDisplayErrors();
    // Calls the function and returns its result; its exceptions pass through
    // (an empty function throws boost::bad_function_call).
    virtual int ExecuteFunctionAndConvertException(boost::function0<int> inFunction);
    // Calls the function and returns its result; an exception that escapes it
    // is shown through debug::DisplayAssert ("Unhandled Exception") and 0 returned.
    virtual int ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int> inFunction);
    // A reporter that collects this thread's raised errors while it lives.
    virtual std::unique_ptr<DeferredErrorReporter> NewDeferredErrorReporter(bool inReportOnDestruction);
    // Raises an error; see the class comment for what the default manager does.
    virtual void ThrowError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID,
                            bool inFlag, const ReplacementValue& in1, const ReplacementValue& in2,
                            const ReplacementValue& in3, const ReplacementValue& in4) const;

    int LazilyDisplayErrorsCount() const { return mLazyCount.load(std::memory_order_acquire); }

private:
    std::atomic<int> mLazyCount{0};
};

// Installs the process's error manager (not owned; it must outlive its
// installation; null restores the default) and returns the previous one
// (null when the default was installed).
NUVACORE_API ErrorManager* SetErrorManager(ErrorManager* inManager);
// The installed manager, or the default one.
NUVACORE_API ErrorManager& GetErrorManager();

// The human-readable part of a message "key=text": what follows its first
// "=", or the whole message when it has none; "" for null.
NUVACORE_API std::string ErrorMessageText(const char* inMessage);

// Raises through the installed manager. Returns only if the manager does.
NUVACORE_API void ThrowError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID,
                             bool inFlag, const ReplacementValue& in1 = ReplacementValue(),
                             const ReplacementValue& in2 = ReplacementValue(),
                             const ReplacementValue& in3 = ReplacementValue(),
                             const ReplacementValue& in4 = ReplacementValue());

}} // namespace nuvacore::config
