// Preferences against what users would pick instead, in one run: setting
// 10,000 typed values alone (no synchronisation) and getting them alone
// (QSettings' setValue and value, where Qt 6 is installed); a value read from
// an opened key against a std::map lookup (the limit); and the key store's
// CreateKey as the store grows (100, 1,000 and 10,000 keys), each change
// rewriting the file. Writing and reading whole domains, file included, is
// PreferencesScalingBench.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "TeskRegistryKey.h"
#include "TeskRegistryKeyData.h"
#include "TeskStringConversions.h"

#if defined(TESK_BENCH_HAVE_QT)
#include <QtCore/QSettings>
#include <QtCore/QString>
#endif

namespace {

// The benchmarks here pair a Tesk operation with an alternative doing the same work on the same
// number of values, and main prints the time of one over the other. Each benchmark builds its
// names and fills its store before its timed loop, so that only the operation itself is measured.
// They share the scratch folder, which main sets before running any of them, and are matched up
// afterwards by their registered names.
constexpr int kValues = 10000;
// Empty until main fills it in; the benchmarks that build file paths from it must run after that.
std::string sScratch;

std::vector<Tesk::String> ValueNames() {
    std::vector<Tesk::String> names;
    for (int index = 0; index < kValues; ++index) names.push_back(Tesk::MakeString("value" + std::to_string(index)));
    return names;
}

// A third each of integers, strings and booleans, every one changed from the
// round before.
void SetTeskValues(Tesk::RegistryKey& ioKey, const std::vector<Tesk::String>& inNames, long inRound) {
    // One string serves a whole round, so building it costs next to nothing per value: in round 7
    // every string value becomes "text 7".
    const Tesk::StdString text = "text " + std::to_string(inRound);
    for (int index = 0; index < kValues; ++index) {
        switch (index % 3) {
        // Integers go up by one with each round: index 3 holds 8 in round 5 and 9 in round 6.
        case 0: (void)ioKey.SetUInt32Value(inNames[index], Tesk::UInt32(inRound + index)); break;
        case 1: (void)ioKey.SetStringValue(inNames[index], text); break;
        // The parity of round plus index flips each round: index 2 is false in round 1 (3 is odd)
        // and true in round 2.
        default: (void)ioKey.SetBooleanValue(inNames[index], (inRound + index) % 2 == 0); break;
        }
    }
}

// The setters alone: the delay scope spans the timed loop, so that nothing
// is written to the file until the loop is over.
void SetTesk(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString("Software\\Norvane\\BenchSet\\1.0\\Settings"));
    // Declared after the key, so it is destroyed first and the key still exists when the delay
    // ends.
    Tesk::ScDelayFlushingChangesToOS delay;
    long round = 0;
    // Incrementing first makes the rounds 1, 2, 3 and so on, so consecutive iterations never set
    // the same values.
    for (auto _ : ioState) SetTeskValues(key, names, ++round);
}

