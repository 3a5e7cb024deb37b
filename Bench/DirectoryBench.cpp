// Directory listing and copies against what users would pick instead:
// - in-process, a recursive Directory::GetContainedPaths against fts(3) with
//   FTS_NOSTAT and nftw(3) filling a vector with the same paths (every entry
//   below the root, directories included, links not followed). The listing
//   takes each entry's type from the directory read and stats none (the
//   library has no listing that stats every entry); fts with FTS_NOSTAT does
//   the same work and is the fair peer. nftw cannot be told not to stat: its
//   row stays to show what a walk that stats every entry costs, and is
//   labelled so, never a like-for-like figure;
// - whole processes, `tesk ls -r DIR` against `find DIR`, each started
//   directly (no shell) with its output to /dev/null;
// - File::Copy of a large file against `cp`, and of a tree of many small files
//   against `cp -r`, both with --preserve=mode,timestamps: File::Copy keeps
//   every item's mode bits and access and modification times (directories'
//   too), copies links as links and FIFOs as FIFOs and keeps holes, and does
//   not keep owners, extended attributes or hard links; cp -r keeps links and
//   special files as they are and holes (--sparse=auto) by default, and the
//   flag makes it keep the modes and times (and ACLs, which "mode" includes in
//   GNU cp: one more look per file that ours does not take). The program
//   checks once that both copies give the tree the same modes and times.
//
// Flags (before the benchmark library's own):
//   --size-mib=N     size of the large file (default 256; 1024 for the 1 GiB figure)
//   --entries=N      entries of the listed tree (default 100000)
//   --tree-files=N   files of the copied tree (default 10000)
//   --dir=PATH       where the scratch data goes (default $TMPDIR or /tmp)
//   --tesk=PATH      the tesk tool (default: tesk next to this program)
// Each pair runs on the same data with a warm page cache, repetitions
// interleaved; the summary prints tesk time / other time (below 1 means
// faster) as the min and median over paired repetitions.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <fts.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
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
    std::string tesk;
} sSettings;

std::string sRoot;

Tesk::String S(const std::string& inPath) { return Tesk::PathUtils::MakePathFromNative(inPath); }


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

std::vector<std::string>* sNftwPaths = nullptr;

void BM_List_Nftw(benchmark::State& ioState) {
    const std::string root = ListingTree();
    std::vector<std::string> paths;
    for (auto _ : ioState) {
        paths.clear();
        sNftwPaths = &paths;
        ::nftw(
            root.c_str(),
            [](const char* inPath, const struct stat*, int, struct FTW* inWhere) {
                if (inWhere->level > 0) sNftwPaths->emplace_back(inPath);
                return 0;
            },
            64, FTW_PHYS);
        benchmark::DoNotOptimize(paths.data());
    }
    ioState.counters["paths"] = static_cast<double>(paths.size());
}

void BM_List_Fts(benchmark::State& ioState) {
    std::string root = ListingTree();
    char* const roots[] = {&root[0], nullptr};
    std::vector<std::string> paths;
    for (auto _ : ioState) {
        paths.clear();
        // FTS_NOSTAT: the entry type that the directory read gives is enough here.
        FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_NOSTAT, nullptr);
        if (walk == nullptr) {
            ioState.SkipWithError("fts_open failed");
            return;
        }
        while (FTSENT* entry = ::fts_read(walk))
            if (entry->fts_level > 0 && entry->fts_info != FTS_DP) paths.emplace_back(entry->fts_path, entry->fts_pathlen);
        ::fts_close(walk);
        benchmark::DoNotOptimize(paths.data());
    }
    ioState.counters["paths"] = static_cast<double>(paths.size());
}

// Runs inArguments[0] with its output to /dev/null, started directly (no
// shell); false when it cannot start or does not exit with 0.
bool RunQuietly(const std::vector<std::string>& inArguments) {
    std::vector<char*> arguments;
    for (const std::string& argument : inArguments) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ProcessLoop(benchmark::State& ioState, const std::vector<std::string>& inArguments) {
    for (auto _ : ioState) {
        if (!RunQuietly(inArguments)) {
            ioState.SkipWithError(("failed: " + inArguments[0]).c_str());
            return;
        }
    }
}

void BM_Process_TeskLs(benchmark::State& ioState) { ProcessLoop(ioState, {sSettings.tesk, "ls", "-r", ListingTree()}); }
void BM_Process_Find(benchmark::State& ioState) { ProcessLoop(ioState, {"find", ListingTree()}); }

// The tesk next to this program.
std::string ToolNextToThisProgram() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "tesk";
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "tesk";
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
    CopyLoop(ioState, [] {
        if (!RunQuietly({"cp", "--preserve=mode,timestamps", LargeFile(), Destination()})) std::cerr << "cp failed\n";
    });
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * sSettings.sizeMiB * (1u << 20)));
}

