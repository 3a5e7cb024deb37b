// Preference domains as they grow: reading and writing a domain of 10,000,
// 100,000 and 1,000,000 values through RegistryKey, against Python's plistlib
// loading and dumping the same kind of file (timed by Python itself, in a
// child process) and QSettings over an INI file with as many keys (where Qt 6
// is installed). --max-keys (or $TESK_BENCH_MAX_KEYS) caps the sizes; the
// default stops at 100,000.
//
// What one iteration does, on every side (values a third each integers,
// strings and booleans, names "value0", "value1", ... below "Settings"):
//   Read   the file changed since the last read: parse it whole and fetch
//          every value by name with its type.
//            Tesk: SyncAppPrefs of the domain, Open a key, one typed getter per name.
//            plistlib: plistlib.load of the domain's own file, then d["Settings"][name] per name.
//            QSettings: a new QSettings on the file, then value(name).toInt/toString/toBool.
//   Write  every value changed, then the whole file replaced safely (temporary
//          file, fsync, rename, fsync of the folder).
//            Tesk: flush flag off, one setter per value, SyncAppPrefs.
//            plistlib: build the dict, plistlib.dump to a temporary, fsync, os.replace, fsync of the folder.
//            QSettings: one setValue per value, then sync() (QSaveFile and a lock file).
// Ratios are ours over theirs in wall time and in CPU time (Python's own
// process_time, since the benchmark's CPU time is this process's).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "TeskRegistryKey.h"
#include "TeskStringConversions.h"

#if defined(TESK_BENCH_HAVE_QT)
#include <QtCore/QSettings>
#include <QtCore/QString>
#endif

extern char** environ;

namespace {

constexpr long kSizes[] = {10000, 100000, 1000000};
constexpr unsigned long kDefaultMaxKeys = 100000;
std::string sScratch;
// Every write changes every value: integers and strings follow the round,
// booleans flip with it.
long sRound = 0;

// ---------------------------------------------------------------- files

bool ReadBytes(const std::string& inPath, std::string& outBytes) {
    std::ifstream stream(inPath, std::ios::binary);
    if (!stream) return false;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    outBytes = bytes.str();
    return stream.good() || stream.eof();
}

bool WriteBytes(const std::string& inPath, const std::string& inBytes) {
    std::ofstream stream(inPath, std::ios::binary | std::ios::trunc);
    stream.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
    stream.close();
    return !stream.fail();
}

// One file holding either of two contents, each unlike the one before, so
// that every read finds the file changed and must parse it again.
struct AlternatingFile {
    std::string mPath;
    std::string mContents[2];
    int mNext = 0;
    bool mReady = false;

