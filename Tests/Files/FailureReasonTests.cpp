// Every public call that fails on a path leaves the reason, and the path it
// failed on, as the calling thread's last system error: on a missing path, on
// a directory where a file is wanted, and on a file where a directory is wanted.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "Fixtures/ChildProcess.h"
#include "Fixtures/ScratchDirectory.h"
#include "Fixtures/TextLiterals.h"
#include "Platform/SystemError.h"
#include "TeskAsyncFileReader.h"
#include "TeskDirectory.h"
#include "TeskDiskUtils.h"
#include "TeskFile.h"
#include "TeskModule.h"
#include "TeskPathUtils.h"
#include "TeskResourceFile.h"
#include "TeskResult.h"

namespace {

using namespace Tesk;
using scratch::ScratchDirectory;
using textliterals::S;

// Strips slashes from the end but stops at one character, so "/a/dir//" becomes "/a/dir" while "/"
// stays "/". Check applies it to both the recorded and the expected path, so a call may report a
// directory with or without its final slash.
std::string WithoutTrailingSlash(std::string inPath) {
    while (inPath.size() > 1 && inPath.back() == '/') inPath.pop_back();
    return inPath;
}

// Progress callback for the CopyWithProgress row. It answers true at each report, so the callback
// itself gives the copy no reason to stop.
bool KeepGoing(float, void*) { return true; }

// One failing call: what it is called, the path its failure must name
// (relative to the scratch directory), and the call, which answers whether
// it failed as its header says.
struct FailingCall {
    // Shown through SCOPED_TRACE, so a failed expectation inside the shared loop can be traced to
    // its row.
    const char* name;
    // Not always the path handed to the call: loading "dir" as a module must name
    // "dir/Contents/Linux/libdir.so", and asking for the buffer size of "missing/file" must name
    // "missing".
    const char* namedPath;
    // True means the call failed in the expected way. The rows capture the test's locals by
    // reference, so those locals must outlive the run through Check.
    std::function<bool()> call;
};

// The scratch tree: "file" (a file), "dir" (an empty directory), nothing at "missing".
class FailureReason : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for each TEST_F, so every test starts from its own
    // fresh tree. Rows within one test share that tree, and a call that wrongly succeeded could
    // change what later rows find.
    void SetUp() override {
        scratch::WriteFile(mDir / "file", "contents");
        scratch::MakeDir(mDir / "dir");
    }

    // Runs each call after ClearLastSystemError and checks what it left.
    void Check(const std::vector<FailingCall>& inCalls) {
        // The expectations here are EXPECT, not ASSERT, so one bad row is reported and the
        // remaining rows still run.
        for (const FailingCall& call : inCalls) {
            SCOPED_TRACE(call.name);
            // Many neighbouring rows name the same path. Without this reset, a call that recorded
            // nothing would pass on the reason left by the row before it.
            ClearLastSystemError();
            // The call has to run before the two checks below, which read what it recorded. Files
            // and readers local to a row are already destroyed by then, so their destructors must
            // leave the record intact.
            EXPECT_TRUE(call.call()) << "the call did not fail as its header says";
            EXPECT_NE(GetLastSystemErrorText(), "") << "no reason";
            // Compares the whole path under the scratch directory, so naming a parent or a child
            // of the expected item fails.
            EXPECT_EQ(WithoutTrailingSlash(GetLastSystemErrorPath()), WithoutTrailingSlash(mDir / call.namedPath));
        }
    }

    // Builds the argument from the same root that Check uses for the expected path, so both sides
    // agree wherever the scratch directory lies.
    String P(const std::string& inRelative) const { return S(mDir / inRelative); }

    ScratchDirectory mDir;
};

// Failure shows only as an exception from GetContainedPaths, which passes through to the row's own
// try block. The listed paths are dropped.
bool Lists(const String& inPath) {
    std::vector<String> paths;
    Directory(inPath).GetContainedPaths(paths, false);
    return true;
}

