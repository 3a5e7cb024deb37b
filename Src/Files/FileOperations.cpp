// The whole-file operations of Tesk::File: delete, copy (with or without
// progress), move, safe replacement by a temporary file, temporary names,
// sizes and dates by path.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "Files/DotNames.h"
#include "Files/FailureReason.h"
#include "Files/FileCopy.h"
#include "Files/WholeFile.h"
#include "Platform/FileOperations.h"
#include "TeskCheck.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "nuvacore/utility/Guid.h"

namespace Tesk {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr SInt64 kSecondsTo2001 = 978307200;

// The longest wait between two calls of a progress function.
constexpr std::chrono::milliseconds kProgressInterval(250);

FileTime ToFileTime(SInt64 inPosixSeconds) {
    return inPosixSeconds > kSecondsTo2001 ? static_cast<FileTime>(inPosixSeconds - kSecondsTo2001) : 0;
}

// The Result of a copy from inSource: a failure is recorded on the item the
// platform named, or else on inSource.
Result CopyResult(Platform::SystemError inError, String const& inSource) {
    if (inError.Is(Platform::ErrorKind::kCancelled)) return eOperationCancelled;
    return ToResultOn(inError, inSource);
}

// A call given an empty path: nothing is there.
Result EmptyPathOf(String const& inFirst, String const& inSecond) {
    return FailOn(eFileNotFound, Platform::ErrorKind::kNotFound, inFirst.empty() ? inFirst : inSecond);
}

// The directory and the name a copy or move goes to. A destination ending in
// "/" names a directory: the item keeps its own name there.
void SplitDestination(String const& inSource, String const& inDestination, String& outDirectory, String& outName) {
    outDirectory = PathUtils::GetFullDirectoryPart(inDestination);
    outName = PathUtils::GetFullFilePart(inDestination);
    if (outName.empty()) outName = PathUtils::GetFullFilePart(PathUtils::RemoveTrailingSlash(inSource));
}

bool IsHighSurrogate(StringChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }


// The date of last change of the contents, or with inCreation the creation
// date, of the item at inPath; outTime is left unchanged on failure.
Result GetPathTime(String const& inPath, bool inCreation, FileTime& outTime) {
    if (!PathUtils::IsValidPath(inPath)) return FailOn(ePathNotFound, "not a usable path", inPath);
    const Platform::Answer<Platform::ItemTimes> times = Platform::GetTimes(Platform::NativePath::FromPath(inPath));
    if (times.Failed()) {
        ToResultOn(times.mError, inPath);
        return eUnknown;
    }
    outTime = ToFileTime(inCreation ? times.mValue.mCreation : times.mValue.mModification);
    return kSuccess;
}

// Copies inSource into inDirectory under inName, replacing what has the name
// unless inPlacement says otherwise.
Platform::SystemError CopyItem(String const& inSource, String const& inDirectory, String const& inName,
                               Platform::CopyMonitor* inMonitor,
                               Platform::Placement inPlacement = Platform::Placement::kReplace) {
    return Platform::CopyItem(Platform::NativePath::FromPath(inSource), Platform::NativePath::FromPath(inDirectory),
                              Platform::NativeName::FromName(inName), inPlacement, inMonitor);
}

// The copy on the calling thread, without progress.
Result CopyHere(String const& inSource, String const& inDestination, Platform::Placement inPlacement) {
    if (inSource.empty() || inDestination.empty()) return EmptyPathOf(inSource, inDestination);
    String directory, name;
    SplitDestination(inSource, inDestination, directory, name);
    return CopyResult(CopyItem(inSource, directory, name, nullptr, inPlacement), inSource);
}

} // namespace

Result File::Delete(String const& inPath) {
    if (inPath.empty()) return EmptyPathOf(inPath, inPath);
    return ToResultOn(Platform::DeleteItem(Platform::NativePath::FromPath(inPath), IsWrittenAsDots(inPath)), inPath);
}

Result File::Copy(String const& inSource, String const& inDestination) {
    // Any failure is the bare one; the system's reason stays the thread's last system error.
    return ResultSucceeded(CopyHere(inSource, inDestination, Platform::Placement::kReplace)) ? kSuccess : kBareFailure;
}