    // Writes the next content; answers its index, or -1 when writing failed.
    int WriteNext() {
        const int index = mNext;
        mNext = 1 - mNext;
        return WriteBytes(mPath, mContents[index]) ? index : -1;
    }
};

// ---------------------------------------------------------------- Tesk

const std::vector<Tesk::String>& TeskNames(long inCount) {
    static std::map<long, std::vector<Tesk::String>> sNames;
    std::vector<Tesk::String>& names = sNames[inCount];
    if (names.empty())
        for (long index = 0; index < inCount; ++index) names.push_back(Tesk::MakeString("value" + std::to_string(index)));
    return names;
}

Tesk::String DomainPath(const char* inApplication, long inCount) {
    return Tesk::MakeString(std::string("Software\\Norvane\\") + inApplication + std::to_string(inCount) +
                            "\\1.0\\Settings");
}

std::string DomainFile(const char* inApplication, long inCount) {
    return Tesk::MakeStdString(Tesk::RegistryKey::GetPreferencesFolder(Tesk::RegistryRootKeys::kCurrentUser)) +
           "/com.Norvane." + inApplication + std::to_string(inCount) + ".1.0.plist";
}

// Sets every value for inRound and synchronises the domain alone (the delay
// scope would synchronise every domain the program has touched).
Tesk::Result WriteTeskValues(Tesk::RegistryKey& ioKey, const std::vector<Tesk::String>& inNames, long inRound) {
    Tesk::RegistryKey::SetShouldFlushEveryChangeImmediately(false);
    const Tesk::StdString text = "text " + std::to_string(inRound);
    for (std::size_t index = 0; index < inNames.size(); ++index) {
        switch (index % 3) {
        case 0: (void)ioKey.SetUInt32Value(inNames[index], Tesk::UInt32(inRound + long(index))); break;
        case 1: (void)ioKey.SetStringValue(inNames[index], text); break;
        default: (void)ioKey.SetBooleanValue(inNames[index], (inRound + long(index)) % 2 == 0); break;
        }
    }
    const Tesk::Result result = ioKey.SyncAppPrefs();
    Tesk::RegistryKey::SetShouldFlushEveryChangeImmediately(true);
    return result;
}

// The domain file every reader reads, written once by the library, and a
// second content with one integer made longer.
struct TeskReadFixture {
    AlternatingFile mFile;
    Tesk::String mChangedName;
    Tesk::UInt64 mChangedValue[2] = {0, 0};
};

TeskReadFixture* TeskReadFile(long inCount, std::string& outError) {
    static std::map<long, TeskReadFixture> sFixtures;
    TeskReadFixture& fixture = sFixtures[inCount];
    if (fixture.mFile.mReady) return &fixture;
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, DomainPath("ScaleRead", inCount));
    if (WriteTeskValues(key, TeskNames(inCount), 0) != Tesk::kSuccess) {
        outError = "writing the domain failed";
        return nullptr;
    }
    AlternatingFile& file = fixture.mFile;
    file.mPath = DomainFile("ScaleRead", inCount);
    std::string& first = file.mContents[0];
    if (!ReadBytes(file.mPath, first)) {
        outError = "cannot read " + file.mPath;
        return nullptr;
    }
    // The first integer gets a leading 1: "<key>NAME</key> <integer>D</integer>".
    const std::size_t integer = first.find("<integer>");
    const std::size_t end = first.find("</integer>", integer);
    const std::size_t keyEnd = first.rfind("</key>", integer);
    const std::size_t keyStart = first.rfind("<key>", keyEnd);
    if (integer == std::string::npos || end == std::string::npos || keyEnd == std::string::npos ||
        keyStart == std::string::npos) {
        outError = "no integer in " + file.mPath;
        return nullptr;
    }
    const std::string digits = first.substr(integer + 9, end - integer - 9);
    fixture.mChangedName = Tesk::MakeString(first.substr(keyStart + 5, keyEnd - keyStart - 5));
    fixture.mChangedValue[0] = std::strtoull(digits.c_str(), nullptr, 10);
    fixture.mChangedValue[1] = std::strtoull(("1" + digits).c_str(), nullptr, 10);
    file.mContents[1] = first.substr(0, integer + 9) + "1" + first.substr(integer + 9);
    // The library knows the first content; the first read gets the second.
    file.mNext = 1;
    file.mReady = true;
    return &fixture;
}

