// Exceptions: broken contracts, start-up failures and empty interface references.
//
// Ordinary failures are Result values (TeskResult.h). Exceptions serve three
// things only, and all derive from Tesk::Exception (a std::exception).
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <boost/function.hpp>

#include "nuvacore/config/Error.h"
#include "TeskResult.h"

namespace Tesk {

// The base of every exception of the library.
class TESK_API Exception : public std::exception {
public:
    Exception() = default;
    ~Exception() override;
    // "class Tesk::Exception"
    const char* what() const noexcept override;

    //@{
    // Called by Foundation::Initialize and Foundation::Terminate; they do nothing.
    static void Initialize();
    static void Terminate();
    //@}
};

// A raised base-library error, usually a broken contract. It keeps its own
// copy of the message and the values, so it may outlive the raise's texts;
// copying it does not throw.
class TESK_API NuvaException : public Exception {
public:
    // inMessage "key=text" (null is taken as no message).
    NuvaException(nuvacore::config::ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID,
                  const nuvacore::config::ReplacementValue& in1 = nuvacore::config::ReplacementValue(),
                  const nuvacore::config::ReplacementValue& in2 = nuvacore::config::ReplacementValue(),
                  const nuvacore::config::ReplacementValue& in3 = nuvacore::config::ReplacementValue(),
                  const nuvacore::config::ReplacementValue& in4 = nuvacore::config::ReplacementValue());
    ~NuvaException() override;

    // "\"<text>\" [ID <id>, Package <package>, Level <level>]" where <text> is
    // what follows the first "=" of the message: "Unknown NUVA Exception" when
    // there is no "=" or nothing after it, "(Error string too long)" when the
    // text exceeds 199 characters. A result longer than 255 bytes (only with a
    // full-length text and ten-digit numbers) is cut in the bracket. Formats
    // into the object: do not call from two threads at once on one object.
    const char* what() const noexcept override;

    // The level of the raise.
    nuvacore::config::ErrorLevel ErrorLevel() const { return mLevel; }
    // The whole message, key included ("" when none was given).
    const char* Message() const;
    //@{
    // The package and the id of the raise.
    unsigned int Package() const { return mPackage; }
    int ID() const { return mID; }
    //@}
    // The value of the raise at inIndex 0 to 3; an empty value for any other index.
    const nuvacore::config::ReplacementValue& Replacement(int inIndex) const;

private:
    struct Payload;
    nuvacore::config::ErrorLevel mLevel;
    unsigned int mPackage;
    int mID;
    std::shared_ptr<const Payload> mPayload;
    mutable char mBuffer[256];
};

// A start-up step could not go on; carries the Result.
class TESK_API StartupException : public Exception {
public:
    // Carries inResult, the Result of the failed step.
    explicit StartupException(int inResult) : mResult(inResult) {}
    ~StartupException() override;
    const char* what() const noexcept override;  // "StartupException"
    // The Result given at construction.
    int GetResult() const { return mResult; }

private:
    int mResult;
};

// For callers of suite functions; the library itself does not throw it.
class TESK_API SuiteCallFailed : public Exception {
public:
    ~SuiteCallFailed() override;
    const char* what() const noexcept override;  // "A suite function failed!"
};

// Member access through an empty interface reference.
class TESK_API NullInterfaceException : public Exception {
public:
    ~NullInterfaceException() override;
    const char* what() const noexcept override;  // "A NULL interface pointer has been dereferenced."
};

// The error manager that turns the base library's raised errors into a thrown
// NuvaException. The host installs it with nuvacore::config::SetErrorManager.
class TESK_API NuvaErrorManager : public nuvacore::config::ErrorManager {
public:
    ~NuvaErrorManager() override;
    unsigned long PurgeMemory(unsigned long inBytes) override;  // 0
    // Calls the function and returns its result; exceptions pass through;
    // an empty function throws boost::bad_function_call.
    int ExecuteFunctionAndConvertException(boost::function0<int> inFunction) override;
    // Runs the function under the top-level handler, which reports escaping
    // exceptions in an alert and never lets them leave.
    int ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int> inFunction) override;
    // Throws NuvaException built from level, message, package, id and the four values.
    void ThrowError(nuvacore::config::ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID,
                    bool inFlag, const nuvacore::config::ReplacementValue& in1,
                    const nuvacore::config::ReplacementValue& in2, const nuvacore::config::ReplacementValue& in3,
                    const nuvacore::config::ReplacementValue& in4) const override;
};

// Address validity: the top 128 KiB of the address space (for the pointer's
// own width) are never valid; null is valid only with inAllowNull.
TESK_API bool IsValidAddress(const void* inAddress, bool inAllowNull);
// The same test on the start address; the length does not enter it.
TESK_API bool IsValidAddressRange(const void* inAddress, unsigned long inLength, bool inAllowNull);
// Reports an input contract violation "inBegin < inEnd" when begin is not
// below end (unless begin is null and null is allowed), then tests begin.
TESK_API bool IsValidAddressRange(const void* inBegin, const void* inEnd, bool inAllowNull);

} // namespace Tesk
