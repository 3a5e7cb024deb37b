// Whole-file reads and safe replacement (temporary beside the target, fsync,
// rename keeping the target's user.* attributes, folder fsync), on native
// paths made once by the caller.
#include "Files/WholeFile.h"

#include <algorithm>

#include "Platform/File.h"
#include "Platform/FileOperations.h"
#include "Platform/WholeFile.h"
#include "nuvacore/utility/Guid.h"

namespace Tesk { namespace WholeFile {

namespace {

// The most one write asks for; the system may take less.
constexpr UInt64 kWriteChunk = UInt64(1) << 30;

// The length of the UTF-8 sequence at inAt; 1 for a byte that starts none
// (a byte the path's text could not carry stands alone).
std::size_t SequenceLength(const std::string& inBytes, std::size_t inAt) {
    const unsigned char lead = static_cast<unsigned char>(inBytes[inAt]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    if (inAt + length > inBytes.size()) return 1;
    for (std::size_t next = inAt + 1; next < inAt + length; ++next)
        if ((static_cast<unsigned char>(inBytes[next]) & 0xC0) != 0x80) return 1;
    return length;
}

// Cuts ioBytes by whole characters from its end to at most inLimit bytes;
// answers its length then.
std::size_t CutToBytes(std::string& ioBytes, std::size_t inLimit) {
    if (ioBytes.size() <= inLimit) return ioBytes.size();
    std::size_t keep = 0;
    while (keep < ioBytes.size()) {
        const std::size_t length = SequenceLength(ioBytes, keep);
        if (keep + length > inLimit) break;
        keep += length;
    }
    ioBytes.resize(keep);
    return keep;
}

// Writes every byte of inBytes; a write that takes nothing is a full disk.
Platform::SystemError WriteAll(SInt32 inDescriptor, const std::string& inBytes) {
    std::size_t written = 0;
    while (written < inBytes.size()) {
        const UInt64 want = std::min<UInt64>(kWriteChunk, inBytes.size() - written);
        const Platform::Answer<UInt64> count = Platform::WriteSome(inDescriptor, inBytes.data() + written, want);
        if (count.Failed()) return count.mError;
        if (count.mValue == 0) return Platform::SystemError::Of(Platform::ErrorKind::kNoSpace);
        written += static_cast<std::size_t>(count.mValue);
    }
    return Platform::SystemError();
}

// A new temporary file beside inPath, created exclusively and open for
// writing: its descriptor and path.
Platform::Answer<SInt32> CreateTemporary(const Platform::NativePath& inPath, Platform::NativePath& outTemporary) {
    const std::string& path = inPath.Bytes();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name, extension;
    SplitFileName(path.substr(folder.size()), name, extension);
    const UInt64 nameLimit =
        Platform::NameLimit(Platform::NativePath::FromNativeBytes(folder.empty() ? std::string(".") : folder));
    Platform::OpenRequest request;
    request.mRead = false;
    request.mWrite = true;
    request.mCreate = true;
    request.mExclusive = true;
    for (int attempt = 0;; ++attempt) {
        Platform::NativePath temporary =
            Platform::NativePath::FromNativeBytes(folder + TemporaryName(name, extension, nameLimit));
        const Platform::Answer<SInt32> opened = Platform::OpenFile(temporary, request);
        // A GUID already taken is a new GUID away; anything else is final.
        if (opened.Failed() && opened.mError.Is(Platform::ErrorKind::kAlreadyExists) && attempt < 16) continue;
        if (!opened.Failed()) outTemporary = std::move(temporary);
        return opened;
    }
}

// Writes and flushes inBytes into a new temporary beside inPath, renames it
// over inPath; on failure the temporary is removed.
Platform::SystemError ReplaceThroughTemporary(const Platform::NativePath& inPath, const std::string& inBytes,
                                              bool& outRenameFailed) {
    Platform::NativePath temporary;
    const Platform::Answer<SInt32> opened = CreateTemporary(inPath, temporary);
    if (opened.Failed()) return opened.mError;
    Platform::SystemError error = WriteAll(opened.mValue, inBytes);
    if (error.Succeeded()) error = Platform::Sync(opened.mValue);
    Platform::CloseFile(opened.mValue);
    if (error.Succeeded()) {
        error = Platform::ReplaceWithTemp(temporary, inPath);
        outRenameFailed = error.Failed();
    }
    // The write's own failure is what the caller needs; removing the
    // temporary is a clean-up that may fail in turn.
    if (error.Failed()) (void)Platform::DeleteItem(temporary, false);
    return error;
}

} // namespace

std::string TemporaryName(const std::string& inName, const std::string& inExtension, UInt64 inNameLimit) {
    const std::string guid = nuvacore::utility::Guid::CreateUnique().AsString();
    std::string name = inName;
    std::string extension = inExtension;
    if (inNameLimit > guid.size() + 1) {
        const std::size_t room = static_cast<std::size_t>(
            std::min<UInt64>(inNameLimit - guid.size() - 1, name.size() + extension.size()));
        // The extension is cut only where the name alone cannot make room.
        const std::size_t extensionBytes = CutToBytes(extension, room);
        CutToBytes(name, room - extensionBytes);
    }
    return name + "~" + guid + extension;
}

void SplitFileName(const std::string& inFileName, std::string& outName, std::string& outExtension) {
    const std::size_t dot = inFileName.rfind('.');
    outName = dot == std::string::npos ? inFileName : inFileName.substr(0, dot);
    outExtension = dot == std::string::npos ? std::string() : inFileName.substr(dot);
}

bool IsTemporaryOf(const std::string& inFileName, const std::string& inCandidate) {
    static const std::size_t kGuidLength = nuvacore::utility::Guid().AsString().size();
    std::string name, extension;
    SplitFileName(inFileName, name, extension);
    if (inCandidate.size() != name.size() + 1 + kGuidLength + extension.size()) return false;
    if (inCandidate.compare(0, name.size(), name) != 0 || inCandidate[name.size()] != '~') return false;
    if (inCandidate.compare(inCandidate.size() - extension.size(), extension.size(), extension) != 0) return false;
    nuvacore::utility::Guid guid;
    return nuvacore::utility::Guid::FromString(inCandidate.substr(name.size() + 1, kGuidLength), guid);
}

Platform::Answer<std::string> Read(const Platform::NativePath& inPath, UInt64 inMaxSize) {
    return Platform::ReadWholeFile(inPath, inMaxSize);
}

Platform::Answer<bool> Holds(const Platform::NativePath& inPath, const std::string& inBytes) {
    return Platform::FileHolds(inPath, inBytes);
}

Result Replace(const Platform::NativePath& inPath, const std::string& inBytes) {
    bool renameFailed = false;
    Platform::SystemError error = ReplaceThroughTemporary(inPath, inBytes, renameFailed);
    if (error.Succeeded()) error = Platform::SyncFolderOf(inPath);
    if (error.Succeeded()) return kSuccess;
    Platform::RecordFailure(error, inPath.Bytes());
    const Result result = Platform::ToResult(error);
    // As File::SwapTempFile answers a failed rename.
    return renameFailed && result != eDiskFull ? eUnknown : result;
}

}} // namespace Tesk::WholeFile
