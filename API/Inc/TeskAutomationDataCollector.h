// A process-wide store of named results that the modules leave for an
// automation harness: under each key an ordered list of (name, value) pairs.
//
//   AutomationDataCollector::Instance()->AddResult(MakeString("Export"),
//       AutomationDataCollector::SpecifyPerformanceTest());
//
// Every member may be called from any thread; adding, reading and clearing
// are serialised by the collector's lock.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

// The process-wide store of named results; see TeskAutomationDataCollector.h.
class TESK_API AutomationDataCollector {
public:
    // One result: its name and its value.
    using ResultPair = std::pair<String, String>;
    // The results under one key, in the order they were added.
    using ResultList = std::vector<ResultPair>;
    // Keys compared code unit by code unit.
    using Collection = std::map<String, ResultList>;

    //@{
    // "__Performance", "__Success", "__Results", "__Error".
    static const String kPerformanceTag;
    static const String kSuccessTag;
    static const String kResultsTag;
    static const String kErrorTag;
    //@}

    // The one collector of the process, made empty on first use (safe against
    // concurrent first calls) and destroyed when the library is unloaded.
    static AutomationDataCollector* Instance();

    // The pair (kPerformanceTag, "True"), which marks a run as a performance test.
    static ResultPair SpecifyPerformanceTest();

    virtual ~AutomationDataCollector();

    // Appends inResult to the list of inKey, making the list when the key is new.
    // Throws std::bad_alloc when memory runs out (nothing is added then).
    void AddResult(const String& inKey, const ResultPair& inResult);
    // Appends inResults in order; an empty list still makes the key.
    void AddResults(const String& inKey, const ResultList& inResults);
    // A copy of the whole collection, which later changes do not touch.
    Collection GetCollection() const;
    // Removes every key and its list.
    void Clear();

private:
    AutomationDataCollector();
    //@{
    // Not copyable.
    AutomationDataCollector(const AutomationDataCollector&) = delete;
    AutomationDataCollector& operator=(const AutomationDataCollector&) = delete;
    //@}

    mutable std::mutex mLock;
    Collection mCollection;
};

} // namespace Tesk