void BM_CopyTree_Tesk(benchmark::State& ioState) {
    CopyLoop(ioState, [] {
        if (Tesk::File::Copy(S(CopyTree()), S(Destination())) != Tesk::kSuccess) std::cerr << "copy failed\n";
    });
}

void BM_CopyTree_CpR(benchmark::State& ioState) {
    CopyLoop(ioState, [] {
        if (!RunQuietly({"cp", "-r", "--preserve=mode,timestamps", CopyTree(), Destination()}))
            std::cerr << "cp -r failed\n";
    });
}

// The mode and modification time of every item below inRoot, by its path below it.
std::map<std::string, std::pair<mode_t, std::pair<time_t, long>>> KeptAttributes(const std::string& inRoot) {
    static std::map<std::string, std::pair<mode_t, std::pair<time_t, long>>>* sAttributes = nullptr;
    static std::size_t sRootLength = 0;
    std::map<std::string, std::pair<mode_t, std::pair<time_t, long>>> attributes;
    sAttributes = &attributes;
    sRootLength = inRoot.size();
    ::nftw(
        inRoot.c_str(),
        [](const char* inPath, const struct stat* inStatus, int, struct FTW*) {
            (*sAttributes)[inPath + sRootLength] = {inStatus->st_mode,
                                                    {inStatus->st_mtim.tv_sec, inStatus->st_mtim.tv_nsec}};
            return 0;
        },
        64, FTW_PHYS);
    return attributes;
}

// Copies the small-file tree once each way and says on stderr whether both
// copies kept the source's modes and modification times; false when either
// failed or one did not keep them.
bool CheckCopiesKeepTheSame() {
    const auto source = KeptAttributes(CopyTree());
    bool same = true;
    const auto check = [&](const char* inWho, bool inCopied) {
        const auto copied = KeptAttributes(Destination());
        TeskBench::RemoveTree(Destination());
        if (!inCopied || copied != source) {
            std::cerr << inWho << " did not copy the tree with its modes and modification times\n";
            same = false;
        }
    };
    check("File::Copy", Tesk::File::Copy(S(CopyTree()), S(Destination())) == Tesk::kSuccess);
    check("cp -r --preserve=mode,timestamps",
          RunQuietly({"cp", "-r", "--preserve=mode,timestamps", CopyTree(), Destination()}));
    if (same) std::cerr << "both copies keep the tree's modes and modification times\n";
    return same;
}

} // namespace

int main(int argc, char** argv) {
    std::string base;
    if (!TeskBench::CommandLine()
             .Number("--size-mib", sSettings.sizeMiB, 0, "size of the large file, in MiB (default 256)")
             .Number("--entries", sSettings.entries, 0, "entries of the listed tree (default 100000)")
             .Number("--tree-files", sSettings.treeFiles, 0, "files of the copied tree (default 10000)")
             .Text("--dir", base, "where the scratch data goes (default $TMPDIR or /tmp)")
             .Text("--tesk", sSettings.tesk, "the tesk tool (default: tesk next to this program)")
             .Parse(argc, argv))
        return 1;

    if (sSettings.tesk.empty()) sSettings.tesk = ToolNextToThisProgram();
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
        !MakeCopyTree(CopyTree(), sSettings.treeFiles) || !CheckCopiesKeepTheSame())
        return 1;

    benchmark::RegisterBenchmark("BM_List_Tesk", BM_List_Tesk)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_List_Nftw", BM_List_Nftw)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_List_Fts", BM_List_Fts)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Process_TeskLs", BM_Process_TeskLs)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Process_Find", BM_Process_Find)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyLarge_Tesk", BM_CopyLarge_Tesk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyLarge_Cp", BM_CopyLarge_Cp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyTree_Tesk", BM_CopyTree_Tesk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_CopyTree_CpR", BM_CopyTree_CpR)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::cout << "\nratios (tesk / other; below 1 is faster):\n";
    const auto print = [&](const char* inLabel, const std::string& inOurs, const std::string& inTheirs) {
        const TeskBench::PairedRatio ratio = reporter.TimeRatio(inOurs, inTheirs);
        if (ratio) std::printf("  %-64s %s\n", inLabel, ratio.Text().c_str());
    };
    print("listing in-process, GetContainedPaths / fts (FTS_NOSTAT)", "BM_List_Tesk", "BM_List_Fts");
    print("the same / nftw, which stats every entry (not the same work)", "BM_List_Tesk", "BM_List_Nftw");
    print("listing as a process, tesk ls -r / find", "BM_Process_TeskLs", "BM_Process_Find");
    print("large file, File::Copy / cp (both keep mode, times)", "BM_CopyLarge_Tesk", "BM_CopyLarge_Cp");
    print("small-file tree, File::Copy / cp -r (both keep modes, times)", "BM_CopyTree_Tesk", "BM_CopyTree_CpR");
    benchmark::Shutdown();
    return 0;
}
