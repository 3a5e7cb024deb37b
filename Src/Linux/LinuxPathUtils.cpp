#include "Linux/LinuxPathUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <boost/filesystem/operations.hpp>

#include "Linux/LinuxPathConversion.h"
#include "TeskPathUtils.h"

namespace Tesk { namespace PathUtils {

StdString MakeNativePath(const String& inPath) { return Linux::PathToNative(inPath); }

String MakePathFromNative(const StdString& inNative) { return Linux::PathFromNative(inNative); }

namespace Platform {

namespace {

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
            const int low = high < 0 ? -1 : HexValue(c[3]);
            if (low >= 0) {
                label.push_back(static_cast<char>(high * 16 + low));
                c += 3;
                continue;
            }
        }
        label.push_back(*c);
    }
    return label;
}

// The label of the block device that holds "/", or "" when it has none.
std::string RootVolumeLabel() {
    struct stat root;
    if (::stat("/", &root) != 0) return {};
    static const char kLabels[] = "/dev/disk/by-label";
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(kLabels), &::closedir);
    if (!directory) return {};
    while (const dirent* entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.') continue;
        std::string device = std::string(kLabels) + "/" + entry->d_name;
        struct stat status;
        if (::stat(device.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == root.st_dev)
            return DecodeLabel(entry->d_name);
    }
    return {};
}

} // namespace

String NormalForm(const String& inPath) { return Linux::PathFromNative(Linux::NormalizedNativePath(inPath)); }

bool ExistsOnDisk(const String& inPath) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    if (!Linux::IsUsableNativePath(native)) return false;
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(native, error);
    return status.type() != boost::filesystem::status_error && status.type() != boost::filesystem::file_not_found;
}

bool IsNameTaken(const String& inPath) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    if (!Linux::IsUsableNativePath(native)) return false;
    struct stat status;
    return ::lstat(native.c_str(), &status) == 0;
}

bool IsDirectory(const String& inPath) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    if (!Linux::IsUsableNativePath(native)) return false;
    struct stat status;
    return ::stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsDirectoryEmpty(const String& inPath) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    if (!Linux::IsUsableNativePath(native))
        throw boost::filesystem::filesystem_error(
            "Tesk::PathUtils::IsDirectoryEmpty: the path holds a zero character", boost::filesystem::path(native),
            boost::system::error_code(EINVAL, boost::system::system_category()));
    return boost::filesystem::is_empty(native);
}

bool IsReadOnly(const String& inPath) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    if (!Linux::IsUsableNativePath(native)) return true;
    return ::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) != 0;
}

String LeafDisplayName(const String& inPath) {
    const std::string native = Linux::NormalizedNativePath(inPath);
    std::size_t end = native.size();
    while (end > 0 && native[end - 1] == '/') --end;
    if (end == 0) {
        const std::string label = RootVolumeLabel();
        return nuvacore::UTF8to16(label.empty() ? std::string("/") : label);
    }
    const std::size_t slash = native.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return nuvacore::UTF8to16(native.substr(begin, end - begin));
}

} // namespace Platform

}} // namespace Tesk::PathUtils