TEST_F(FailureReason, MissingPath) {
    // Output arguments shared by the rows below. Their values are not checked; only the result and
    // the recorded error count.
    FileTime time = 0;
    UInt64 size = 0;
    UInt32 bufferSize = 0;
    // The expected result differs from call to call, while the recorded reason must be there in
    // each case. Where two paths are given, the row names the one at fault: moving "file" to
    // "missing/file" must name "missing", not the source that exists.
    const std::vector<FailingCall> calls = {
        {"File::Open", "missing", [&] { File file; return File::Open(P("missing"), FileAccessFlags::kRead, file) == kNothingAtPath; }},
        {"File::Create, missing directory on the way", "missing/new", [&] {
             File file;
             // The absent item is the directory "missing", yet the error must name the full path
             // that was to be created, "missing/new".
             return file.Create(P("missing/new"), FileAccessFlags::kWrite, FileShareModeFlags::kShareAll,
                                 FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false) == eFileNotFound;
         }},
        {"File::Create, open existing", "missing", [&] {
             File file;
             // kOpenExisting must not create the file, so an absent path is a failure here even
             // though the method is Create.
             return file.Create(P("missing"), FileAccessFlags::kRead, FileShareModeFlags::kShareAll,
                                FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false) == eFileNotFound;
         }},
        {"File::Copy", "missing", [&] { return File::Copy(P("missing"), P("copy")) == kBareFailure; }},
        {"File::CopyWithProgress", "missing", [&] {
             return File::CopyWithProgress(P("missing"), P("copy"), KeepGoing, nullptr) == eFileNotFound;
         }},
        {"File::CopyWithProgress without progress", "missing", [&] {
             return File::CopyWithProgress(P("missing"), P("copy"), nullptr, nullptr) == eFileNotFound;
         }},
        {"File::Move", "missing", [&] { return File::Move(P("missing"), P("moved")) == eFileNotFound; }},
        {"File::Move into a missing directory", "missing", [&] { return !ResultSucceeded(File::Move(P("file"), P("missing/file"))); }},
        {"File::Delete", "missing", [&] { return File::Delete(P("missing")) == eFileNotFound; }},
        {"File::SwapTempFile", "missing", [&] { return File::SwapTempFile(P("missing"), P("file")) == eUnknown; }},
        {"File::SizeOnDisk", "missing", [&] { return File::SizeOnDisk(P("missing"), size) == eFileNotFound; }},
        {"File::GetLastModificationTime", "missing", [&] { return File::GetLastModificationTime(P("missing"), time) == eUnknown; }},
        {"File::GetCreationTime", "missing", [&] { return File::GetCreationTime(P("missing"), time) == eUnknown; }},
        {"File::GetLastModificationTimeForFolder", "missing", [&] {
             return File::GetLastModificationTimeForFolder(P("missing"), time) == eUnknown;
         }},
        {"Directory listing", "missing", [&] {
             // A listing that returns normally falls through to false and fails the row. An
             // exception of another type would leave Check and end the test with the remaining
             // rows not run.
             try {
                 Lists(P("missing"));
             } catch (const eDirectoryNoLongerValid&) {
                 return true;
             }
             return false;
         }},
        {"Directory::CreateOnDisk without the levels on the way", "missing/a", [&] {
             // With false, the absent parent "missing" is not created, and the error names the
             // requested directory rather than that parent.
             return Directory::CreateOnDisk(P("missing/a"), false) == ePathNotFound;
         }},
        {"Directory::Delete", "missing", [&] { return Directory::Delete(P("missing")) == eFileNotFound; }},
        {"Directory::DeleteNotEmpty", "missing", [&] { return Directory::DeleteNotEmpty(P("missing")) == eFileNotFound; }},
        {"Directory::Copy", "missing", [&] { return Directory::Copy(P("missing"), P("dir")) == eFileNotFound; }},
        {"Directory::Move", "missing", [&] { return Directory::Move(P("missing"), P("dir")) == eFileNotFound; }},
        {"Directory::CopyContents", "missing", [&] { return Directory::CopyContents(P("missing"), P("dir")) == eFileNotFound; }},
        {"DiskUtils::GetMaxFileSize", "missing", [&] { return DiskUtils::GetMaxFileSize(P("missing"), size) == eUnknown; }},
        {"DiskUtils::GetEfficientDiskBufferSizeFromPath", "missing", [&] {
             return DiskUtils::GetEfficientDiskBufferSizeFromPath(P("missing/file"), bufferSize) == eUnknown;
         }},
        {"DiskUtils::GetFreeSpaceFromPath", "missing", [&] { return DiskUtils::GetFreeSpaceFromPath(P("missing")) == 0; }},
        {"PathUtils::GetFreeDriveSpace", "missing", [&] { return PathUtils::GetFreeDriveSpace(P("missing")) == 0; }},
        {"PathUtils::IsDirectoryEmpty", "missing", [&] {
             // Its result is a yes or no, so a failure comes as an exception. Any standard
             // exception is accepted, and the recorded path is what ties it to this call.
             try {
                 PathUtils::IsDirectoryEmpty(P("missing"));
             } catch (const std::exception&) {
                 return true;
             }
             return false;
         }},
        {"AsyncFileReader::Open", "missing", [&] { AsyncFileReader reader; return AsyncFileReader::Open(P("missing"), reader) == kNothingAtPath; }},
        {"ResourceFile::ReadFile", "missing", [&] {
             ResourceFile file;
             StdString problem;
             return ResourceFile::ReadFile(P("missing"), file, problem) == eFileNotFound;
         }},
        {"Module::Load", "missing", [&] { ModulePtr module; return Module::Load(P("missing"), module) == eUnknown; }},
    };
    Check(calls);
    // The system's own words for a missing item, the loader's case included.
    ModulePtr module;
    // Check leaves the record of its last row behind, so it is cleared before the loader is tried
    // alone.
    ClearLastSystemError();
    (void)Module::Load(P("missing.so"), module);
    // The recorded text starts in lower case, while the loader's own text keeps its capital "No".
    // The loader's text is searched rather than compared whole, since it may hold more than the
    // reason.
    EXPECT_EQ(GetLastSystemErrorText(), "no such file or directory");
    EXPECT_NE(Module::GetLastLoadErrorText().find("No such file or directory"), std::string::npos)
        << Module::GetLastLoadErrorText();
    File file;
    ClearLastSystemError();
    (void)File::Open(P("missing"), FileAccessFlags::kRead, file);
    // The number is checked as well as the words, so callers can rely on the plain errno value.
    EXPECT_EQ(GetLastSystemError(), ENOENT);
    EXPECT_EQ(GetLastSystemErrorText(), "no such file or directory");
}

