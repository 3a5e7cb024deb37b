// Tesk::AutomationDataCollector: named results for automation, under one lock.
#include "TeskAutomationDataCollector.h"

#include "nuvacore/UTF16String.h"

namespace Tesk {

// Gathers result pairs in lists by key in one process-wide collector, from any thread. Writers
// append and GetCollection reads, all under mLock, which guards mCollection; results stay until
// Clear.
const String AutomationDataCollector::kPerformanceTag = nuvacore::AsciiToUTF16("__Performance");
const String AutomationDataCollector::kSuccessTag = nuvacore::AsciiToUTF16("__Success");
const String AutomationDataCollector::kResultsTag = nuvacore::AsciiToUTF16("__Results");
const String AutomationDataCollector::kErrorTag = nuvacore::AsciiToUTF16("__Error");

AutomationDataCollector::AutomationDataCollector() = default;

AutomationDataCollector::~AutomationDataCollector() = default;

AutomationDataCollector* AutomationDataCollector::Instance() {
    // Built on the first call; the language makes concurrent first calls wait for it.
    static AutomationDataCollector sInstance;
    return &sInstance;
}

AutomationDataCollector::ResultPair AutomationDataCollector::SpecifyPerformanceTest() {
    // Only builds the pair. The caller has to hand it to AddResult for it to be recorded.
    return ResultPair(kPerformanceTag, nuvacore::AsciiToUTF16("True"));
}

void AutomationDataCollector::AddResult(const String& inKey, const ResultPair& inResult) {
    std::lock_guard<std::mutex> lock(mLock);
    mCollection[inKey].push_back(inResult);
}

void AutomationDataCollector::AddResults(const String& inKey, const ResultList& inResults) {
    std::lock_guard<std::mutex> lock(mLock);
    // Creates the key if it is new, so even an empty inResults leaves an entry with an empty list.
    ResultList& list = mCollection[inKey];
    list.reserve(list.size() + inResults.size());
    list.insert(list.end(), inResults.begin(), inResults.end());
}

AutomationDataCollector::Collection AutomationDataCollector::GetCollection() const {
    std::lock_guard<std::mutex> lock(mLock);
    // Copied while the lock is held, so the caller can walk the result while other threads keep
    // adding.
    return mCollection;
}

void AutomationDataCollector::Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mCollection.clear();
}

} // namespace Tesk
