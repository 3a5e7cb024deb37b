// Preferences against what users would pick instead, in one run: setting and
// synchronising, and reading, 1,000 typed values (QSettings, where Qt 6 is
// installed); a value read from an opened key against a std::map lookup (the
// limit); and the key store's CreateKey as the store grows (100, 1,000 and
// 10,000 keys), each change rewriting the file.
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

// Number of values per key or file. SetSync and Read handle all of them in one iteration, the
// OpenedKeyRead benchmarks one value per iteration.
constexpr int kValues = 1000;
// Empty until main fills it in. The benchmarks read it when they run, not when they are
// registered.
std::string sScratch;

// Gives "value0" to "value999". Callers build the list before their timed loop, so making the
// names is not measured.
std::vector<Tesk::String> ValueNames() {
    std::vector<Tesk::String> names;
    for (int index = 0; index < kValues; ++index) names.push_back(Tesk::MakeString("value" + std::to_string(index)));
    return names;
}

// A third each of integers, strings and booleans.
void SetSyncTesk(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString("Software\\Norvane\\BenchSet\\1.0\\Settings"));
    // Goes into the values so that they differ from one iteration to the next: integers rise by 1,
    // strings get a new number and booleans flip. Without it, later iterations would write what is
    // already stored.
    long round = 0;
    for (auto _ : ioState) {
        ++round;
        // Lives to the end of the iteration, so it covers all the set calls and is still in place
        // when SyncAppPrefs runs. Its destructor is part of the measured time.
        Tesk::ScDelayFlushingChangesToOS delay;
        for (int index = 0; index < kValues; ++index) {
            // With 1,000 values this makes 334 integers (indexes 0, 3, ... 999), 333 strings and
            // 333 booleans. SetSyncQSettings uses the same split, and the two must stay alike for
            // the ratio to mean anything.
            switch (index % 3) {
            case 0: key.SetUInt32Value(names[index], Tesk::UInt32(round + index)); break;
            case 1: key.SetStringValue(names[index], Tesk::StdString("text ") + std::to_string(round)); break;
            default: key.SetBooleanValue(names[index], (round + index) % 2 == 0); break;
            }
        }
        if (key.SyncAppPrefs() != Tesk::kSuccess) ioState.SkipWithError("synchronising failed");
    }
}