TEST_F(FailureReason, DirectoryWhereAFileIsWanted) {
    const std::vector<FailingCall> calls = {
        {"File::Open", "dir", [&] { File file; return File::Open(P("dir"), FileAccessFlags::kRead, file) == eUnknown; }},
        {"File::Create", "dir", [&] {
             File file;
             // kCreateAlways may replace a file that exists, but a directory at that path must
             // make the call fail.
             return file.Create(P("dir"), FileAccessFlags::kWrite, FileShareModeFlags::kShareAll,
                                FileCreateDispositionFlags::kCreateAlways, FileAttributesFlags::kNormal, false) == eUnknown;
         }},
        {"File::SwapTempFile over a directory", "dir", [&] { return File::SwapTempFile(P("file"), P("dir")) == eUnknown; }},
        {"AsyncFileReader::Open", "dir", [&] { AsyncFileReader reader; return AsyncFileReader::Open(P("dir"), reader) == kNothingAtPath; }},
        {"ResourceFile::ReadFile", "dir", [&] {
             // The result is eFileNotFound, the same as for a missing path, although "dir" exists.
             // Only the recorded error can tell the two cases apart.
             ResourceFile file;
             StdString problem;
             return ResourceFile::ReadFile(P("dir"), file, problem) == eFileNotFound;
         }},
        {"Module::Load of a folder that is no bundle", "dir/Contents/Linux/libdir.so", [&] {
             // The folder is taken as a bundle, and the library looked for inside it is built from
             // the folder's name: "dir" gives "Contents/Linux/libdir.so".
             ModulePtr module;
             return Module::Load(P("dir"), module) == eUnknown;
         }},
        {"Module::Load of a file that is no module", "file", [&] {
             // This file exists and can be read, but it holds only the text "contents", so the
             // failure comes from loading it and not from finding it.
             ModulePtr module;
             return Module::Load(P("file"), module) == eUnknown;
         }},
    };
    Check(calls);
    File file;
    ClearLastSystemError();
    (void)File::Open(P("dir"), FileAccessFlags::kRead, file);
    // On Linux a plain read-only open() of a directory succeeds, so EISDIR needs a check beyond
    // that call.
    EXPECT_EQ(GetLastSystemError(), EISDIR);
    EXPECT_EQ(GetLastSystemErrorText(), "is a directory");
}