Result File::CopyWithProgress(String const& inSource, String const& inDestination, ProgressFunction inProgress,
                              void* inUserData) {
    // Nobody to report to: the copy runs on the calling thread, replacing as with a progress function.
    if (inProgress == nullptr) return CopyHere(inSource, inDestination, Platform::Placement::kReplace);
    if (inSource.empty() || inDestination.empty()) return EmptyPathOf(inSource, inDestination);
    String directory, name;
    SplitDestination(inSource, inDestination, directory, name);

    // The first report comes before anything is touched, so an answer of false
    // at once leaves everything as it was.
    if (!inProgress(0.0f, inUserData)) return eOperationCancelled;

    Platform::CopyMonitor monitor;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    Platform::SystemError error;
    std::exception_ptr thrown;
    // The worker's last system error, handed to the calling thread with the answer.
    int recordedCode = 0;
    std::string recordedPath;
    std::thread worker;
    try {
        worker = std::thread([&] {
            Platform::SystemError outcome;
            std::exception_ptr failure;
            try {
                outcome = CopyItem(inSource, directory, name, &monitor);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(lock);
            error = outcome;
            thrown = failure;
            recordedCode = GetLastSystemError();
            recordedPath = GetLastSystemErrorPath();
            done = true;
            finished.notify_one();
        });
    } catch (const std::system_error&) {
        return FailOn(eUnknown, "no thread could be started for the copy", inSource);
    }

    try {
        bool cancelRequested = false;
        std::unique_lock<std::mutex> guard(lock);
        while (!finished.wait_for(guard, kProgressInterval, [&] { return done; })) {
            if (cancelRequested) continue;
            const float completed = static_cast<float>(monitor.mBytesDone.load());
            const float total = static_cast<float>(monitor.mTotalBytes.load());
            const float fraction = (total >= completed && total > 0.0f) ? completed / total : 0.0f;
            guard.unlock();
            const bool goOn = inProgress(fraction, inUserData);
            guard.lock();
            if (!goOn) {
                cancelRequested = true;
                // Too late once the copy is being put in place: it then completes.
                if (monitor.RequestCancel()) break;
            }
        }
    } catch (...) {
        monitor.RequestCancel();
        worker.join();
        throw;
    }
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
    if (error.Failed() && error.Code() == recordedCode) Platform::RecordFailure(error, recordedPath);
    return CopyResult(error, inSource);
}

Result CopyWithoutReplacing(String const& inSource, String const& inDestination) {
    return CopyHere(inSource, inDestination, Platform::Placement::kNoReplace);
}

Result File::Move(String const& inSource, String const& inDestination) {
    if (inSource.empty() || inDestination.empty()) return EmptyPathOf(inSource, inDestination);
    String directory, name;
    SplitDestination(inSource, inDestination, directory, name);
    return ToResultOn(Platform::MoveItem(Platform::NativePath::FromPath(inSource), Platform::NativePath::FromPath(directory),
                                                 Platform::NativeName::FromName(name)), inSource);
}

Result File::SwapTempFile(String const& inTempPath, String const& inTargetPath) {
    if (inTempPath.empty() || inTargetPath.empty()) {
        const std::string message = "SwapTempFile(" + nuvacore::UTF16toStdString(inTempPath) + ", " +
                                    nuvacore::UTF16toStdString(inTargetPath) +
                                    ") called with an empty path. Please report this error.\n";
        TESK_ASSERT(false, message.c_str());
        return EmptyPathOf(inTempPath, inTargetPath);
    }
    const Platform::SystemError error = Platform::ReplaceWithTemp(Platform::NativePath::FromPath(inTempPath),
                                                                  Platform::NativePath::FromPath(inTargetPath));
    if (error.Failed()) ToResultOn(error, inTargetPath);
    return error.Succeeded() ? kSuccess : eUnknown;
}

String File::MakeUniqueTempPath(String const& inPath) {
    const String directory = PathUtils::GetFullDirectoryPart(inPath);
    String name = PathUtils::GetFilePart(inPath);
    const String extension = PathUtils::GetExtensionPart(inPath);
    const std::size_t guidLength = nuvacore::utility::Guid().AsString().size();
    const std::size_t room = TESK_MAX_PATH > guidLength ? TESK_MAX_PATH - guidLength : 0;
    if (name.size() + extension.size() > room) {
        std::size_t keep = room > extension.size() ? room - extension.size() : 0;
        // Never cut between the two halves of a surrogate pair.
        if (keep > 0 && keep < name.size() && IsHighSurrogate(name[keep - 1])) --keep;
        name.resize(keep);
    }
    // The temporary must fit its folder wherever the name does: "~" and the
    // GUID cut from the name part (then from the extension) what they add.
    const UInt64 nameLimit = Platform::NameLimit(Platform::NativePath::FromPath(directory));
    const std::string nativeName = Platform::PathToNativeBytes(name);
    const std::string nativeExtension = Platform::PathToNativeBytes(extension);
    for (;;) {
        const std::string temporary = WholeFile::TemporaryName(nativeName, nativeExtension, nameLimit);
        String candidate = directory + Platform::PathFromNativeBytes(temporary.data(), temporary.size());
        if (!PathUtils::ExistsOnDisk(candidate)) return candidate;
    }
}

Result File::ReadWholeFile(String const& inPath, StdString& outBytes, UInt64 inMaxSize) {
    const Platform::NativePath path = Platform::NativePath::FromPath(inPath);
    Platform::Answer<std::string> bytes = WholeFile::Read(path, inMaxSize);
    if (bytes.Failed()) {
        Platform::RecordFailure(bytes.mError, path.Bytes());
        const Result result = Platform::ToResult(bytes.mError);
        return bytes.mError.Is(Platform::ErrorKind::kNoMemory) ? eOutOfMemory : result;
    }
    outBytes.swap(bytes.mValue);
    return kSuccess;
}

Result File::ReplaceWholeFile(String const& inPath, StdString const& inBytes) {
    return WholeFile::Replace(Platform::NativePath::FromPath(inPath), inBytes);
}

Result File::SizeOnDisk(String const& inPath, UInt64& outSize) {
    const Platform::Answer<UInt64> size = Platform::GetSize(Platform::NativePath::FromPath(inPath));
    if (size.Failed()) {
        ToResultOn(size.mError, inPath);
        return eFileNotFound;
    }
    outSize = size.mValue;
    return kSuccess;
}

Result File::GetLastModificationTime(String const& inPath, FileTime& outTime) {
    return GetPathTime(inPath, false, outTime);
}

Result File::GetCreationTime(String const& inPath, FileTime& outTime) {
    return GetPathTime(inPath, true, outTime);
}

Result File::GetLastModificationTimeForFolder(String const& inPath, FileTime& outTime) {
    if (!PathUtils::IsDirectory(inPath)) return FailOnNoDirectory(eUnknown, inPath);
    return GetLastModificationTime(inPath, outTime);
}

UInt32 File::GetOSFileType(String) { return 0; }

} // namespace Tesk
