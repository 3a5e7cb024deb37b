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

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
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

// Writes the file, or says which one could not be written.
bool WriteFile(const std::string& inPath, std::uint64_t inBytes) {
    if (TeskBench::WriteFilledFile(inPath, inBytes)) return true;
    std::perror(inPath.c_str());
    return false;
}

// Makes the folder, or says which one could not be made.
bool MakeFolder(const std::string& inPath) {
    if (::mkdir(inPath.c_str(), 0755) == 0) return true;
    std::perror(inPath.c_str());
    return false;
}

void Run(const std::string& inCommand) {
    if (std::system(inCommand.c_str()) != 0) std::cerr << "failed: " << inCommand << '\n';
}

// A tree of inEntries entries: directories of 10 subdirectories each holding files.
bool MakeListingTree(const std::string& inRoot, unsigned long inEntries) {
    if (!MakeFolder(inRoot)) return false;
    unsigned long made = 0;
    for (int top = 0; made < inEntries; ++top) {
        const std::string topPath = inRoot + "/d" + std::to_string(top);
        if (!MakeFolder(topPath)) return false;
        ++made;
        for (int sub = 0; sub < 10 && made < inEntries; ++sub) {
            const std::string subPath = topPath + "/s" + std::to_string(sub);
            if (!MakeFolder(subPath)) return false;
            ++made;
            for (int file = 0; file < 98 && made < inEntries; ++file, ++made)
                if (!WriteFile(subPath + "/file" + std::to_string(file) + ".dat", 0)) return false;
        }
    }
    return true;
}

// A tree of inFiles small files (1 to 16 KiB) in directories of 100.
bool MakeCopyTree(const std::string& inRoot, unsigned long inFiles) {
    if (!MakeFolder(inRoot)) return false;
    for (unsigned long i = 0; i < inFiles; ++i) {
        const std::string directory = inRoot + "/g" + std::to_string(i / 100);
        if (i % 100 == 0 && !MakeFolder(directory)) return false;
        if (!WriteFile(directory + "/f" + std::to_string(i), 1024 * (1 + i % 16))) return false;
    }
    return true;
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
        TeskBench::RemoveTree(Destination());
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

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Number("--size-mib", sSettings.sizeMiB, 0, "size of the large file, in MiB (default 256)")
             .Number("--entries", sSettings.entries, 0, "entries of the listed tree (default 100000)")
             .Number("--tree-files", sSettings.treeFiles, 0, "files of the copied tree (default 10000)")
             .Text("--dir", base, "where the scratch data goes (default $TMPDIR or /tmp)")
             .Parse(argc, argv))
        return 1;

    const TeskBench::ScratchDirectory scratch(base, "tesk-bench");
    if (scratch.Path().empty()) {
        std::perror("making the scratch folder");
        return 1;
    }
    sRoot = scratch.Path();
    std::cerr << "preparing " << sSettings.entries << " entries, a " << sSettings.sizeMiB << " MiB file and "
              << sSettings.treeFiles << " small files in " << sRoot << "\n";
    if (!MakeListingTree(ListingTree(), sSettings.entries) ||
        !WriteFile(LargeFile(), static_cast<std::uint64_t>(sSettings.sizeMiB) << 20) ||
        !MakeCopyTree(CopyTree(), sSettings.treeFiles))
        return 1;

    benchmark::RegisterBenchmark("BM_List_Tesk", BM_List_Tesk)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_List_Find", BM_List_Find)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyLarge_Tesk", BM_CopyLarge_Tesk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyLarge_Cp", BM_CopyLarge_Cp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyTree_Tesk", BM_CopyTree_Tesk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyTree_CpR", BM_CopyTree_CpR)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::cout << "\nratios (tesk / other; below 1 is faster):\n";
    const auto print = [&](const char* inLabel, const std::string& inOurs, const std::string& inTheirs) {
        const double ratio = reporter.Ratio(reporter.Seconds(inOurs), reporter.Seconds(inTheirs));
        if (ratio > 0) std::printf("  %-48s %.3f\n", inLabel, ratio);
    };
    print("listing, Directory::GetContainedPaths / find", "BM_List_Tesk", "BM_List_Find");
    print("large file, File::Copy / cp", "BM_CopyLarge_Tesk", "BM_CopyLarge_Cp");
    print("small-file tree, File::Copy / cp -r", "BM_CopyTree_Tesk", "BM_CopyTree_CpR");
    benchmark::Shutdown();
    return 0;
}
