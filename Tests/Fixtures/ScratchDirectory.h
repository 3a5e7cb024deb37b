// A scratch directory for tests on real files, and plain POSIX helpers that
// work on the bytes of names (so they see exactly what is on disk). Needs
// nothing but the C++ and POSIX libraries, so the base library's tests use it too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace scratch {

// Makes inContent the whole file at inPath; false when it cannot be written.
inline bool TryWriteFile(const std::string& inPath, const std::string& inContent) {
    std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
    out << inContent;
    out.close();
    return !out.fail();
}

// The same; throws std::runtime_error when the file cannot be written.
inline void WriteFile(const std::string& inPath, const std::string& inContent) {
    if (!TryWriteFile(inPath, inContent)) throw std::runtime_error("cannot write " + inPath);
}

// The bytes of the file; empty when it cannot be read.
inline std::string ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when something is at the path, links not followed.
inline bool Exists(const std::string& inPath) {
    struct stat status;
    return ::lstat(inPath.c_str(), &status) == 0;
}

inline bool IsDir(const std::string& inPath) {
    struct stat status;
    return ::lstat(inPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

inline void MakeDir(const std::string& inPath) {
    if (::mkdir(inPath.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + inPath);
}

// A file of inSize bytes that are allocated but never written: large copies
// that cost nothing to make. Throws std::runtime_error when it cannot be made.
inline void MakeAllocatedFile(const std::string& inPath, off_t inSize) {
    const int out = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) throw std::runtime_error("cannot make " + inPath);
    const int error = ::posix_fallocate(out, 0, inSize);
    ::close(out);
    if (error != 0) throw std::runtime_error("cannot allocate " + inPath);
}

// The names in a directory, sorted; hidden names included.
inline std::vector<std::string> Names(const std::string& inPath) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(inPath.c_str());
    if (directory == nullptr) return names;
    while (dirent* entry = ::readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below inPath (links not followed), relative to it, sorted.
inline std::vector<std::string> Tree(const std::string& inPath, const std::string& inPrefix = "") {
    std::vector<std::string> all;
    for (const std::string& name : Names(inPath)) {
        all.push_back(inPrefix + name);
        if (IsDir(inPath + "/" + name)) {
            std::vector<std::string> below = Tree(inPath + "/" + name, inPrefix + name + "/");
            all.insert(all.end(), below.begin(), below.end());
        }
    }
    std::sort(all.begin(), all.end());
    return all;
}

inline int RemoveEntry(const char* inPath, const struct stat*, int inFlag, struct FTW*) {
    if (inFlag == FTW_DP)
        ::rmdir(inPath);
    else
        ::unlink(inPath);
    return 0;
}

inline int OpenUp(const char* inPath, const struct stat* inStatus, int inFlag, struct FTW*) {
    if (inFlag == FTW_D || inFlag == FTW_DNR) ::chmod(inPath, (inStatus->st_mode & 07777) | S_IRWXU);
    return 0;
}

// Removes a tree without following links, whatever its permissions.
inline void RemoveAll(const std::string& inPath) {
    if (!Exists(inPath)) return;
    ::nftw(inPath.c_str(), OpenUp, 32, FTW_PHYS);
    ::nftw(inPath.c_str(), RemoveEntry, 32, FTW_PHYS | FTW_DEPTH);
}

// Makes a fresh directory inPrefix + six random characters in inBase ($TMPDIR,
// else /tmp, when null). Returns its path, or an empty string when it cannot.
inline std::string MakeTemporaryDirectory(const char* inBase = nullptr, const char* inPrefix = "tesk-test-") {
    const char* variable = std::getenv("TMPDIR");
    std::string base = inBase != nullptr ? inBase : (variable != nullptr && *variable != '\0' ? variable : "/tmp");
    std::string pattern = base + (!base.empty() && base.back() == '/' ? "" : "/") + inPrefix + "XXXXXX";
    return ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// A fresh directory under the temporary directory (or inBase), removed with
// everything in it. Throws std::runtime_error when it cannot be made.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const char* inBase = nullptr, const char* inPrefix = "tesk-test-")
        : mRoot(MakeTemporaryDirectory(inBase, inPrefix)) {
        if (mRoot.empty()) throw std::runtime_error(std::string("mkdtemp in ") + (inBase ? inBase : "$TMPDIR"));
    }
    ~ScratchDirectory() { RemoveAll(mRoot); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Root() const { return mRoot; }
    std::string operator/(const std::string& inRelative) const { return mRoot + "/" + inRelative; }

private:
    std::string mRoot;
};

inline dev_t DeviceOf(const std::string& inPath) {
    struct stat status;
    return ::stat(inPath.c_str(), &status) == 0 ? status.st_dev : 0;
}

} // namespace scratch
