// Contract and assertion checks, used by every family.
//
// A contract check guards a precondition (TESK_REQUIRE) or a postcondition
// (TESK_ENSURE): it shows the contract dialog, breaks into an attached
// debugger when asked, then raises through nuvacore::config::ThrowError
// (level 0, package 105, id 25 or 26, the condition text, file, function
// and line as the four replacement values). With NuvaErrorManager installed
// that throws NuvaException; if the installed manager returns, the caller goes on.
//
// An assertion check (TESK_ASSERT) reports a condition that the operation
// then returns as a failure Result. Each site reports until the user silences it.
#pragma once

#include <atomic>

#include "TeskConfig.h"

namespace Tesk { namespace Check {

//@{
// The package, the ids and the message texts that contract checks raise with.
constexpr unsigned int kContractPackage = 105;
constexpr int kInputContractID = 25;
constexpr int kOutputContractID = 26;
TESK_API extern const char* const kInputContractMessage;
TESK_API extern const char* const kOutputContractMessage;
//@}

// Reports a broken precondition (inPrecondition) or postcondition; returns
// only if the installed error manager does.
TESK_API void ContractViolation(bool inPrecondition, const char* inCondition, const char* inFile,
                                const char* inFunction, int inLine);

// Reports a failed assertion unless ioDisabled is set; the dialog sets it when
// the user asks to stop showing the site. Breaks into an attached debugger when asked.
TESK_API void AssertionFailed(std::atomic<bool>& ioDisabled, const char* inCondition, const char* inMessage,
                              const char* inFile, const char* inFunction, int inLine);

}} // namespace Tesk::Check

// Checks a precondition: on failure reports it as TeskCheck.h says.
#define TESK_REQUIRE(condition)                                                                              \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::Tesk::Check::ContractViolation(true, #condition, __FILE__, __PRETTY_FUNCTION__, __LINE__);     \
    } while (0)

// Checks a postcondition: on failure reports it as TeskCheck.h says.
#define TESK_ENSURE(condition)                                                                               \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::Tesk::Check::ContractViolation(false, #condition, __FILE__, __PRETTY_FUNCTION__, __LINE__);    \
    } while (0)

// Evaluates to the condition's truth, so a site can write
//   if (!TESK_ASSERT(fd >= 0, "Could not open. Please report this error.")) return eUnknown;
#define TESK_ASSERT(condition, message)                                                                      \
    ([&](const char* inTeskFunction) -> bool {                                                               \
        if (condition) return true;                                                                          \
        static std::atomic<bool> sTeskAssertDisabled{false};                                                 \
        ::Tesk::Check::AssertionFailed(sTeskAssertDisabled, #condition, message, __FILE__, inTeskFunction,   \
                                       __LINE__);                                                            \
        return false;                                                                                        \
    }(__PRETTY_FUNCTION__))
