// The one check mechanism behind TESK_REQUIRE, TESK_ENSURE and TESK_ASSERT: the report and the raise.
#include "TeskCheck.h"

#include "nuvacore/config/Error.h"
#include "nuvacore/debug/Debug.h"

namespace Tesk { namespace Check {

// Reports failed checks through the nuvacore debug dialogs. A broken contract goes to
// ContractViolation, which calls ThrowError whatever the dialog answers; a failed assertion goes
// to AssertionFailed, which has no such call and returns to the checking code. The precondition
// flag picks both the message and the error ID.
const char* const kInputContractMessage =
    "$$$/nuvacore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";
const char* const kOutputContractMessage =
    "$$$/nuvacore/utility/Error/Contract/OutputContractViolation=An output contract violation has occurred!";

void ContractViolation(bool inPrecondition, const char* inCondition, const char* inFile, const char* inFunction,
                       int inLine) {
    if (nuvacore::debug::BreakAfterContractDialog(inCondition, inFile, inFunction, inLine))
        nuvacore::debug::BreakIntoDebugger();
    // Reached with or without the debugger break. The condition, file, function and line travel as
    // replacement values 1 to 4, in that order.
    nuvacore::config::ThrowError(0, inPrecondition ? kInputContractMessage : kOutputContractMessage,
                                 kContractPackage, inPrecondition ? kInputContractID : kOutputContractID, true,
                                 nuvacore::config::ReplacementValue(inCondition),
                                 nuvacore::config::ReplacementValue(inFile),
                                 nuvacore::config::ReplacementValue(inFunction),
                                 nuvacore::config::ReplacementValue(static_cast<long long>(inLine)));
}

void AssertionFailed(std::atomic<bool>& ioDisabled, const char* inCondition, const char* inMessage,
                     const char* inFile, const char* inFunction, int inLine) {
    if (ioDisabled.load(std::memory_order_acquire)) return;
    bool disabled = false;
    const bool breakRequested =
        nuvacore::debug::BreakAfterAssertDialog(disabled, inCondition, inMessage, inFile, inLine, inFunction, true);
    // Stored before the break, so that other threads failing the same check already skip the
    // dialog while this one is held in the debugger.
    if (disabled) ioDisabled.store(true, std::memory_order_release);
    if (breakRequested) nuvacore::debug::BreakIntoDebugger();
}

}} // namespace Tesk::Check
