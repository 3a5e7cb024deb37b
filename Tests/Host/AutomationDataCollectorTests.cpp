/*
 * The tests fill the one shared collector with name and value pairs under string keys and read
 * them back through GetCollection(), which hands out a copy. Pairs are appended to the list of
 * their key, whether they come singly or as a list. Since all tests use the same instance, the
 * fixture clears it before and after each one.
 */
#include "TeskAutomationDataCollector.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TeskStringConversions.h"

using namespace Tesk;
using Collector = AutomationDataCollector;

namespace {

String U(const char* inText) { return MakeString(inText); }

class AutomationDataCollectorTest : public ::testing::Test {
protected:
    void SetUp() override { Collector::Instance()->Clear(); }
    void TearDown() override { Collector::Instance()->Clear(); }
};

} // namespace

TEST_F(AutomationDataCollectorTest, TagsAndThePerformanceMark) {
    EXPECT_EQ(MakeStdString(Collector::kPerformanceTag), "__Performance");
    EXPECT_EQ(MakeStdString(Collector::kSuccessTag), "__Success");
    EXPECT_EQ(MakeStdString(Collector::kResultsTag), "__Results");
    EXPECT_EQ(MakeStdString(Collector::kErrorTag), "__Error");
    // The mark is only returned, not stored; it takes effect once passed to AddResult, as the next
    // test does.
    EXPECT_EQ(Collector::SpecifyPerformanceTest(), Collector::ResultPair(U("__Performance"), U("True")));
}

TEST_F(AutomationDataCollectorTest, ResultsKeepTheirOrderUnderTheirKeys) {
    Collector* collector = Collector::Instance();
    collector->AddResult(U("Export"), {U("__Success"), U("True")});
    collector->AddResult(U("Export"), Collector::SpecifyPerformanceTest());
    collector->AddResults(U("Import"), {{U("a"), U("1")}, {U("b"), U("2")}});
    // An empty list still creates its key, which is why the collection has three keys below.
    collector->AddResults(U("Empty"), {});
    // Export already holds two pairs and Import came in between, yet this pair must land third in
    // Export's list.
    collector->AddResults(U("Export"), {{U("c"), U("3")}});

    const Collector::Collection collection = collector->GetCollection();
    ASSERT_EQ(collection.size(), 3u);
    const Collector::ResultList expectedExport = {
        {U("__Success"), U("True")}, {U("__Performance"), U("True")}, {U("c"), U("3")}};
    EXPECT_EQ(collection.at(U("Export")), expectedExport);
    EXPECT_EQ(collection.at(U("Import")).size(), 2u);
    EXPECT_TRUE(collection.at(U("Empty")).empty());

    // The copy stays as it was; Clear empties the one collector.
    collector->AddResult(U("Later"), {U("x"), U("y")});
    EXPECT_EQ(collection.count(U("Later")), 0u);
    collector->Clear();
    EXPECT_TRUE(collector->GetCollection().empty());
    // Clear drops the contents but keeps the object, so pointers taken earlier stay good.
    EXPECT_EQ(Collector::Instance(), collector);
}

TEST_F(AutomationDataCollectorTest, ModulesReportFromManyThreadsAtOnce) {
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // All threads append to this one key, while the next call gives each thread a key
                // of its own.
                Collector::Instance()->AddResult(U("Shared"), {U("thread"), MakeString(std::to_string(t).c_str())});
                Collector::Instance()->AddResults(MakeString(("Own" + std::to_string(t)).c_str()), {{U("i"), U("n")}});
                // Copies are taken while other threads are still adding, ten times in each thread.
                if (i % 50 == 0) (void)Collector::Instance()->GetCollection();
            }
        });
    for (std::thread& thread : threads) thread.join();
    const Collector::Collection collection = Collector::Instance()->GetCollection();
    // Only the count is checked, 8 * 500 = 4000, since the order between threads is not fixed.
    EXPECT_EQ(collection.at(U("Shared")).size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(collection.at(MakeString(("Own" + std::to_string(t)).c_str())).size(), static_cast<std::size_t>(kEach));
}