void ReadTesk(benchmark::State& ioState, long inCount) {
    std::string error;
    TeskReadFixture* fixture = TeskReadFile(inCount, error);
    if (fixture == nullptr) {
        ioState.SkipWithError(error.c_str());
        return;
    }
    const std::vector<Tesk::String>& names = TeskNames(inCount);
    const Tesk::String path = DomainPath("ScaleRead", inCount);
    Tesk::RegistryKey domain;
    domain.Create(Tesk::RegistryRootKeys::kCurrentUser, path);
    for (auto _ : ioState) {
        ioState.PauseTiming();
        const int written = fixture->mFile.WriteNext();
        ioState.ResumeTiming();
        if (written < 0) {
            ioState.SkipWithError("cannot replace the domain file");
            break;
        }
        if (domain.SyncAppPrefs() != Tesk::kSuccess) {
            ioState.SkipWithError("synchronising failed");
            break;
        }
        Tesk::RegistryKey key;
        if (key.Open(Tesk::RegistryRootKeys::kCurrentUser, path) != Tesk::kSuccess) {
            ioState.SkipWithError("the key does not open");
            break;
        }
        Tesk::UInt64 sum = 0;
        Tesk::String text;
        for (std::size_t index = 0; index < names.size(); ++index) {
            Tesk::UInt32 number = 0;
            bool flag = false;
            switch (index % 3) {
            case 0: (void)key.GetUInt32Value(names[index], number); sum += number; break;
            case 1: (void)key.GetStringValue(names[index], text); sum += text.size(); break;
            default: (void)key.GetBooleanValue(names[index], flag); sum += flag; break;
            }
        }
        benchmark::DoNotOptimize(sum);
        Tesk::UInt64 changed = 0;
        (void)key.GetUInt64Value(fixture->mChangedName, changed);
        if (changed != fixture->mChangedValue[written]) {
            ioState.SkipWithError("the read did not see the file's new content");
            break;
        }
    }
    ioState.counters["keys"] = double(inCount);
}

void WriteTesk(benchmark::State& ioState, long inCount) {
    const std::vector<Tesk::String>& names = TeskNames(inCount);
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, DomainPath("ScaleWrite", inCount));
    for (auto _ : ioState) {
        if (WriteTeskValues(key, names, ++sRound) != Tesk::kSuccess) {
            ioState.SkipWithError("synchronising failed");
            break;
        }
    }
    ioState.counters["keys"] = double(inCount);
}

// ---------------------------------------------------------------- Python's plistlib

// Reads commands from standard input, answers each with the seconds its work
// took, measured with perf_counter around that work alone, and the process's
// CPU seconds over the same span (process_time):
//   read PATH COUNT         plistlib.load, then d["Settings"][name] for each name
//   write PATH COUNT ROUND  build the dict, dump it to PATH.tmp, fsync, replace PATH, fsync the folder
// Names are made once per count, outside the timing, as the C++ sides do.
const char kPythonServer[] = R"PY(
import os, plistlib, sys, time
names = {}
def names_of(count):
    if count not in names:
        names[count] = ["value%d" % index for index in range(count)]
    return names[count]
for line in sys.stdin:
    words = line.split()
    try:
        if words[0] == "read":
            path, count = words[1], int(words[2])
            wanted = names_of(count)
            start, cpu = time.perf_counter(), time.process_time()
            with open(path, "rb") as stream:
                settings = plistlib.load(stream)["Settings"]
            total = 0
            for name in wanted:
                value = settings[name]
                total += 1
            seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
        elif words[0] == "write":
            path, count, round_ = words[1], int(words[2]), int(words[3])
            wanted = names_of(count)
            start, cpu = time.perf_counter(), time.process_time()
            text = "text %d" % round_
            settings = {}
            for index, name in enumerate(wanted):
                kind = index % 3
                if kind == 0:
                    settings[name] = (round_ + index) & 0xFFFFFFFF
                elif kind == 1:
                    settings[name] = text
                else:
                    settings[name] = (round_ + index) % 2 == 0
            temporary = path + ".tmp"
            with open(temporary, "wb") as stream:
                plistlib.dump({"Settings": settings}, stream)
                stream.flush()
                os.fsync(stream.fileno())
            os.replace(temporary, path)
            folder = os.open(os.path.dirname(path), os.O_RDONLY)
            os.fsync(folder)
            os.close(folder)
            seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
        else:
            raise ValueError("unknown command")
        print("%.9f %.9f" % (seconds, cpu), flush=True)
    except Exception as error:
        print("error %s" % str(error).replace("\n", " "), flush=True)
)PY";

// python3 running kPythonServer, started on first use.
class PythonChild {
public:
    static PythonChild& Instance() {
        static PythonChild sChild;
        return sChild;
    }