void ReadTesk(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString("Software\\Norvane\\BenchRead\\1.0\\Settings"));
    {
        // The inner block ends this object's life before the timed loop starts, so whatever its
        // destructor does is not measured as reading.
        Tesk::ScDelayFlushingChangesToOS delay;
        for (int index = 0; index < kValues; ++index) key.SetUInt32Value(names[index], Tesk::UInt32(index));
    }
    for (auto _ : ioState) {
        // Adding up the values gives each read a use; the sum then goes to DoNotOptimize. One
        // iteration is 1,000 reads, as in ReadQSettings.
        Tesk::UInt64 sum = 0;
        for (const Tesk::String& name : names) {
            Tesk::UInt32 value = 0;
            key.GetUInt32Value(name, value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Times one read per iteration, from a key opened once before the loop. The values are written
// through a second RegistryKey on the same path.
void OpenedKeyReadTesk(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    const Tesk::String path = Tesk::MakeString("Software\\Norvane\\BenchOpen\\1.0\\Settings");
    Tesk::RegistryKey writer;
    writer.Create(Tesk::RegistryRootKeys::kCurrentUser, path);
    {
        Tesk::ScDelayFlushingChangesToOS delay;
        for (int index = 0; index < kValues; ++index) writer.SetUInt32Value(names[index], Tesk::UInt32(index));
    }
    Tesk::RegistryKey key;
    key.Open(Tesk::RegistryRootKeys::kCurrentUser, path);
    std::size_t next = 0;
    for (auto _ : ioState) {
        Tesk::UInt32 value = 0;
        key.GetUInt32Value(names[next], value);
        benchmark::DoNotOptimize(value);
        // Walks through the names in order and returns to the first after the last, so the index
        // stays below names.size() for any number of iterations.
        if (++next == names.size()) next = 0;
    }
}

// The lower limit for OpenedKeyReadTesk: same names, same values and same order, but a plain
// lookup in memory.
void OpenedKeyReadMap(benchmark::State& ioState) {
    const std::vector<Tesk::String> names = ValueNames();
    std::map<Tesk::String, Tesk::UInt32> values;
    for (int index = 0; index < kValues; ++index) values[names[index]] = Tesk::UInt32(index);
    std::size_t next = 0;
    for (auto _ : ioState) {
        const auto found = values.find(names[next]);
        // found needs no check against end(), because the map was filled from the very list the
        // probes come from.
        benchmark::DoNotOptimize(found->second);
        if (++next == names.size()) next = 0;
    }
}

void CreateKeyTesk(benchmark::State& ioState) {
    const long size = ioState.range(0);
    Tesk::ObjectPtr<Tesk::RegistryKeyData, Tesk::AtomicValue> store = Tesk::RegistryKeyData::Construct();
    // The size is part of the file name, as in "keys100.json", so the three store sizes do not
    // write to one file.
    store->SetPersistanceFilePath(Tesk::MakeString(sScratch + "/keys" + std::to_string(size) + ".json"));
    {
        // Covers the filling only. It is gone before the timed loop, so the CreateKey calls
        // measured below run without this delay.
        Tesk::ScDelayFlushingChangesToOS delay;
        for (long index = 0; index < size; ++index)
            store->CreateKey("app", "group" + std::to_string(index % 10) + ".key" + std::to_string(index));
    }
    long round = 0;
    // Cycles through 16 names, "changed.key0" to "changed.key15"; call 17 uses the first again.
    // The store therefore stays close to its nominal size however many iterations run.
    for (auto _ : ioState) store->CreateKey("app", "changed.key" + std::to_string(round++ % 16));
    ioState.counters["keys"] = double(size);
}

#if defined(TESK_BENCH_HAVE_QT)
// The slash makes "Settings" a group, so the values land in one section of the INI file.
QString QtName(int inIndex) { return QString("Settings/value%1").arg(inIndex); }

void SetSyncQSettings(benchmark::State& ioState) {
    // An explicit path and format keep the file in the scratch folder and out of the platform's
    // own settings store.
    QSettings settings(QString::fromStdString(sScratch + "/qt-set.conf"), QSettings::IniFormat);
    long round = 0;
    for (auto _ : ioState) {
        ++round;
        for (int index = 0; index < kValues; ++index) {
            switch (index % 3) {
            case 0: settings.setValue(QtName(index), int(round + index)); break;
            case 1: settings.setValue(QtName(index), QString("text %1").arg(round)); break;
            default: settings.setValue(QtName(index), (round + index) % 2 == 0); break;
            }
        }
        // sync() writes pending changes to the file; status() afterwards tells whether that or an
        // earlier access failed.
        settings.sync();
        if (settings.status() != QSettings::NoError) ioState.SkipWithError("sync failed");
    }
}

void ReadQSettings(benchmark::State& ioState) {
    QSettings settings(QString::fromStdString(sScratch + "/qt-read.conf"), QSettings::IniFormat);
    for (int index = 0; index < kValues; ++index) settings.setValue(QtName(index), index);
    settings.sync();
    // Built ahead of the loop, as in ReadTesk, so the loop measures lookup and conversion to int.
    std::vector<QString> names;
    for (int index = 0; index < kValues; ++index) names.push_back(QtName(index));
    for (auto _ : ioState) {
        long sum = 0;
        for (const QString& name : names) sum += settings.value(name).toInt();
        benchmark::DoNotOptimize(sum);
    }
}
#endif

void PrintRatio(const TeskBench::RatioReporter& inReporter, const std::string& inTesk, const std::string& inOther) {
    const double ratio = inReporter.Ratio(inReporter.Seconds(inTesk), inReporter.Seconds(inOther));
    // A ratio that is zero, negative or not a number prints no line.
    if (ratio > 0) std::printf("ratio %-28s / %-28s %8.2f\n", inTesk.c_str(), inOther.c_str(), ratio);
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine().Text("--scratch", base, "folder for the scratch files ($TMPDIR)").Parse(argc, argv))
        return 1;
    // Must live until the benchmarks are done, since their files are in this folder; as a local of
    // main it does.
    TeskBench::ScratchDirectory scratch(base, "tesk-prefs-bench");
    if (scratch.Path().empty()) {
        std::perror("scratch folder");
        return 1;
    }
    // Has to come before RunSpecifiedBenchmarks, because the benchmarks build their file paths
    // from it. The environment variable set next must also be in place before a key is created.
    sScratch = scratch.Path();
    ::setenv("XDG_CONFIG_HOME", sScratch.c_str(), 1);

    benchmark::RegisterBenchmark("SetSync.Tesk", SetSyncTesk)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Read.Tesk", ReadTesk)->Unit(benchmark::kMicrosecond);
#if defined(TESK_BENCH_HAVE_QT)
    benchmark::RegisterBenchmark("SetSync.QSettings", SetSyncQSettings)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Read.QSettings", ReadQSettings)->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark("OpenedKeyRead.Tesk", OpenedKeyReadTesk);
    benchmark::RegisterBenchmark("OpenedKeyRead.map", OpenedKeyReadMap);
    // Each Arg becomes a suffix of the name, such as "CreateKey.Tesk/1000", and the loop at the
    // end of main looks the results up under those names.
    benchmark::RegisterBenchmark("CreateKey.Tesk", CreateKeyTesk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTesk time / alternative time (below 1 is faster):\n");
    PrintRatio(reporter, "SetSync.Tesk", "SetSync.QSettings");
    PrintRatio(reporter, "Read.Tesk", "Read.QSettings");
    PrintRatio(reporter, "OpenedKeyRead.Tesk", "OpenedKeyRead.map");
    std::printf("\nKey store: time per change as the store grows (1 = the 100-key store):\n");
    // The 100-key store is divided by itself on the first line, which gives the 1 that the other
    // two are read against.
    for (const char* size : {"100", "1000", "10000"})
        PrintRatio(reporter, std::string("CreateKey.Tesk/") + size, "CreateKey.Tesk/100");
    return 0;
}
