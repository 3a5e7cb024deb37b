// tesk sysinfo: the machine as the library sees it (processor features and
// count, load, physical and virtual memory), in readable units.
#include "Command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Json.h"
#include "TeskSystemInfo.h"
#include "ToolSupport.h"

namespace {

using namespace Tesk;

// Bytes in binary units with one decimal: "31.2 GiB", "0 bytes".
std::string HumanBytes(UInt64 inBytes) { return tesk::HumanSize(inBytes, "bytes"); }

// Walks a table that pairs each query with its printed name, so the result keeps the table's order
// and a new feature needs just one more row. Both output forms take their names from here.
std::vector<std::string> FeatureNames() {
    const struct {
        bool (*mSupported)();
        const char* mName;
    } kFeatures[] = {
        {&SystemInfo::ProcessorSupportsMMX, "MMX"},         {&SystemInfo::ProcessorSupportsSSE, "SSE"},
        {&SystemInfo::ProcessorSupportsSSE2, "SSE2"},       {&SystemInfo::ProcessorSupportsSSE3, "SSE3"},
        {&SystemInfo::ProcessorSupportsMNI, "SSSE3"},       {&SystemInfo::ProcessorSupportsSSE4_1, "SSE4.1"},
        {&SystemInfo::ProcessorSupportsSSE4_2, "SSE4.2"},   {&SystemInfo::ProcessorSupportsMONITOR, "MONITOR"},
        {&SystemInfo::ProcessorSupportsAVX, "AVX"},         {&SystemInfo::ProcessorSupportsRDTSCInstruction, "RDTSC"},
        {&SystemInfo::ProcessorSupportsAltivec, "AltiVec"},
    };
    std::vector<std::string> names;
    for (const auto& feature : kFeatures)
        if (feature.mSupported()) names.push_back(feature.mName);
    return names;
}

std::string Features() {
    std::string names;
    // The separator is chosen before the name is appended: the first name gets none and later ones
    // a space, so MMX and SSE give "MMX SSE".
    for (const std::string& name : FeatureNames()) names += (names.empty() ? "" : " ") + name;
    // The wording for an empty list belongs to the text form; PrintJson shows the same case as an
    // empty array.
    return names.empty() ? "none reported" : names;
}

// {"processors": 8, "features": [...], "load_percent": 12.5, "physical_memory":
// {"available": bytes, "total": bytes}, "virtual_memory": {...}}; a total the
// system did not report is 0.
void PrintJson() {
    tesk::Json json(std::cout);
    json.BeginObject();
    json.Key("processors").Number(SystemInfo::GetCPUCount());
    json.Key("features").BeginArray();
    for (const std::string& name : FeatureNames()) json.Text(name);
    json.EndArray();
    json.Key("load_percent").Real(SystemInfo::GetSystemLoad());
    json.Key("physical_memory").BeginObject();
    json.Key("available").Number(SystemInfo::GetAvailablePhysicalMemory());
    json.Key("total").Number(SystemInfo::GetTotalPhysicalMemory());
    json.EndObject();
    json.Key("virtual_memory").BeginObject();
    json.Key("available").Number(SystemInfo::GetAvailableVirtualMemory());
    json.Key("total").Number(SystemInfo::GetTotalVirtualMemory());
    json.EndObject();
    json.EndObject();
    json.EndLine();
}

// A total of 0 stands for a figure the system did not give, so inAvailable is then ignored.
// Otherwise 8589934592 of 17179869184 reads "8.0 GiB available of 16.0 GiB".
std::string MemoryLine(UInt64 inAvailable, UInt64 inTotal) {
    if (inTotal == 0) return "not reported by the system";
    return HumanBytes(inAvailable) + " available of " + HumanBytes(inTotal);
}

void SetUpSystemCommands(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* command = ioApp.add_subcommand(
        "sysinfo", "Show the processor's features and count, the system load and the memory");
    command->footer("The load is the one-minute average per processor, 100% meaning one runnable task per processor; "
                    "memory is physical and virtual (RAM plus swap): what is available for new work without "
                    "swapping, of the total. Exits with 1 when the memory is not reported.");
    // The flag's storage has to outlive this function, because CLI11 writes to it during parsing,
    // after the set-up has returned. The callback's copy of the pointer keeps it alive.
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "One JSON object: processors, features, load_percent, physical_memory and "
                                       "virtual_memory (available and total bytes)");
    // Runs during parsing, once the flag is filled in. ioExitCode is held by reference, so the
    // caller's variable must still exist then; in main it does, and is passed to CheckOutput
    // afterwards.
    command->callback([json, &ioExitCode] {
        // Comes ahead of both output forms, as each goes on to ask the feature queries through
        // FeatureNames.
        SystemInfo::InitCPUFeatureDetection();
        const UInt64 physicalTotal = SystemInfo::GetTotalPhysicalMemory();
        const UInt64 virtualTotal = SystemInfo::GetTotalVirtualMemory();
        if (*json) {
            PrintJson();
            // One missing total is enough to fail. The JSON object is still printed whole, and the
            // message goes to standard error so that it does not mix with the JSON.
            if (physicalTotal == 0 || virtualTotal == 0) {
                std::fprintf(stderr, "tesk sysinfo: the system did not report its memory (/proc/meminfo, sysconf)\n");
                ioExitCode = 1;
            }
            // No write check is needed on this path: the JSON went through std::cout, which
            // CheckOutput flushes and tests.
            return;
        }
        std::printf("processors: %d\n", SystemInfo::GetCPUCount());
        std::printf("features: %s\n", Features().c_str());
        std::printf("load: %.1f%% of the processors (one-minute average)\n", SystemInfo::GetSystemLoad());
        std::printf("physical memory: %s\n",
                    MemoryLine(SystemInfo::GetAvailablePhysicalMemory(), physicalTotal).c_str());
        std::printf("virtual memory (RAM + swap): %s\n",
                    MemoryLine(SystemInfo::GetAvailableVirtualMemory(), virtualTotal).c_str());
        int exitCode = physicalTotal == 0 || virtualTotal == 0 ? 1 : 0;
        if (exitCode != 0)
            std::fprintf(stderr, "tesk sysinfo: the system did not report its memory (/proc/meminfo, sysconf)\n");
        // printf text may still sit in the C library's buffer, so a full disk might show up only
        // at this flush; ferror also catches a write that failed earlier.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "tesk sysinfo: cannot write to standard output: %s\n", std::strerror(errno));
            exitCode = 1;
        }
        ioExitCode = exitCode;
    });
}

// main reaches the set-up functions through tesk::Commands(), not by name, and may stop at an
// earlier family that holds the requested command.
const tesk::RegisterCommand sSystemCommands(SetUpSystemCommands);

} // namespace
