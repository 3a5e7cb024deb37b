// The table of named results, the mapping of system errors onto it, and the
// calling thread's last system error.
#include "TeskResult.h"

#include <iterator>

#include "Platform/SystemError.h"

namespace Tesk {

namespace {

const ResultInfo sResultTable[] = {
    {kSuccess, "kSuccess", "success"},
    {eUnknown, "eUnknown", "failure without a closer code, or an operating-system error that has no closer code"},
    {eDiskFull, "eDiskFull", "no room left on the volume or in the directory"},
    {eFileNotFound, "eFileNotFound", "file or key path not found, or an operation on a file object that is not open"},
    {ePathNotFound, "ePathNotFound", "a name that cannot be used, or a directory on the way that does not exist"},
    {eAccessDenied, "eAccessDenied", "permission denied"},
    {eOutOfMemory, "eOutOfMemory", "an allocation failed"},
    {eOperationCancelled, "eOperationCancelled", "a long operation was stopped by its progress callback"},
    {eValueNotFound, "eValueNotFound", "a registry key or value is missing, or the value is not of the requested type"},
    {eFileLocked, "eFileLocked", "file or volume locked, or the resource busy"},
    {eFileAlreadyExists, "eFileAlreadyExists", "the file or directory already exists"},
    {eInterfaceNotFound, "eInterfaceNotFound", "the object has no such interface"},
    {eClassNotFound, "eClassNotFound", "no class is registered under the identifier"},
    {kBareFailure, "kBareFailure", "failure of a low-level file call or of a timecode query"},
    {kNothingAtPath, "kNothingAtPath", "nothing exists at the path that was to be opened"},
};

} // namespace

const ResultInfo* FindResultInfo(Result inResult) {
    for (const ResultInfo& info : sResultTable) {
        if (info.code == inResult) return &info;
    }
    return nullptr;
}

const ResultInfo* ResultInfoTable(int& outCount) {
    outCount = static_cast<int>(std::size(sResultTable));
    return sResultTable;
}

namespace Mac {

Result SystemErrorToTeskResult(long inSystemError) {
    switch (inSystemError) {
    case 0: return kSuccess;
    // The positive rows are POSIX numbers (a platform checks its own against them).
    case 2: return eFileNotFound;        // no such file or directory
    case 13: return eAccessDenied;       // permission denied
    case 16: return eFileLocked;         // resource busy
    case 17: return eFileAlreadyExists;  // file exists
    case 28: return eDiskFull;           // no space left on device
    case -33: return eDiskFull;          // directory full
    case -34: return eDiskFull;          // disk full
    case -37: return ePathNotFound;      // bad file name
    case -43: return eFileNotFound;      // file not found
    case -45: return eFileLocked;        // file locked
    case -46: return eFileLocked;        // volume locked
    case -48: return eFileAlreadyExists; // duplicate file name
    case -54: return eAccessDenied;      // permission error
    case -120: return ePathNotFound;     // directory not found
    case -1421: return eFileAlreadyExists;
    default: return eUnknown;
    }
}

} // namespace Mac

Result ConvertSystemErrorToTeskResult(int inSystemError) {
    return Mac::SystemErrorToTeskResult(inSystemError);
}

namespace {

// The calling thread's last failure: the system's error number (0 when the
// library's own words say why), the item it happened on, and those words.
struct LastFailure {
    int mCode = 0;
    std::string mPath;
    std::string mText;
    // Recorded deep inside an operation (an item inside a tree) and waiting
    // for the Result that the operation makes of the same error.
    bool mAwaitingResult = false;
};

thread_local LastFailure tLastFailure;

void Keep(int inCode, const std::string& inPath, const std::string& inText, bool inAwaitingResult) {
    LastFailure& last = tLastFailure;
    last.mCode = inCode;
    last.mPath = inPath;
    last.mText = inText;
    last.mAwaitingResult = inAwaitingResult;
}

} // namespace

int GetLastSystemError() { return tLastFailure.mCode; }

std::string GetLastSystemErrorText() {
    if (!tLastFailure.mText.empty()) return tLastFailure.mText;
    return Platform::SystemError::FromCode(tLastFailure.mCode).Describe();
}

std::string GetLastSystemErrorPath() { return tLastFailure.mPath; }

void ClearLastSystemError() { Keep(0, std::string(), std::string(), false); }

void Platform::RecordFailure(SystemError inError, const std::string& inNativePath) {
    if (inError.Succeeded()) return;
    Keep(inError.Code(), inNativePath, std::string(), true);
}

void Platform::RecordReason(const std::string& inText, const std::string& inNativePath) {
    Keep(0, inNativePath, inText, false);
}

void Platform::Record(SystemError inError, const std::string& inNativePath) {
    if (inError.Succeeded()) return;
    LastFailure& last = tLastFailure;
    // The item recorded on the way stays when it is this failure's;
    // anything older gives way, with its path.
    if (!(last.mAwaitingResult && last.mCode == inError.Code())) Keep(inError.Code(), inNativePath, std::string(), false);
    last.mAwaitingResult = false;
}

Result Platform::ResultOf(SystemError inError) {
    // A size limit or a quota leaves no room for the data either.
    if (inError.Is(ErrorKind::kNoSpace)) return eDiskFull;
    return Mac::SystemErrorToTeskResult(inError.Code());
}

Result Platform::ToResult(SystemError inError, const std::string& inNativePath) {
    Platform::Record(inError, inNativePath);
    return ResultOf(inError);
}

Result Platform::ToResult(SystemError inError) { return ToResult(inError, std::string()); }

} // namespace Tesk