    // The seconds and CPU seconds the command took as Python measured them;
    // false, with outError set, when Python is missing or the command failed.
    bool Run(const std::string& inCommand, double& outSeconds, double& outCpuSeconds, std::string& outError) {
        if (mToChild == nullptr) {
            outError = mStartError.empty() ? "python3 is not running" : mStartError;
            return false;
        }
        if (std::fprintf(mToChild, "%s\n", inCommand.c_str()) < 0 || std::fflush(mToChild) != 0) {
            outError = "python3 went away";
            return false;
        }
        char line[512];
        if (std::fgets(line, sizeof line, mFromChild) == nullptr) {
            outError = "python3 went away";
            return false;
        }
        char* end = nullptr;
        outSeconds = std::strtod(line, &end);
        const char* cpu = end;
        outCpuSeconds = std::strtod(cpu, &end);
        if (cpu == line || end == cpu || outSeconds <= 0) {
            outError = std::string("python3: ") + line;
            return false;
        }
        return true;
    }

private:
    PythonChild() {
        // A child that has died answers a write with EPIPE, not with the end of this program.
        std::signal(SIGPIPE, SIG_IGN);
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            mStartError = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        char program[] = "python3", option[] = "-c";
        std::string script = kPythonServer;
        char* arguments[] = {program, option, &script[0], nullptr};
        const int failed = posix_spawnp(&mChild, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (failed != 0) {
            mStartError = std::string("cannot start python3: ") + std::strerror(failed);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            mChild = -1;
            return;
        }
        mToChild = ::fdopen(toChild[1], "w");
        mFromChild = ::fdopen(fromChild[0], "r");
    }
    ~PythonChild() {
        if (mToChild != nullptr) std::fclose(mToChild);  // end of input: the server ends
        if (mFromChild != nullptr) std::fclose(mFromChild);
        if (mChild > 0) ::waitpid(mChild, nullptr, 0);
    }

    pid_t mChild = -1;
    FILE* mToChild = nullptr;
    FILE* mFromChild = nullptr;
    std::string mStartError;
};

// One command per iteration; Python's own wall time is the iteration's time,
// its CPU time the counter "cpu" (seconds per iteration), since the
// benchmark's CPU time is this process's.
void RunPython(benchmark::State& ioState, const std::string& inCommand, bool inWithRound = false) {
    double cpuSeconds = 0;
    for (auto _ : ioState) {
        double seconds = 0, cpu = 0;
        std::string error;
        const std::string command = inWithRound ? inCommand + " " + std::to_string(++sRound) : inCommand;
        if (!PythonChild::Instance().Run(command, seconds, cpu, error)) {
            ioState.SkipWithError(error.c_str());
            break;
        }
        ioState.SetIterationTime(seconds);
        cpuSeconds += cpu;
    }
    ioState.counters["cpu"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}

void ReadPython(benchmark::State& ioState, long inCount) {
    std::string error;
    // The very file the library wrote (in either of its two contents).
    TeskReadFixture* fixture = TeskReadFile(inCount, error);
    if (fixture == nullptr) {
        ioState.SkipWithError(error.c_str());
        return;
    }
    RunPython(ioState, "read " + fixture->mFile.mPath + " " + std::to_string(inCount));
    ioState.counters["keys"] = double(inCount);
}

void WritePython(benchmark::State& ioState, long inCount) {
    const std::string path = sScratch + "/python-write-" + std::to_string(inCount) + ".plist";
    RunPython(ioState, "write " + path + " " + std::to_string(inCount), true);
    ioState.counters["keys"] = double(inCount);
}

// ---------------------------------------------------------------- QSettings

#if defined(TESK_BENCH_HAVE_QT)
const std::vector<QString>& QtNames(long inCount) {
    static std::map<long, std::vector<QString>> sNames;
    std::vector<QString>& names = sNames[inCount];
    if (names.empty())
        for (long index = 0; index < inCount; ++index) names.push_back(QString("Settings/value%1").arg(index));
    return names;
}

void WriteQtValues(QSettings& ioSettings, const std::vector<QString>& inNames, long inRound) {
    const QString text = QString("text %1").arg(inRound);
    for (std::size_t index = 0; index < inNames.size(); ++index) {
        switch (index % 3) {
        case 0: ioSettings.setValue(inNames[index], uint(inRound + long(index))); break;
        case 1: ioSettings.setValue(inNames[index], text); break;
        default: ioSettings.setValue(inNames[index], (inRound + long(index)) % 2 == 0); break;
        }
    }
    ioSettings.sync();
}

// The INI file as QSettings wrote it, and a second content with value1 longer
// (QSettings reads a file again when its size or time has changed).
AlternatingFile* QtReadFile(long inCount, std::string& outError) {
    static std::map<long, AlternatingFile> sFiles;
    AlternatingFile& file = sFiles[inCount];
    if (file.mReady) return &file;
    file.mPath = sScratch + "/qt-read-" + std::to_string(inCount) + ".ini";
    {
        QSettings settings(QString::fromStdString(file.mPath), QSettings::IniFormat);
        WriteQtValues(settings, QtNames(inCount), 0);
        if (settings.status() != QSettings::NoError || !ReadBytes(file.mPath, file.mContents[0])) {
            outError = "cannot write " + file.mPath;
            return nullptr;
        }
        settings.setValue(QtNames(inCount)[1], QString("text 0, made longer"));
        settings.sync();
        if (settings.status() != QSettings::NoError || !ReadBytes(file.mPath, file.mContents[1])) {
            outError = "cannot write " + file.mPath;
            return nullptr;
        }
    }
    file.mNext = 0;
    file.mReady = true;
    return &file;
}

void ReadQSettings(benchmark::State& ioState, long inCount) {
    std::string error;
    AlternatingFile* file = QtReadFile(inCount, error);
    if (file == nullptr) {
        ioState.SkipWithError(error.c_str());
        return;
    }
    const std::vector<QString>& names = QtNames(inCount);
    const QString path = QString::fromStdString(file->mPath);
    for (auto _ : ioState) {
        ioState.PauseTiming();
        const int written = file->WriteNext();
        ioState.ResumeTiming();
        if (written < 0) {
            ioState.SkipWithError("cannot replace the INI file");
            break;
        }
        QSettings settings(path, QSettings::IniFormat);
        long sum = 0;
        for (std::size_t index = 0; index < names.size(); ++index) {
            const QVariant value = settings.value(names[index]);
            switch (index % 3) {
            case 0: sum += value.toUInt(); break;
            case 1: sum += value.toString().size(); break;
            default: sum += value.toBool(); break;
            }
        }
        benchmark::DoNotOptimize(sum);
        const bool longer = settings.value(names[1]).toString().size() > 6;
        if (longer != (written == 1)) {
            ioState.SkipWithError("QSettings did not read the file's new content");
            break;
        }
    }
    ioState.counters["keys"] = double(inCount);
}

void WriteQSettings(benchmark::State& ioState, long inCount) {
    const std::vector<QString>& names = QtNames(inCount);
    QSettings settings(QString::fromStdString(sScratch + "/qt-write-" + std::to_string(inCount) + ".ini"),
                       QSettings::IniFormat);
    for (auto _ : ioState) {
        WriteQtValues(settings, names, ++sRound);
        if (settings.status() != QSettings::NoError) {
            ioState.SkipWithError("sync failed");
            break;
        }
    }
    ioState.counters["keys"] = double(inCount);
}
#endif

// ---------------------------------------------------------------- main

void Register(const std::string& inName, void (*inFunction)(benchmark::State&, long), long inCount, bool inManual) {
    benchmark::internal::Benchmark* bench =
        benchmark::RegisterBenchmark((inName + "/" + std::to_string(inCount)).c_str(), inFunction, inCount);
    bench->Unit(benchmark::kMillisecond);
    // Above 10,000 keys one iteration takes long enough to time alone.
    if (inCount > 10000) bench->Iterations(1);
    if (inManual) bench->UseManualTime();
}

// Ours over theirs, pair by pair: wall time, and CPU time (for Python its own
// process_time, the counter "cpu").
void PrintRatio(const TeskBench::RatioReporter& inReporter, const std::string& inOurs, const std::string& inTheirs) {
    const TeskBench::PairedRatio ratio = inReporter.TimeRatio(inOurs, inTheirs);
    if (!ratio) return;
    const std::vector<TeskBench::RatioReporter::Figures>& ours = inReporter.Repetitions(inOurs);
    const std::vector<TeskBench::RatioReporter::Figures>& theirs = inReporter.Repetitions(inTheirs);
    std::vector<double> cpu;
    for (std::size_t index = 0; index < ours.size() && index < theirs.size(); ++index) {
        const auto counter = theirs[index].mCounters.find("cpu");
        const double theirCpu = counter != theirs[index].mCounters.end() ? counter->second : theirs[index].mCpuSeconds;
        const double pair = TeskBench::RatioReporter::Ratio(ours[index].mCpuSeconds, theirCpu);
        if (pair > 0) cpu.push_back(pair);
    }
    std::printf("  %-22s / %-26s time %s, CPU %s (%zu pairs)\n", inOurs.c_str(), inTheirs.c_str(),
                ratio.Text().c_str(), TeskBench::RatioReporter::Summarise(cpu).Text().c_str(), ratio.mCount);
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    unsigned long maxKeys = kDefaultMaxKeys;
    if (const char* given = std::getenv("TESK_BENCH_MAX_KEYS")) maxKeys = std::strtoul(given, nullptr, 10);
    if (!TeskBench::CommandLine()
             .Text("--scratch", base, "folder for the scratch files ($TMPDIR)")
             .Number("--max-keys", maxKeys, 1, "largest domain, in keys ($TESK_BENCH_MAX_KEYS, else 100000)")
             .Parse(argc, argv))
        return 1;
    TeskBench::ScratchDirectory scratch(base, "tesk-prefs-scaling");
    if (scratch.Path().empty()) {
        std::perror("scratch folder");
        return 1;
    }
    sScratch = scratch.Path();
    ::setenv("XDG_CONFIG_HOME", sScratch.c_str(), 1);

    std::vector<long> sizes;
    for (long size : kSizes)
        if (static_cast<unsigned long>(size) <= maxKeys) sizes.push_back(size);
    for (long size : sizes) {
        Register("Read.Tesk", ReadTesk, size, false);
        Register("Read.plistlib", ReadPython, size, true);
        Register("Write.Tesk", WriteTesk, size, false);
        Register("Write.plistlib", WritePython, size, true);
#if defined(TESK_BENCH_HAVE_QT)
        Register("Read.QSettings", ReadQSettings, size, false);
        Register("Write.QSettings", WriteQSettings, size, false);
#endif
    }

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTesk / alternative, min and median over paired repetitions (below 1: ours is faster or cheaper):\n");
    for (const char* work : {"Read", "Write"}) {
        for (long size : sizes) {
            const std::string ours = std::string(work) + ".Tesk/" + std::to_string(size);
            for (const char* other : {".plistlib/", ".QSettings/"})
                PrintRatio(reporter, ours, std::string(work) + other + std::to_string(size));
        }
    }
    std::printf("\nGrowth: time per key at each size over time per key at 10000 (1 = linear):\n");
    for (const char* side : {".Tesk/", ".plistlib/", ".QSettings/"}) {
        for (const char* work : {"Read", "Write"}) {
            const double small = reporter.Seconds(std::string(work) + side + "10000");
            for (long size : sizes) {
                if (size == 10000) continue;
                const std::string name = std::string(work) + side + std::to_string(size);
                const double ratio = TeskBench::RatioReporter::Ratio(reporter.Seconds(name) / double(size), small / 10000.0);
                if (ratio > 0) std::printf("  %-26s %8.2f\n", name.c_str(), ratio);
            }
        }
    }
    return 0;
}
