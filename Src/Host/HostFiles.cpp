// Whole-file reads and writes through the library's File.
#include "Host/HostFiles.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "TeskFile.h"

namespace Tesk { namespace Host {

namespace {
// Moves whole files between disk and memory in pieces of at most 1 MiB. ReadWholeFile fills a
// private buffer and hands it over only on success. ReplaceWholeFile writes a temporary file first
// and swaps it in last, so a failed write leaves the target untouched.
constexpr UInt64 kUnreadableSize = 0xFFFFFFFF80000000ull;
constexpr UInt32 kChunk = 1u << 20;
} // namespace

Result ReadWholeFile(const String& inPath, UInt64 inMaxSize, StdString& outBytes) {
    File file;
    const Result opened = File::Open(inPath, FileAccessFlags::kRead, file);
    if (!ResultSucceeded(opened) || !file.IsOpen()) return eFileNotFound;
    const UInt64 size = file.SizeOnDisk();
    // Tested before the limit, otherwise this huge marker value would usually be reported as
    // eOutOfMemory.
    if (size == kUnreadableSize) return eFileNotFound;
    if (size > inMaxSize) return eOutOfMemory;
    StdString bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return eOutOfMemory;
    } catch (const std::length_error&) {
        return eOutOfMemory;
    }
    std::size_t filled = 0;
    // A file of 2.5 MiB asks for 1, 1 and 0.5 MiB; short reads just add rounds. An empty file
    // skips the loop and succeeds.
    while (filled < bytes.size()) {
        UInt32 read = 0;
        const UInt32 want = static_cast<UInt32>(std::min<std::size_t>(kChunk, bytes.size() - filled));
        const Result result = file.Read(&bytes[filled], want, read);
        if (!ResultSucceeded(result)) return kBareFailure;
        if (read == 0) break;  // the file shrank since it was sized
        filled += read;
    }
    // Drops the zero bytes that resize put beyond the last byte read.
    bytes.resize(filled);
    outBytes.swap(bytes);
    return kSuccess;
}

Result ReplaceWholeFile(const String& inPath, const StdString& inBytes) {
    const String temporary = File::MakeUniqueTempPath(inPath);
    {
        File file;
        Result result = file.Create(temporary, FileAccessFlags::kWrite, FileShareModeFlags::kShareAll,
                                    FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false);
        if (!ResultSucceeded(result)) return result;
        std::size_t written = 0;
        while (written < inBytes.size()) {
            UInt32 count = 0;
            const UInt32 want = static_cast<UInt32>(std::min<std::size_t>(kChunk, inBytes.size() - written));
            result = file.Write(inBytes.data() + written, want, count);
            if (!ResultSucceeded(result) || count == 0) {
                file.Close();
                File::Delete(temporary);
                // A write that succeeds with zero bytes would repeat forever, so it ends here as
                // eDiskFull.
                return ResultSucceeded(result) ? eDiskFull : result;
            }
            written += count;
        }
        // Flushed before the swap, so that a late write error is still caught while the old file
        // is in place.
        result = file.Flush();
        file.Close();
        if (!ResultSucceeded(result)) {
            File::Delete(temporary);
            return result;
        }
    }
    const Result swapped = File::SwapTempFile(temporary, inPath);
    if (!ResultSucceeded(swapped)) File::Delete(temporary);
    return swapped;
}

}} // namespace Tesk::Host
