// Raising errors through the installed error manager.
#pragma once

#include <memory>
#include <string>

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

class DeferredErrorReporter {
public:
    virtual ~DeferredErrorReporter() = default;
};

// Turns raised errors into whatever the application wants (an exception,
// a report). The default manager raises nothing: ThrowError returns.
class NUVACORE_API ErrorManager {
public:
    virtual ~ErrorManager();
    virtual unsigned long PurgeMemory(unsigned long inBytes);
    virtual void IncrementLazilyDisplayErrors();
    virtual void DecrementLazilyDisplayErrors();
    virtual int ExecuteFunctionAndConvertException(boost::function0<int> inFunction);
    virtual int ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int> inFunction);
    virtual std::unique_ptr<DeferredErrorReporter> NewDeferredErrorReporter(bool inReportOnDestruction);
    virtual void ThrowError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID,
                            bool inFlag, const ReplacementValue& in1, const ReplacementValue& in2,
                            const ReplacementValue& in3, const ReplacementValue& in4) const;

    int LazilyDisplayErrorsCount() const { return mLazyCount; }

private:
    int mLazyCount = 0;
};

// Installs the process's error manager (not owned; null restores the
// default) and returns the previous one.
NUVACORE_API ErrorManager* SetErrorManager(ErrorManager* inManager);
NUVACORE_API ErrorManager& GetErrorManager();

// Raises through the installed manager. Returns only if the manager does.
NUVACORE_API void ThrowError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID,
                             bool inFlag, const ReplacementValue& in1 = ReplacementValue(),
                             const ReplacementValue& in2 = ReplacementValue(),
                             const ReplacementValue& in3 = ReplacementValue(),
                             const ReplacementValue& in4 = ReplacementValue());

}} // namespace nuvacore::config
