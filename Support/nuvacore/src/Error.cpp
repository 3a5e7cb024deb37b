// The error manager: the installed manager, deferred reporting and the
// default trace of raised errors.
#include "nuvacore/config/Error.h"

#include "nuvacore/debug/Debug.h"
#include "nuvacore/debug/Trace.h"
#include "nuvacore/threads/Thread.h"

#include <cstring>
#include <exception>

namespace nuvacore { namespace config {

namespace {

// Routes each raised error either to the innermost deferred reporter of the calling thread or,
// when there is none, to a trace line. Reporters form a chain per thread through mOuter, with this
// pointer at its head, so threads do not see each other's reporters. The free ThrowError passes
// the error to the installed manager, or to a default one that is never destroyed. Collected
// errors can be shown together when their reporter ends.
thread_local DeferredErrorReporter* tCurrentReporter = nullptr;

// Null means that the default manager is in use.
std::atomic<ErrorManager*> sInstalledManager{nullptr};

ErrorManager& DefaultManager() {
    static ErrorManager* sDefault = new ErrorManager;
    return *sDefault;
}

std::string DescribeError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID) {
    return ErrorMessageText(inMessage) + " [ID " + std::to_string(inID) + ", Package " + std::to_string(inPackage) +
           ", Level " + std::to_string(inLevel) + "]";
}

} // namespace

// Keeps what follows the first "=", so "key=a=b" gives "a=b". Text without "=" is returned whole,
// and null gives an empty string.
std::string ErrorMessageText(const char* inMessage) {
    if (!inMessage) return std::string();
    const char* equals = std::strchr(inMessage, '=');
    return equals ? std::string(equals + 1) : std::string(inMessage);
}

DeferredErrorReporter::DeferredErrorReporter(bool inReportOnDestruction)
    : mReportOnDestruction(inReportOnDestruction), mOuter(tCurrentReporter) {
    // The new reporter becomes the head of the chain and takes this thread's errors until it ends;
    // mOuter remembers the one before it.
    tCurrentReporter = this;
}

DeferredErrorReporter::~DeferredErrorReporter() {
    // Unlink, even when reporters of this thread end out of order.
    for (DeferredErrorReporter** link = &tCurrentReporter; *link; link = &(*link)->mOuter) {
        if (*link == this) {
            *link = mOuter;
            break;
        }
    }
    // Unlinking comes before this return and before the display, so a reporter that shows nothing
    // still leaves the chain, and an error raised during the display does not reach the reporter
    // being destroyed.
    if (!mReportOnDestruction || mErrors.empty()) return;
    // An exception leaving a destructor would end the program, so whatever building or showing the
    // text throws stops here.
    try {
        std::string text;
        for (const std::string& error : mErrors) text += error + "\n";
        debug::DisplayAssert("Deferred Errors", text);
    } catch (...) {
        // A report that cannot be shown from a destructor is dropped.
    }
}

DeferredErrorReporter* DeferredErrorReporter::Current() {
    return tCurrentReporter;
}

ErrorManager::~ErrorManager() = default;

unsigned long ErrorManager::PurgeMemory(unsigned long) {
    return 0;
}

void ErrorManager::IncrementLazilyDisplayErrors() {
    mLazyCount.fetch_add(1, std::memory_order_acq_rel);
}

void ErrorManager::DecrementLazilyDisplayErrors() {
    int count = mLazyCount.load(std::memory_order_acquire);
    // A failed exchange reloads count, so the test for zero is repeated with the current value. A
    // plain subtraction could take the counter below zero when calls are unbalanced.
    while (count > 0 && !mLazyCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

int ErrorManager::ExecuteFunctionAndConvertException(boost::function0<int> inFunction) {
    return inFunction();
}

// Nothing thrown by inFunction gets past this call. The exception is shown as a report and the
// result is 0, which is also a value inFunction may return itself.
int ErrorManager::ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int> inFunction) {
    try {
        return inFunction();
    } catch (const std::exception& exception) {
        debug::DisplayAssert("Unhandled Exception", exception.what());
    } catch (...) {
        debug::DisplayAssert("Unhandled Exception", "Unknown Exception");
    }
    return 0;
}

std::unique_ptr<DeferredErrorReporter> ErrorManager::NewDeferredErrorReporter(bool inReportOnDestruction) {
    return std::make_unique<DeferredErrorReporter>(inReportOnDestruction);
}

// Control returns to the caller, as this implementation records the error and throws nothing. The
// flag and the replacement values are not used.
void ErrorManager::ThrowError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID, bool,
                              const ReplacementValue&, const ReplacementValue&, const ReplacementValue&,
                              const ReplacementValue&) const {
    // A deferred error goes to the reporter alone and is not traced as well.
    if (DeferredErrorReporter* reporter = DeferredErrorReporter::Current()) {
        reporter->Add(DescribeError(inLevel, inMessage, inPackage, inID));
        return;
    }
    static const debug::TraceSwitch sErrorTrace("nuvacore.Error", 1);
    if (sErrorTrace.Enabled()) debug::TraceLine(sErrorTrace) << DescribeError(inLevel, inMessage, inPackage, inID);
}

// Returns the manager installed before, or null if there was none. Nothing here deletes a manager,
// so the caller keeps ownership and must install another, or null, before destroying one that is
// installed.
ErrorManager* SetErrorManager(ErrorManager* inManager) {
    return sInstalledManager.exchange(inManager, std::memory_order_acq_rel);
}

ErrorManager& GetErrorManager() {
    ErrorManager* installed = sInstalledManager.load(std::memory_order_acquire);
    return installed ? *installed : DefaultManager();
}

void ThrowError(ErrorLevel inLevel, const char* inMessage, unsigned int inPackage, int inID, bool inFlag,
                const ReplacementValue& in1, const ReplacementValue& in2, const ReplacementValue& in3,
                const ReplacementValue& in4) {
    GetErrorManager().ThrowError(inLevel, inMessage, inPackage, inID, inFlag, in1, in2, in3, in4);
}

}} // namespace nuvacore::config
