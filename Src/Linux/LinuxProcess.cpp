// The running processes of Linux, from /proc: each numeric entry is a process,
// its name the kernel's command name (comm), which the kernel cuts at 15
// bytes; a cut name is completed from the program named on the command line.
#include "Platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Linux/LinuxProcFiles.h"
#include "Linux/LinuxProcess.h"
#include "nuvacore/system/Posix.h"
#include "nuvacore/utility/ScopeExit.h"

namespace Tesk {

namespace Linux {

std::string ProcessName(const std::string& inComm, const std::string& inCommandLine) {
    std::string name = inComm;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name.size() != kCommandNameLimit) return name;
    // The program as the command line names it: the first argument, up to its
    // zero byte, without its folders.
    const std::string program = inCommandLine.substr(0, inCommandLine.find('\0'));
    const std::size_t slash = program.rfind('/');
    const std::string file = slash == std::string::npos ? program : program.substr(slash + 1);
    // A process may have renamed itself: only a longer form of the same name completes it.
    if (file.size() > name.size() && file.compare(0, name.size(), name) == 0) return file;
    return name;
}

} // namespace Linux

namespace Platform {

namespace {

bool IsProcessEntry(const char* inName, SInt64& outID) {
    if (*inName < '1' || *inName > '9') return false;
    char* end = nullptr;
    const long long id = std::strtoll(inName, &end, 10);
    if (*end != '\0' || id <= 0) return false;
    outID = id;
    return true;
}

} // namespace

Answer<bool> VisitRunningProcesses(const std::function<bool(const RunningProcess&)>& inVisit) {
    const int procDescriptor = nuvacore::posix::RetryOnInterrupt(
        [] { return ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (procDescriptor < 0) return {false, SystemError::FromErrno()};
    DIR* proc = ::fdopendir(procDescriptor);
    if (proc == nullptr) {
        const SystemError error = SystemError::FromErrno();
        ::close(procDescriptor);
        return {false, error};
    }
    const nuvacore::utility::ScopeExit closeProc([&] { ::closedir(proc); });
    bool found = false;
    RunningProcess process;
    while (!found) {
        errno = 0;
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) break;
        if (!IsProcessEntry(entry->d_name, process.mID)) continue;
        const std::string directory(entry->d_name);
        // A process that ends between the listing and these reads is passed over.
        const Answer<std::string> comm = Linux::ReadProcFile(procDescriptor, (directory + "/comm").c_str(), 256);
        if (comm.Failed()) continue;
        std::string commandLine;
        if (comm.mValue.size() >= Linux::kCommandNameLimit) {
            const Answer<std::string> read = Linux::ReadProcFile(procDescriptor, (directory + "/cmdline").c_str(), 4096);
            if (!read.Failed()) commandLine = read.mValue;
        }
        process.mName = Linux::ProcessName(comm.mValue, commandLine);
        found = inVisit(process);
    }
    return Success(found);
}

} // namespace Platform

} // namespace Tesk
