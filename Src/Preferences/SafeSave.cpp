// Whole-file replacement through a flushed temporary file and SwapTempFile.
#include "Preferences/SafeSave.h"

#include <algorithm>

#include "Platform/NativePath.h"
#include "Platform/Preferences.h"
#include "TeskFile.h"

namespace Tesk { namespace Preferences {

// Writes the bytes to a uniquely named temporary file, flushes and closes it, and only then swaps
// it into the place of inPath, so the old contents stay until the new ones are complete. One
// Result is carried through the steps: once it holds a failure, the later writes, the flush and
// the swap are skipped and the temporary file is deleted.
Result SaveFileSafely(const String& inPath, const std::string& inBytes) {
    const String temporary = File::MakeUniqueTempPath(inPath);
    Result result = kSuccess;
    {
        File file;
        result = file.Create(temporary, FileAccessFlags::kWrite, FileShareModeFlags::kShareWrite,
                             FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false);
        if (!ResultSucceeded(result)) return result;
        std::size_t written = 0;
        while (ResultSucceeded(result) && written < inBytes.size()) {
            // One write asks for at most 1 GiB, so the cast to UInt32 loses nothing; 2.5 GiB goes
            // out as 1, 1 and 0.5 if each write is taken whole.
            const UInt32 chunk = static_cast<UInt32>(std::min<std::size_t>(inBytes.size() - written, 1u << 30));
            UInt32 count = 0;
            result = file.Write(inBytes.data() + written, chunk, count);
            // A size limit or a quota is a full disk to the caller as well.
            if (!ResultSucceeded(result) &&
                Platform::SystemError::FromCode(GetLastSystemError()).Is(Platform::ErrorKind::kNoSpace))
                result = eDiskFull;
            // Without this, a write that succeeds with zero bytes would repeat the loop forever.
            if (ResultSucceeded(result) && count == 0) result = eDiskFull;
            written += count;
        }
        if (ResultSucceeded(result)) result = file.Flush();
        file.Close();
    }
    if (ResultSucceeded(result)) result = File::SwapTempFile(temporary, inPath);
    if (!ResultSucceeded(result)) {
        File::Delete(temporary);
        return result;
    }
    const Platform::SystemError synced = Platform::SyncFolderOf(Platform::NativePath::FromPath(inPath));
    return synced.Failed() ? Platform::ToResult(synced) : kSuccess;
}

}} // namespace Tesk::Preferences
