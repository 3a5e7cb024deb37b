// Directory listing and copies against the tools users would run instead:
// a recursive Directory listing against `find DIR`, File::Copy of a large file
// against `cp`, and of a tree of many small files against `cp -r`.
//
// Flags (before the benchmark library's own):
//   --size-mib=N     size of the large file (default 256; 1024 for the 1 GiB figure)
//   --entries=N      entries of the listed tree (default 100000)
//   --tree-files=N   files of the copied tree (default 10000)
//   --dir=PATH       where the scratch data goes (default $TMPDIR or /tmp)
// Each pair runs in the same process on the same data with a warm page cache;
// the summary prints tesk time / other time (below 1 means faster).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "TeskDirectory.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"

namespace {

struct Settings {
    unsigned long sizeMiB = 256;
    unsigned long entries = 100000;
    unsigned long treeFiles = 10000;
    std::string base;
} sSettings;

std::string sRoot;

Tesk::String S(const std::string& inPath) { return Tesk::PathUtils::MakePathFromNative(inPath); }

std::string Quote(const std::string& inPath) { return "'" + inPath + "'"; }

int RemoveEntry(const char* inPath, const struct stat*, int inFlag, struct FTW*) {
    if (inFlag == FTW_DP)
        ::rmdir(inPath);
    else
        ::unlink(inPath);
    return 0;
}

void RemoveAll(const std::string& inPath) { ::nftw(inPath.c_str(), RemoveEntry, 64, FTW_PHYS | FTW_DEPTH); }

void WriteFile(const std::string& inPath, std::size_t inBytes) {
    int descriptor = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) {
        std::perror(inPath.c_str());
        std::exit(1);
    }
    std::vector<char> block(std::min<std::size_t>(inBytes, 1u << 20));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t done = 0; done < inBytes;) {
        std::size_t count = std::min(block.size(), inBytes - done);
        if (::write(descriptor, block.data(), count) != static_cast<ssize_t>(count)) std::exit(1);
        done += count;
    }
    ::close(descriptor);
}

void Run(const std::string& inCommand) {
    if (std::system(inCommand.c_str()) != 0) std::cerr << "failed: " << inCommand << '\n';
}

// A tree of inEntries entries: directories of 10 subdirectories each holding files.
void MakeListingTree(const std::string& inRoot, unsigned long inEntries) {
    ::mkdir(inRoot.c_str(), 0755);
    unsigned long made = 0;
    for (int top = 0; made < inEntries; ++top) {
        const std::string topPath = inRoot + "/d" + std::to_string(top);
        ::mkdir(topPath.c_str(), 0755);
        ++made;
        for (int sub = 0; sub < 10 && made < inEntries; ++sub) {
            const std::string subPath = topPath + "/s" + std::to_string(sub);
            ::mkdir(subPath.c_str(), 0755);
            ++made;
            for (int file = 0; file < 98 && made < inEntries; ++file, ++made)
                WriteFile(subPath + "/file" + std::to_string(file) + ".dat", 0);
        }
    }
}

// A tree of inFiles small files (1 to 16 KiB) in directories of 100.
void MakeCopyTree(const std::string& inRoot, unsigned long inFiles) {
    ::mkdir(inRoot.c_str(), 0755);
    for (unsigned long i = 0; i < inFiles; ++i) {
        const std::string directory = inRoot + "/g" + std::to_string(i / 100);
        if (i % 100 == 0) ::mkdir(directory.c_str(), 0755);
        WriteFile(directory + "/f" + std::to_string(i), 1024 * (1 + i % 16));
    }
}

std::string ListingTree() { return sRoot + "/listing"; }
std::string LargeFile() { return sRoot + "/large.bin"; }
std::string CopyTree() { return sRoot + "/tree"; }
std::string Destination() { return sRoot + "/destination"; }

// ---------------------------------------------------------------- listing

void BM_List_Tesk(benchmark::State& ioState) {
    const Tesk::Directory directory(S(ListingTree()));
    std::vector<Tesk::String> paths;
    for (auto _ : ioState) {
        directory.GetContainedPaths(paths, true);
        benchmark::DoNotOptimize(paths.data());
    }
    ioState.counters["paths"] = static_cast<double>(paths.size());
}

void BM_List_Find(benchmark::State& ioState) {
    const std::string command = "find " + Quote(ListingTree()) + " > /dev/null";
    for (auto _ : ioState) Run(command);
}