TEST_F(FailureReason, FileWhereADirectoryIsWanted) {
    FileTime time = 0;
    UInt64 size = 0;
    const std::vector<FailingCall> calls = {
        {"File::Open below a file", "file/inner", [&] {
             File file;
             return File::Open(P("file/inner"), FileAccessFlags::kRead, file) == kNothingAtPath;
         }},
        {"File::Create below a file", "file/inner", [&] {
             File file;
             // Asks only that the call does not succeed; the exact result code is left open here.
             return !ResultSucceeded(file.Create(P("file/inner"), FileAccessFlags::kWrite, FileShareModeFlags::kShareAll,
                                                 FileCreateDispositionFlags::kCreateAlways, FileAttributesFlags::kNormal,
                                                 false));
         }},
        {"File::Copy into a file", "file", [&] { return File::Copy(P("dir"), P("file/inner")) == kBareFailure; }},
        {"File::Move into a file", "file", [&] { return !ResultSucceeded(File::Move(P("dir"), P("file/inner"))); }},
        {"File::GetLastModificationTimeForFolder", "file", [&] {
             return File::GetLastModificationTimeForFolder(P("file"), time) == eUnknown;
         }},
        {"Directory listing", "file", [&] {
             try {
                 Lists(P("file"));
             } catch (const eDirectoryNoLongerValid&) {
                 return true;
             }
             return false;
         }},
        {"Directory::CreateOnDisk of a file", "file", [&] { return Directory::CreateOnDisk(P("file"), false) == eFileAlreadyExists; }},
        {"Directory::CreateOnDisk below a file", "file/sub", [&] {
             // Even with true, which lets missing levels be created, a file in the way stops the
             // call. The error names the requested "file/sub", not the blocking "file".
             return Directory::CreateOnDisk(P("file/sub"), true) == ePathNotFound;
         }},
        {"Directory::Delete", "file", [&] { return !ResultSucceeded(Directory::Delete(P("file"))); }},
        {"Directory::Copy into a file", "file", [&] { return !ResultSucceeded(Directory::Copy(P("dir"), P("file"))); }},
        {"Directory::Move of a file", "file", [&] {
             // Unlike the missing source, which gives a result code, a source that is a file is
             // reported by an exception. The reason must be recorded in this case too.
             try {
                 (void)Directory::Move(P("file"), P("dir"));
             } catch (const eNotADirectoryPath&) {
                 return true;
             }
             return false;
         }},
        {"Directory::CopyContents", "file", [&] { return Directory::CopyContents(P("file"), P("dir")) == eFileNotFound; }},
        {"DiskUtils::GetMaxFileSize", "file/inner", [&] { return DiskUtils::GetMaxFileSize(P("file/inner"), size) == eUnknown; }},
        {"PathUtils::IsDirectoryEmpty", "file/inner", [&] {
             try {
                 PathUtils::IsDirectoryEmpty(P("file/inner"));
             } catch (const std::exception&) {
                 return true;
             }
             return false;
         }},
        {"AsyncFileReader::Open below a file", "file/inner", [&] {
             AsyncFileReader reader;
             return AsyncFileReader::Open(P("file/inner"), reader) == kNothingAtPath;
         }},
    };
    Check(calls);
    std::vector<String> paths;
    ClearLastSystemError();
    // The error is read after the exception has been caught, so the record must survive the
    // unwinding.
    EXPECT_THROW(Directory(P("file")).GetContainedPaths(paths, false), eDirectoryNoLongerValid);
    EXPECT_EQ(GetLastSystemError(), ENOTDIR);
}