// The getters alone, through a created key (each reads the domain's cache).
void GetTesk(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString("Software\\Norvane\\BenchGet\\1.0\\Settings"));
    {
        // The inner scope ends the delay before the timed loop, which keeps the writing of these
        // values out of the getters' time.
        Tesk::ScDelayFlushingChangesToOS delay;
        SetTeskValues(key, names, 0);
    }
    for (auto _ : ioState) {
        // The sum uses every result, so the compiler cannot drop the reads. With round 0 the first
        // three values add 0, 6 (the length of "text 0") and 1 (true), which makes 7.
        Tesk::UInt64 sum = 0;
        Tesk::String text;
        for (int index = 0; index < kValues; ++index) {
            Tesk::UInt32 number = 0;
            bool flag = false;
            switch (index % 3) {
            case 0: (void)key.GetUInt32Value(names[index], number); sum += number; break;
            case 1: (void)key.GetStringValue(names[index], text); sum += text.size(); break;
            default: (void)key.GetBooleanValue(names[index], flag); sum += flag; break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

// One iteration is a single read, unlike the set and get benchmarks, whose iteration covers all
// 10,000 values.
void OpenedKeyReadTesk(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    const Tesk::String path = Tesk::MakeString("Software\\Norvane\\BenchOpen\\1.0\\Settings");
    Tesk::RegistryKey writer;
    writer.Create(Tesk::RegistryRootKeys::kCurrentUser, path);
    {
        Tesk::ScDelayFlushingChangesToOS delay;
        for (int index = 0; index < kValues; ++index) (void)writer.SetUInt32Value(names[index], Tesk::UInt32(index));
    }
    // A second key object on the same path, so the reads go through Open and not through the key
    // that wrote the values.
    Tesk::RegistryKey key;
    (void)key.Open(Tesk::RegistryRootKeys::kCurrentUser, path);
    std::size_t next = 0;
    for (auto _ : ioState) {
        Tesk::UInt32 value = 0;
        (void)key.GetUInt32Value(names[next], value);
        benchmark::DoNotOptimize(value);
        // Walks the names in turn and goes back to 0 after 9999; the map benchmark steps the same
        // way, so both loops carry the same overhead.
        if (++next == names.size()) next = 0;
    }
}

void OpenedKeyReadMap(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    std::map<Tesk::String, Tesk::UInt32> values;
    for (int index = 0; index < kValues; ++index) values[names[index]] = Tesk::UInt32(index);
    std::size_t next = 0;
    for (auto _ : ioState) {
        // Every name looked up was inserted above, so the iterator is never end() and can be
        // dereferenced unchecked.
        const auto found = values.find(names[next]);
        benchmark::DoNotOptimize(found->second);
        if (++next == names.size()) next = 0;
    }
}

void CreateKeyTesk(benchmark::State& ioState) {
    const long size = ioState.range(0);
    Tesk::ObjectPtr<Tesk::RegistryKeyData, Tesk::AtomicValue> store = Tesk::RegistryKeyData::Construct();
    // The size is part of the file name, as in keys100.json, so stores of different sizes never
    // share a file.
    store->SetPersistanceFilePath(Tesk::MakeString(sScratch + "/keys" + std::to_string(size) + ".json"));
    {
        // Without the delay, filling the store would rewrite a growing file once per key, 10,000
        // times for the largest size.
        Tesk::ScDelayFlushingChangesToOS delay;
        for (long index = 0; index < size; ++index)
            (void)store->CreateKey("app", "group" + std::to_string(index % 10) + ".key" + std::to_string(index));
    }
    long round = 0;
    // Cycling through sixteen names bounds the growth: the 100-key store gains at most sixteen
    // names, however many iterations run, and so stays near its nominal size.
    for (auto _ : ioState) (void)store->CreateKey("app", "changed.key" + std::to_string(round++ % 16));
    ioState.counters["keys"] = double(size);
}

#if defined(TESK_BENCH_HAVE_QT)
// The slash puts the values in a "Settings" group, which QSettings writes as a section of the INI
// file.
std::vector<QString> QtNames() {
    std::vector<QString> names;
    for (int index = 0; index < kValues; ++index) names.push_back(QString("Settings/value%1").arg(index));
    return names;
}

// Must keep the same mix of types and the same values as SetTeskValues, or the ratio would compare
// different work.
void SetQtValues(QSettings& ioSettings, const std::vector<QString>& inNames, long inRound) {
    const QString text = QString("text %1").arg(inRound);
    for (int index = 0; index < kValues; ++index) {
        switch (index % 3) {
        case 0: ioSettings.setValue(inNames[index], uint(inRound + index)); break;
        case 1: ioSettings.setValue(inNames[index], text); break;
        default: ioSettings.setValue(inNames[index], (inRound + index) % 2 == 0); break;
        }
    }
}

// setValue alone: QSettings writes its file at sync() or when it goes, after the loop.
void SetQSettings(benchmark::State& ioState) {
    const std::vector<QString> names = QtNames();
    QSettings settings(QString::fromStdString(sScratch + "/qt-set.conf"), QSettings::IniFormat);
    long round = 0;
    for (auto _ : ioState) SetQtValues(settings, names, ++round);
}

void GetQSettings(benchmark::State& ioState) {
    const std::vector<QString> names = QtNames();
    QSettings settings(QString::fromStdString(sScratch + "/qt-get.conf"), QSettings::IniFormat);
    SetQtValues(settings, names, 0);
    // Writes the pending changes now, so that the file work stays outside the timed loop.
    settings.sync();
    for (auto _ : ioState) {
        long sum = 0;
        for (int index = 0; index < kValues; ++index) {
            // value() returns a QVariant, so the conversion to the wanted type below is timed too,
            // as the counterpart of Tesk's typed getters.
            const QVariant value = settings.value(names[index]);
            switch (index % 3) {
            case 0: sum += value.toUInt(); break;
            case 1: sum += value.toString().size(); break;
            default: sum += value.toBool(); break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
#endif

// The time of inTesk over inOther, min and median over paired repetitions.
void PrintRatio(const TeskBench::RatioReporter& inReporter, const std::string& inTesk, const std::string& inOther) {
    // A ratio that tests false prints no line, so main can ask for the QSettings pairs even in a
    // build without Qt.
    const TeskBench::PairedRatio ratio = inReporter.TimeRatio(inTesk, inOther);
    if (ratio)
        std::printf("  %-22s / %-22s %s (%zu pairs)\n", inTesk.c_str(), inOther.c_str(), ratio.Text().c_str(),
                    ratio.mCount);
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine().Text("--scratch", base, "folder for the scratch files ($TMPDIR)").Parse(argc, argv))
        return 1;
    // Lives until main returns, so the folder's owner outlasts every benchmark that writes there.
    TeskBench::ScratchDirectory scratch(base, "tesk-prefs-bench");
    if (scratch.Path().empty()) {
        std::perror("scratch folder");
        return 1;
    }
    // This path and XDG_CONFIG_HOME must both be set before the first benchmark creates a key or a
    // file.
    sScratch = scratch.Path();
    ::setenv("XDG_CONFIG_HOME", sScratch.c_str(), 1);

    benchmark::RegisterBenchmark("Set.Tesk", SetTesk)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Get.Tesk", GetTesk)->Unit(benchmark::kMillisecond);
#if defined(TESK_BENCH_HAVE_QT)
    benchmark::RegisterBenchmark("Set.QSettings", SetQSettings)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Get.QSettings", GetQSettings)->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("OpenedKeyRead.Tesk", OpenedKeyReadTesk);
    benchmark::RegisterBenchmark("OpenedKeyRead.map", OpenedKeyReadMap);
    // Each Arg is appended to the name, giving "CreateKey.Tesk/100" and so on, the names the
    // growth table below looks up.
    benchmark::RegisterBenchmark("CreateKey.Tesk", CreateKeyTesk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTesk time / alternative time (below 1 is faster):\n");
    PrintRatio(reporter, "Set.Tesk", "Set.QSettings");
    PrintRatio(reporter, "Get.Tesk", "Get.QSettings");
    PrintRatio(reporter, "OpenedKeyRead.Tesk", "OpenedKeyRead.map");
    std::printf("\nKey store: time per change as the store grows (1 = the 100-key store):\n");
    // The first row divides the 100-key store by itself as the baseline; a 10000 row of 8 would
    // mean that a change there takes eight times as long.
    for (const char* size : {"100", "1000", "10000"})
        PrintRatio(reporter, std::string("CreateKey.Tesk/") + size, "CreateKey.Tesk/100");
    return 0;
}