// ---------------------------------------------------------------- copies

template <class Copy>
void CopyLoop(benchmark::State& ioState, Copy inCopy) {
    for (auto _ : ioState) {
        inCopy();
        ioState.PauseTiming();
        RemoveAll(Destination());
        ioState.ResumeTiming();
    }
}

void BM_CopyLarge_Tesk(benchmark::State& ioState) {
    CopyLoop(ioState, [] {
        if (Tesk::File::Copy(S(LargeFile()), S(Destination())) != Tesk::kSuccess) std::cerr << "copy failed\n";
    });
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * sSettings.sizeMiB * (1u << 20)));
}

void BM_CopyLarge_Cp(benchmark::State& ioState) {
    const std::string command = "cp " + Quote(LargeFile()) + " " + Quote(Destination());
    CopyLoop(ioState, [&] { Run(command); });
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * sSettings.sizeMiB * (1u << 20)));
}

void BM_CopyTree_Tesk(benchmark::State& ioState) {
    CopyLoop(ioState, [] {
        if (Tesk::File::Copy(S(CopyTree()), S(Destination())) != Tesk::kSuccess) std::cerr << "copy failed\n";
    });
}

void BM_CopyTree_CpR(benchmark::State& ioState) {
    const std::string command = "cp -r " + Quote(CopyTree()) + " " + Quote(Destination());
    CopyLoop(ioState, [&] { Run(command); });
}

// Prints the runs as usual, then tesk / other for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& inRuns) override {
        ConsoleReporter::ReportRuns(inRuns);
        for (const Run& run : inRuns)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::cout << "\nratios (tesk / other; below 1 is faster):\n";
        Ratio("listing, Directory::GetContainedPaths / find", "BM_List_Tesk", "BM_List_Find");
        Ratio("large file, File::Copy / cp", "BM_CopyLarge_Tesk", "BM_CopyLarge_Cp");
        Ratio("small-file tree, File::Copy / cp -r", "BM_CopyTree_Tesk", "BM_CopyTree_CpR");
    }

private:
    void Ratio(const char* inLabel, const std::string& inOurs, const std::string& inTheirs) {
        auto ours = Find(inOurs);
        auto theirs = Find(inTheirs);
        if (ours > 0 && theirs > 0) std::printf("  %-48s %.3f\n", inLabel, ours / theirs);
    }
    double Find(const std::string& inPrefix) const {
        for (const auto& entry : mTimes)
            if (entry.first.compare(0, inPrefix.size(), inPrefix) == 0) return entry.second;
        return 0;
    }
    std::map<std::string, double> mTimes;
};

bool TakeFlag(const char* inArgument, const char* inName, std::string& outValue) {
    const std::size_t length = std::strlen(inName);
    if (std::strncmp(inArgument, inName, length) != 0 || inArgument[length] != '=') return false;
    outValue = inArgument + length + 1;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (TakeFlag(argv[i], "--size-mib", value))
            sSettings.sizeMiB = std::stoul(value);
        else if (TakeFlag(argv[i], "--entries", value))
            sSettings.entries = std::stoul(value);
        else if (TakeFlag(argv[i], "--tree-files", value))
            sSettings.treeFiles = std::stoul(value);
        else if (TakeFlag(argv[i], "--dir", value))
            sSettings.base = value;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    if (sSettings.base.empty()) sSettings.base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = sSettings.base + "/tesk-bench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    sRoot = pattern;
    std::cerr << "preparing " << sSettings.entries << " entries, a " << sSettings.sizeMiB << " MiB file and "
              << sSettings.treeFiles << " small files in " << sRoot << "\n";
    MakeListingTree(ListingTree(), sSettings.entries);
    WriteFile(LargeFile(), static_cast<std::size_t>(sSettings.sizeMiB) << 20);
    MakeCopyTree(CopyTree(), sSettings.treeFiles);

    benchmark::RegisterBenchmark("BM_List_Tesk", BM_List_Tesk)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_List_Find", BM_List_Find)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyLarge_Tesk", BM_CopyLarge_Tesk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyLarge_Cp", BM_CopyLarge_Cp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyTree_Tesk", BM_CopyTree_Tesk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyTree_CpR", BM_CopyTree_CpR)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    RemoveAll(sRoot);
    return 0;
}
