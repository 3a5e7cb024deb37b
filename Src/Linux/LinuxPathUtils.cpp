// The path-query contract on Linux: stat and lstat, faccessat, and the udev
// labels under /dev/disk/by-label.
#include "Platform/PathUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <boost/filesystem/operations.hpp>

#include "nuvacore/utility/ScopeExit.h"

namespace Tesk { namespace Platform {

namespace {

// Gives 0 to 15, or -1 for anything else. The terminating zero also gives -1, which DecodeLabel
// relies on to stop at the end of the string.
int HexValue(char inChar) {
    if (inChar >= '0' && inChar <= '9') return inChar - '0';
    if (inChar >= 'a' && inChar <= 'f') return inChar - 'a' + 10;
    if (inChar >= 'A' && inChar <= 'F') return inChar - 'A' + 10;
    return -1;
}

// udev writes the bytes of a label it does not keep as "\xNN".
std::string DecodeLabel(const char* inEncoded) {
    std::string label;
    for (const char* c = inEncoded; *c != '\0'; ++c) {
        if (c[0] == '\\' && c[1] == 'x') {
            const int high = HexValue(c[2]);
            // The fourth character is read only when the third is a hex digit, so a label cut off
            // after "\x" is never read past its end.
            const int low = high < 0 ? -1 : HexValue(c[3]);
            if (low >= 0) {
                // For "\x20" this is 2 * 16 + 0 = 32, a space. Skipping 3 here plus the loop's own
                // step passes all four characters.
                label.push_back(static_cast<char>(high * 16 + low));
                c += 3;
                continue;
            }
        }
        // An incomplete or malformed escape lands here too and is kept literally, starting with
        // its backslash.
        label.push_back(*c);
    }
    return label;
}

} // namespace

Answer<ItemKind> GetItemKind(const NativePath& inPath, bool inFollowLinks) {
    if (!inPath.IsUsable()) return {ItemKind::kOther, SystemError::Of(ErrorKind::kNotFound)};
    struct stat status;
    // kLink can only come from lstat; with links followed, a dangling link fails with ENOENT
    // instead.
    const int answer = inFollowLinks ? ::stat(inPath.CString(), &status) : ::lstat(inPath.CString(), &status);
    if (answer != 0) return {ItemKind::kOther, SystemError::FromErrno()};
    if (S_ISDIR(status.st_mode)) return Success(ItemKind::kDirectory);
    if (S_ISREG(status.st_mode)) return Success(ItemKind::kFile);
    if (S_ISLNK(status.st_mode)) return Success(ItemKind::kLink);
    return Success(ItemKind::kOther);
}

Answer<bool> IsDirectoryEmpty(const NativePath& inPath) {
    if (!inPath.IsUsable()) return {false, SystemError::FromCode(EINVAL)};
    boost::system::error_code error;
    const bool empty = boost::filesystem::is_empty(inPath.Bytes(), error);
    // The EIO fallback keeps a failure from carrying code 0.
    if (error) return {false, SystemError::FromCode(error.value() != 0 ? error.value() : EIO)};
    return Success(empty);
}

SystemError CheckWritable(const NativePath& inPath) {
    if (!inPath.IsUsable()) return SystemError::Of(ErrorKind::kNotFound);
    // AT_EACCESS tests the effective user and group; plain access would test the real ones.
    return ::faccessat(AT_FDCWD, inPath.CString(), W_OK, AT_EACCESS) == 0 ? SystemError() : SystemError::FromErrno();
}

std::string RootVolumeLabel() {
    struct stat root;
    if (::stat("/", &root) != 0) return {};
    static const char kLabels[] = "/dev/disk/by-label";
    DIR* directory = ::opendir(kLabels);
    if (directory == nullptr) return {};
    const nuvacore::utility::ScopeExit closeDirectory([&] { ::closedir(directory); });
    while (const dirent* entry = ::readdir(directory)) {
        // Passes over "." and "..", and with them any entry whose name starts with a dot.
        if (entry->d_name[0] == '.') continue;
        std::string device = std::string(kLabels) + "/" + entry->d_name;
        struct stat status;
        // stat follows the entry's link to the device node. The node's st_rdev is the device it
        // stands for, while root.st_dev is the device holding "/", so equal numbers mean this
        // label belongs to the root volume.
        if (::stat(device.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == root.st_dev)
            return DecodeLabel(entry->d_name);
    }
    return {};
}

}} // namespace Tesk::Platform