// A directory that may not be read lists as empty, and says why.
TEST_F(FailureReason, UnreadableDirectoryListsAsEmptyWithItsReason) {
    // Gives the directory an entry, so that an empty listing can only come from the refused read.
    scratch::WriteFile(mDir / "dir/inside", "x");
    // Reachable by everyone; readable only by its owner, root.
    ::chmod(mDir.Root().c_str(), 0755);
    ::chmod((mDir / "dir").c_str(), 0);
    // The same string is used for the call and for the comparison in the child, which is exact: no
    // trailing slash is stripped here.
    const std::string dir = mDir / "dir";
    const int failed = childprocess::RunInChild(
        [&] {
            ClearLastSystemError();
            // Starts with an entry so that an empty result proves the call cleared the vector,
            // rather than never touching it.
            std::vector<String> paths{S("stale")};
            // No try block here: an unreadable directory must give an empty list, where a missing
            // one throws eDirectoryNoLongerValid.
            Directory(S(dir)).GetContainedPaths(paths, true);
            if (!paths.empty()) return 1;
            if (GetLastSystemError() != EACCES) return 2;
            if (GetLastSystemErrorPath() != dir) return 3;
            return 0;
        },
        {true, 0});
    ::chmod((mDir / "dir").c_str(), 0755);
    // The number tells which check failed in the child: 1 for entries left in the list, 2 for the
    // wrong error number, 3 for the wrong path.
    EXPECT_EQ(failed, 0);
}

// A failed Write names its own file, never the item of an earlier failure
// that had the same error number.
TEST(FailureReasonOfWrite, NamesItsOwnFile) {
    // On Linux /dev/full opens normally but refuses each write with ENOSPC, which gives a full
    // disk without filling one.
    File full;
    ASSERT_EQ(full.Create(S("/dev/full"), FileAccessFlags::kWrite, FileShareModeFlags::kShareAll,
                          FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false),
              kSuccess);
    // An earlier failure with the same number, on another item.
    const Platform::SystemError noSpace = Platform::SystemError::Of(Platform::ErrorKind::kNoSpace);
    // Planted on purpose and not cleared before the write. A Write that kept the old path because
    // the number had not changed would be caught below.
    Platform::RecordFailure(noSpace, "/earlier/item");
    EXPECT_EQ(Platform::ToResult(noSpace), eDiskFull);
    // Confirms the planted path is in place; without it the last check would prove nothing about
    // replacing it.
    ASSERT_EQ(GetLastSystemErrorPath(), "/earlier/item");
    UInt32 written = 0;
    EXPECT_EQ(full.Write("x", 1, written), eDiskFull);
    // The number is ENOSPC before and after the write, so it cannot show that a new failure was
    // recorded. The path on the next line does.
    EXPECT_EQ(GetLastSystemError(), ENOSPC);
    EXPECT_EQ(GetLastSystemErrorPath(), "/dev/full");
}

} // namespace
