// Tesk::File on real files in a temporary directory: flags, dispositions,
// sharing, positioning, truncation, flushing, sizes, failures and checks.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/File.h"
#include "Fixtures/ChildProcess.h"
#include "Fixtures/FileTestSupport.h"
#include "Platform/SystemError.h"
#include "nuvacore/config/Error.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"
#include "nuvacore/threads/Thread.h"
#include "TeskException.h"
#include "TeskFile.h"

using namespace Tesk;
using namespace FileTestSupport;

namespace {

// The text is 21 bytes long, and NewFileIsEmptyThenHoldsWhatWasWritten compares the write count
// and the size on disk with a literal 21, so a change here needs a change there.
const std::string kTestString = "This is a test string";

// GoogleTest builds a new fixture object for each test, so the directory and the display capture
// start afresh every time. Tests rely on this: two of them make a FIFO called "fifo", and mkfifo
// fails when the name is already taken.
class FileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against paths
    // in a directory that could not be made.
    void SetUp() override { ASSERT_TRUE(mDirectory.IsValid()); }

    // Creates inName with inAccess and inDisposition and the usual share and attribute bits.
    Result CreateIn(File& ioFile, const std::string& inName, FileAccessFlags::Type inAccess,
                    FileCreateDispositionFlags::Type inDisposition) {
        // The last argument decides whether a directory may be opened; false refuses it, as
        // DirectoriesOpenOnlyWhenAllowed shows. Tests that need other share bits or a directory
        // call File::Create themselves.
        return ioFile.Create(mDirectory.Path(inName), inAccess, FileShareModeFlags::kShareRead, inDisposition,
                             FileAttributesFlags::kNormal, false);
    }

    ScTemporaryDirectory mDirectory;
    // Collects the error texts that would be displayed. A test checks that it is empty to show
    // that a failure came back only as a Result, or counts its texts to show that misuse was
    // reported.
    ScCaptureDisplays mDisplays;
};

constexpr FileAccessFlags::Type kReadWrite = FileAccessFlags::kRead | FileAccessFlags::kWrite;

// Counts the directory entries, which include ".", ".." and the descriptor opendir itself holds,
// so the result is three above the real number. Only the difference between two calls means
// anything. It returns 0 when /proc/self/fd cannot be opened.
int CountOpenDescriptors() {
    int count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (::readdir(directory) != nullptr) ++count;
        ::closedir(directory);
    }
    return count;
}

} // namespace

TEST_F(FileTest, OpenOfAMissingPathFailsAndLeavesTheFileClosed) {
    File file;
    // Open and Create give different results for an absent file: Open returns kNothingAtPath,
    // while the Create below returns eFileNotFound.
    EXPECT_EQ(File::Open(mDirectory.Path("never-created"), FileAccessFlags::kRead, file), kNothingAtPath);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetPlatformFileHandle(), -1);

    // Create says why, for the caller's message: the reason and the item.
    ClearLastSystemError();
    // Here the parent directory is absent too. The recorded path must still be the whole path that
    // was asked for, not just the part that is missing.
    EXPECT_EQ(CreateIn(file, "missing/file", FileAccessFlags::kRead, FileCreateDispositionFlags::kOpenExisting),
              eFileNotFound);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(GetLastSystemErrorText(), "no such file or directory");
    EXPECT_EQ(GetLastSystemErrorPath(), mDirectory.Native("missing/file"));
}

TEST_F(FileTest, NewFileIsEmptyThenHoldsWhatWasWritten) {
    File file;
    ASSERT_EQ(file.Create(mDirectory.Path("new.txt"), FileAccessFlags::kWrite, FileShareModeFlags::kShareWrite,
                          FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false),
              kSuccess);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_GE(file.GetPlatformFileHandle(), 0);
    EXPECT_EQ(file.SizeOnDisk(), 0u);

    File second;
    // The file exists by now, though it is empty and still open in the first object. kCreateNew
    // has to refuse it whatever its size, and matching share bits do not help.
    EXPECT_EQ(second.Create(mDirectory.Path("new.txt"), FileAccessFlags::kWrite, FileShareModeFlags::kShareWrite,
                            FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false),
              eFileAlreadyExists);
    EXPECT_FALSE(second.IsOpen());

    UInt32 written = 0;
    ASSERT_EQ(file.Write(kTestString.data(), static_cast<UInt32>(kTestString.size()), written), kSuccess);
    EXPECT_EQ(written, 21u);
    // The end is set at the current position, which is 21 after the write, so this call must leave
    // the size as it is.
    EXPECT_EQ(file.SetEndOfFile(), kSuccess);
    EXPECT_EQ(file.Flush(), kSuccess);
    EXPECT_EQ(file.SizeOnDisk(), 21u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadBytes(mDirectory.Native("new.txt")), kTestString);

    // The same object opens again after Close.
    ASSERT_EQ(File::Open(mDirectory.Path("new.txt"), FileAccessFlags::kRead, file), kSuccess);
    char buffer[64] = {};
    UInt32 got = 0;
    ASSERT_EQ(file.Read(buffer, sizeof buffer, got), kSuccess);
    EXPECT_EQ(std::string(buffer, got), kTestString);
    // The first read took all 21 bytes although the buffer holds 64. At the end of the file a read
    // still succeeds and sets the count to 0, so callers detect the end by the count and not by
    // the Result.
    ASSERT_EQ(file.Read(buffer, sizeof buffer, got), kSuccess);
    EXPECT_EQ(got, 0u);
}

TEST_F(FileTest, DispositionsOnMissingAndExistingFiles) {
    // The disposition is a plain int so that the table can hold values outside the enumeration,
    // such as 32; the loop casts it just before the call.
    struct Case {
        int disposition;
        bool exists;
        Result result;
        bool existsAfter;
        long sizeAfter;  // -1: not there
    };
    // An existing file starts with the three bytes "abc", so sizeAfter tells kept from emptied.
    // kOpenAlways on an existing file leaves 3, kCreateAlways leaves 0, and a refused kCreateNew
    // leaves 3 because a failure must not touch the contents.
    const Case cases[] = {
        {FileCreateDispositionFlags::kCreateNew, false, kSuccess, true, 0},
        {FileCreateDispositionFlags::kCreateNew, true, eFileAlreadyExists, true, 3},
        {FileCreateDispositionFlags::kCreateAlways, false, kSuccess, true, 0},
        {FileCreateDispositionFlags::kCreateAlways, true, kSuccess, true, 0},
        {FileCreateDispositionFlags::kOpenAlways, false, kSuccess, true, 0},
        {FileCreateDispositionFlags::kOpenAlways, true, kSuccess, true, 3},
        {FileCreateDispositionFlags::kOpenExisting, false, eFileNotFound, false, -1},
        {FileCreateDispositionFlags::kOpenExisting, true, kSuccess, true, 3},
        {FileCreateDispositionFlags::kTruncateExisting, false, eFileNotFound, false, -1},
        {FileCreateDispositionFlags::kTruncateExisting, true, kSuccess, true, 0},
        {32, false, eFileNotFound, false, -1},  // unknown values open existing files only
        {32, true, kSuccess, true, 3},
        {0, true, kSuccess, true, 3},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE("disposition " + std::to_string(test.disposition) + (test.exists ? " existing" : " missing"));
        // Each row gets its own name, d0 to d12, so a file left by one row cannot make the next
        // row's missing file exist.
        const std::string name = "d" + std::to_string(index++);
        if (test.exists) {
            ASSERT_TRUE(WriteBytes(mDirectory.Native(name), "abc"));
        }
        File file;
        EXPECT_EQ(CreateIn(file, name, kReadWrite, static_cast<FileCreateDispositionFlags::Type>(test.disposition)),
                  test.result);
        EXPECT_EQ(file.IsOpen(), ResultSucceeded(test.result));
        // Close also runs for the rows whose Create failed, so it has to accept a File that never
        // opened.
        file.Close();
        EXPECT_EQ(Exists(mDirectory.Native(name)), test.existsAfter);
        if (test.sizeAfter >= 0) {
            EXPECT_EQ(ReadBytes(mDirectory.Native(name)).size(), std::size_t(test.sizeAfter));
        }
    }
}

TEST_F(FileTest, CreatedFilesGetMode0664LessTheMask) {
    // The mask belongs to the whole process. It is put back before the first ASSERT, since a
    // failing ASSERT returns at once and would leave the changed mask to later tests.
    const mode_t previous = ::umask(022);
    File file;
    const Result result = CreateIn(file, "mode", FileAccessFlags::kWrite, FileCreateDispositionFlags::kCreateNew);
    ::umask(0);
    File open;
    const Result second = CreateIn(open, "mode0", FileAccessFlags::kWrite, FileCreateDispositionFlags::kCreateNew);
    ::umask(previous);
    ASSERT_EQ(result, kSuccess);
    ASSERT_EQ(second, kSuccess);
    struct stat status;
    ASSERT_EQ(::stat(mDirectory.Native("mode").c_str(), &status), 0);
    // With mask 022 the group write bit is cleared: 0664 & ~022 is 0644. The second file, made
    // under mask 0, shows the full 0664.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(mDirectory.Native("mode0").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0664u);
}

TEST_F(FileTest, AccessBitsChooseReadWriteOrBoth) {
    struct Case {
        int access;
        bool canRead;
        bool canWrite;
    };
    // Access 0 names neither reading nor writing and is expected to open the file for reading
    // only.
    const Case cases[] = {{0, true, false},
                          {FileAccessFlags::kRead, true, false},
                          {FileAccessFlags::kWrite, false, true},
                          {FileAccessFlags::kRead | FileAccessFlags::kWrite, true, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE("access " + std::to_string(test.access));
        // The contents are written again for every row, because the rows with write access
        // overwrite part of them.
        ASSERT_TRUE(WriteBytes(mDirectory.Native("access"), "0123456789"));
        File file;
        ASSERT_EQ(CreateIn(file, "access", static_cast<FileAccessFlags::Type>(test.access),
                           FileCreateDispositionFlags::kOpenExisting),
                  kSuccess);
        char buffer[4] = {};
        // 77 is a count that a two-byte transfer cannot produce, so finding it afterwards proves
        // that the failed call did not store anything. The write below uses the same marker.
        UInt32 got = 77;
        const Result read = file.Read(buffer, 2, got);
        if (test.canRead) {
            EXPECT_EQ(read, kSuccess);
            EXPECT_EQ(std::string(buffer, got), "01");
        } else {
            EXPECT_EQ(read, kBareFailure);
            EXPECT_EQ(got, 77u) << "a failed read leaves the count alone";
        }
        UInt32 written = 77;
        const Result write = file.Write("xy", 2, written);
        EXPECT_EQ(ResultSucceeded(write), test.canWrite);
        if (!test.canWrite) {
            EXPECT_EQ(written, 77u);
        }
    }
    // Reading or writing against the access bits is an ordinary failure: the caller gets a Result
    // and no error text is displayed.
    EXPECT_TRUE(mDisplays.Texts().empty());
}

TEST_F(FileTest, SharingBitsDoNotLockOthersOut) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("shared"), ""));
    File writer, reader, another;
    // The writer shares nothing (0) and stays open, yet both opens that follow must succeed, one
    // for reading and one for reading and writing.
    ASSERT_EQ(writer.Create(mDirectory.Path("shared"), FileAccessFlags::kWrite, static_cast<FileShareModeFlags::Type>(0),
                            FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false),
              kSuccess);
    ASSERT_EQ(reader.Create(mDirectory.Path("shared"), FileAccessFlags::kRead, FileShareModeFlags::kShareAll,
                            FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false),
              kSuccess);
    ASSERT_EQ(another.Create(mDirectory.Path("shared"), kReadWrite, FileShareModeFlags::kShareRead,
                             FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false),
              kSuccess);
    UInt32 written = 0;
    // There is no Flush or Close before the other object reads, so this also requires Write to
    // hand its bytes to the system at once instead of holding them in the File.
    ASSERT_EQ(writer.Write("hello", 5, written), kSuccess);
    char buffer[8] = {};
    UInt32 got = 0;
    // Each File has its own position. The reader is still at 0 although the writer has moved to 5,
    // so it sees the whole word.
    ASSERT_EQ(reader.Read(buffer, sizeof buffer, got), kSuccess);
    EXPECT_EQ(std::string(buffer, got), "hello");
}

TEST_F(FileTest, PositioningFromEachOriginAndPastTheEnd) {
    File file;
    ASSERT_EQ(CreateIn(file, "seek", kReadWrite, FileCreateDispositionFlags::kCreateNew), kSuccess);
    UInt32 written = 0;
    ASSERT_EQ(file.Write("abc", 3, written), kSuccess);

    struct Step {
        SInt64 distance;
        int method;
        SInt64 position;
    };
    // The steps build on each other, so their order matters. The file holds 3 bytes: -1 from the
    // end gives 2, and 5 from the end gives 8. Moving past the end does not lengthen the file.
    // Then -8 from the current 8 gives 0.
    const Step steps[] = {
        {1, FilePointerMoveMethod::kBegin, 1}, {1, FilePointerMoveMethod::kCurrent, 2},
        {-1, FilePointerMoveMethod::kEnd, 2},  {5, FilePointerMoveMethod::kEnd, 8},  // past the end is allowed
        {-8, FilePointerMoveMethod::kCurrent, 0}, {2, 3, 2},  // an unknown method seeks from the beginning
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("distance " + std::to_string(step.distance) + " method " + std::to_string(step.method));
        ASSERT_EQ(file.SetFilePointer(step.distance, static_cast<FilePointerMoveMethod::Type>(step.method)), kSuccess);
        // -2 is not a position any step expects, and it also differs from the -1 that a failed
        // GetFilePointer stores, so a value left unset shows up.
        SInt64 position = -2;
        ASSERT_EQ(file.GetFilePointer(position), kSuccess);
        EXPECT_EQ(position, step.position);
    }

    // Before the beginning fails and keeps the position.
    EXPECT_EQ(file.SetFilePointer(-1, FilePointerMoveMethod::kBegin), kBareFailure);
    SInt64 position = -2;
    ASSERT_EQ(file.GetFilePointer(position), kSuccess);
    EXPECT_EQ(position, 2);

    // Writing past the end leaves a gap of zeros.
    ASSERT_EQ(file.SetFilePointer(5, FilePointerMoveMethod::kEnd), kSuccess);
    ASSERT_EQ(file.Write("z", 1, written), kSuccess);
    // The move went to 3 + 5 = 8, and one byte written there makes the file 9 bytes long.
    EXPECT_EQ(file.SizeOnDisk(), 9u);
    // The length 9 has to be given, because a std::string built from the literal alone would stop
    // at the first zero and hold only "abc".
    EXPECT_EQ(ReadBytes(mDirectory.Native("seek")), std::string("abc\0\0\0\0\0z", 9));
}

TEST_F(FileTest, OffsetsBeyondFourGigabytes) {
    File file;
    ASSERT_EQ(CreateIn(file, "sparse", kReadWrite, FileCreateDispositionFlags::kCreateNew), kSuccess);
    // This is 5368709123. Cut to 32 bits it would become 1073741827, so a narrow offset anywhere
    // on the way shows up as a wrong size. The 5 is widened before the shift because 5 << 30 does
    // not fit an int.
    const SInt64 far = (SInt64(5) << 30) + 3;
    ASSERT_EQ(file.SetFilePointer(far, FilePointerMoveMethod::kBegin), kSuccess);
    UInt32 written = 0;
    if (!ResultSucceeded(file.Write("!", 1, written))) GTEST_SKIP() << "the file system refuses sparse files this large";
    EXPECT_EQ(file.SizeOnDisk(), UInt64(far) + 1);
    // Moving from the end has to work with the 64-bit size as well: one byte back from the size
    // lands on the "!" at the far offset.
    ASSERT_EQ(file.SetFilePointer(-1, FilePointerMoveMethod::kEnd), kSuccess);
    char byte = 0;
    UInt32 got = 0;
    ASSERT_EQ(file.Read(&byte, 1, got), kSuccess);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, '!');
    // Cutting from above 4 GB down to 10 bytes checks the large-to-small direction.
    ASSERT_EQ(file.SetFilePointer(10, FilePointerMoveMethod::kBegin), kSuccess);
    ASSERT_EQ(file.SetEndOfFile(), kSuccess);
    EXPECT_EQ(file.SizeOnDisk(), 10u);
}

TEST_F(FileTest, SetEndOfFileShortensAndExtends) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("trunc"), "0123456789"));
    File file;
    ASSERT_EQ(CreateIn(file, "trunc", FileAccessFlags::kWrite, FileCreateDispositionFlags::kOpenExisting), kSuccess);
    // SetEndOfFile takes no size; it uses the current position. The pointer is therefore moved
    // first, here to cut ten bytes down to four.
    ASSERT_EQ(file.SetFilePointer(4, FilePointerMoveMethod::kBegin), kSuccess);
    ASSERT_EQ(file.SetEndOfFile(), kSuccess);
    EXPECT_EQ(file.SizeOnDisk(), 4u);
    EXPECT_EQ(ReadBytes(mDirectory.Native("trunc")), "0123");
    // Position 6 lies past the new end at 4, so the same call now lengthens the file, and the two
    // added bytes read as zeros. The old "45" must not come back.
    ASSERT_EQ(file.SetFilePointer(6, FilePointerMoveMethod::kBegin), kSuccess);
    ASSERT_EQ(file.SetEndOfFile(), kSuccess);
    EXPECT_EQ(ReadBytes(mDirectory.Native("trunc")), std::string("0123\0\0", 6));
}

TEST_F(FileTest, SystemFailuresBecomeResults) {
    // A FIFO opens but cannot seek, sync or be cut.
    ASSERT_EQ(::mkfifo(mDirectory.Native("fifo").c_str(), 0644), 0);
    File fifo;
    // On Linux a FIFO opened for both reading and writing opens without another process, since
    // this descriptor serves as both ends.
    ASSERT_EQ(CreateIn(fifo, "fifo", kReadWrite, FileCreateDispositionFlags::kOpenExisting), kSuccess);
    EXPECT_EQ(fifo.SetFilePointer(1, FilePointerMoveMethod::kBegin), kBareFailure);
    // A failed GetFilePointer on an open file sets the position to -1. On a File that is not open
    // it leaves the variable alone, as ClosedFileCallsReportAndFail checks.
    SInt64 position = 5;
    EXPECT_EQ(fifo.GetFilePointer(position), kBareFailure);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(fifo.SetEndOfFile(), kBareFailure);
    EXPECT_EQ(fifo.Flush(), kBareFailure);

    // A full device: the write's errno comes back as its Result.
    File full;
    // Every write to /dev/full fails with ENOSPC. Where the device cannot be opened, this part is
    // left out and the test goes on.
    if (ResultSucceeded(full.Create(ToString("/dev/full"), FileAccessFlags::kWrite, FileShareModeFlags::kShareAll,
                                    FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false))) {
        UInt32 written = 99;
        EXPECT_EQ(full.Write("x", 1, written), eDiskFull);
        EXPECT_EQ(written, 99u);
    }

    // A size limit (SIGXFSZ ignored, in a child) is a full disk too: eDiskFull,
    // with the system's reason kept.
    const int limited = childprocess::RunInChild([&] {
        ::alarm(20);
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit and the ignored signal last as long as the process, hence the child. Unless
        // ignored, SIGXFSZ would end the process before the write could return an error, and the
        // alarm ends a child that hangs.
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        File file;
        if (CreateIn(file, "limited", FileAccessFlags::kWrite, FileCreateDispositionFlags::kCreateAlways) != kSuccess)
            return 91;
        const std::string block(8192, 'x');
        UInt32 written = 0;
        // The 8192 bytes cross the limit, so the system stores the 4096 that fit. Write reports
        // such a short write as success, so a caller has to compare the count with what it asked
        // for.
        if (file.Write(block.data(), 8192, written) != kSuccess || written != 4096) return 92;
        written = 99;
        ClearLastSystemError();
        // The position is now exactly at the limit, so not even one byte fits. This is the write
        // that fails, and it leaves the count at 99.
        if (file.Write(block.data(), 1, written) != eDiskFull) return 93;
        if (written != 99) return 94;
        if (GetLastSystemErrorText() != "file too large") return 95;
        return 0;
    });
    EXPECT_EQ(limited, 0) << "9x: 0 limit, 1 create, 2 first write, 3 result, 4 count, 5 reason";
    // Every error that means "no room" maps to eDiskFull in the one mapping.
    for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Platform::ToResult(Platform::SystemError::FromCode(code)), eDiskFull);
    }
    ClearLastSystemError();

    // No permission to open: eAccessDenied (root may open anything).
    ASSERT_TRUE(WriteBytes(mDirectory.Native("locked"), "x"));
    ASSERT_EQ(::chmod(mDirectory.Native("locked").c_str(), 0), 0);
    if (::geteuid() != 0) {
        File locked;
        EXPECT_EQ(CreateIn(locked, "locked", FileAccessFlags::kRead, FileCreateDispositionFlags::kOpenExisting),
                  eAccessDenied);
    }
    EXPECT_TRUE(mDisplays.Texts().empty()) << "failures of an open file are results, not reports";
}

// A FIFO opens without waiting for the other end. For reading it is open at
// once and then reads what a writer sends, or its end when there is none; for
// writing without a reader the open fails at once; with a reader it writes.
TEST_F(FileTest, AFIFOOpensWithoutWaitingForItsPeer) {
    const std::string fifo = mDirectory.Native("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    File reading;
    // Starts as a failure so that the success checked below can only come from the call inside the
    // lambda.
    Result opened = kBareFailure;
    ASSERT_TRUE(ReturnsWithoutThePeer(fifo, [&] { opened = File::Open(ToString(fifo), FileAccessFlags::kRead, reading); }));
    ASSERT_EQ(opened, kSuccess);
    char bytes[8] = {};
    UInt32 got = 99;
    EXPECT_EQ(reading.Read(bytes, sizeof bytes, got), kSuccess);
    EXPECT_EQ(got, 0u) << "no writer: the end at once";
    // The test's own ends are opened with O_NONBLOCK so that they cannot hang it either. A
    // nonblocking open for writing succeeds only while a reader exists, which here is the File
    // above.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    // The bytes already wait in the FIFO, so the read returns the three that are there and does
    // not wait to fill all eight.
    EXPECT_EQ(reading.Read(bytes, sizeof bytes, got), kSuccess);
    EXPECT_EQ(std::string(bytes, got), "abc");
    ::close(writer);
    // This reader has to be gone before the open for writing below, which expects to find none.
    reading.Close();

    // A whole-file read (resource, menu and table files) refuses a FIFO at once.
    StdString whole = "x";
    // Starts as success, the opposite of what is expected, so the check fails if the call never
    // sets it. The "x" in whole shows in the same way that a refused read leaves the caller's
    // string alone.
    Result read = kSuccess;
    ASSERT_TRUE(ReturnsWithoutThePeer(fifo, [&] { read = File::ReadWholeFile(ToString(fifo), whole, 1 << 20); }));
    EXPECT_FALSE(ResultSucceeded(read));
    EXPECT_EQ(whole, "x");

    File writing;
    ASSERT_TRUE(ReturnsWithoutThePeer(fifo, [&] { opened = CreateIn(writing, "fifo", FileAccessFlags::kWrite, FileCreateDispositionFlags::kOpenExisting); }));
    EXPECT_EQ(opened, eUnknown) << "no reader";
    EXPECT_FALSE(writing.IsOpen());
    // The order is what counts: once this read end exists, the same CreateIn call that failed a
    // moment ago succeeds.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(CreateIn(writing, "fifo", FileAccessFlags::kWrite, FileCreateDispositionFlags::kOpenExisting), kSuccess);
    UInt32 written = 0;
    EXPECT_EQ(writing.Write("xyz", 3, written), kSuccess);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 3);
    writing.Close();
    ::close(reader);
    EXPECT_TRUE(mDisplays.Texts().empty());
}

TEST_F(FileTest, ClosedFileCallsReportAndFail) {
    File file;
    // These starting values are compared again after the loop; a call on a File that is not open
    // must not write to its output arguments.
    FileTime time = 123;
    SInt64 position = 5;
    UInt32 count = 7;
    char buffer[4];
    // One table serves calls with different return types. SizeOnDisk and GetFileSystemType return
    // values instead of a Result, so they are cast and expected to give 0, while the others give
    // eFileNotFound.
    struct Case {
        const char* name;
        std::function<Result()> call;
        Result expected;
    };
    const std::vector<Case> cases = {
        {"SetFilePointer", [&] { return file.SetFilePointer(0, FilePointerMoveMethod::kBegin); }, eFileNotFound},
        {"GetFilePointer", [&] { return file.GetFilePointer(position); }, eFileNotFound},
        {"Write", [&] { return file.Write("x", 1, count); }, eFileNotFound},
        {"Flush", [&] { return file.Flush(); }, eFileNotFound},
        {"SetEndOfFile", [&] { return file.SetEndOfFile(); }, eFileNotFound},
        {"SizeOnDisk", [&] { return static_cast<Result>(file.SizeOnDisk()); }, 0},
        {"GetFileSystemType", [&] { return static_cast<Result>(file.GetFileSystemType()); }, 0},
        {"GetLastModificationTime", [&] { return file.GetLastModificationTime(time); }, eFileNotFound},
        {"GetCreationTime", [&] { return file.GetCreationTime(time); }, eFileNotFound},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared for each call, so the single text expected below belongs to this call and names
        // it.
        mDisplays.Clear();
        EXPECT_EQ(test.call(), test.expected);
        const std::vector<std::string> texts = mDisplays.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(std::string(test.name) +
                                " called on a File that isn't open. Please report this error."),
                  std::string::npos)
            << texts[0];
    }
    EXPECT_EQ(position, 5);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(time, 123u);

    // Read checks nothing first: the system read fails.
    mDisplays.Clear();
    // Read differs from the calls in the table: it fails without displaying anything, and the
    // count keeps its 7.
    EXPECT_EQ(file.Read(buffer, sizeof buffer, count), kBareFailure);
    EXPECT_EQ(count, 7u);
    // Closing a File that is not open, even twice, does nothing and reports nothing.
    file.Close();
    file.Close();
    EXPECT_TRUE(mDisplays.Texts().empty());
}

TEST_F(FileTest, DirectoriesOpenOnlyWhenAllowed) {
    ASSERT_EQ(::mkdir(mDirectory.Native("dir").c_str(), 0755), 0);
    File file;
    EXPECT_EQ(file.Create(mDirectory.Path("dir"), FileAccessFlags::kRead, FileShareModeFlags::kShareRead,
                          FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false),
              eUnknown);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(File::Open(mDirectory.Path("dir"), FileAccessFlags::kRead, file), eUnknown);
    // The same object can be used again because both refused opens left it closed. Creating on a
    // File that is still open breaks a contract, which the next test covers.
    EXPECT_EQ(file.Create(mDirectory.Path("dir"), FileAccessFlags::kRead, FileShareModeFlags::kShareRead,
                          FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, true),
              kSuccess);
    EXPECT_TRUE(file.IsOpen());
}

TEST_F(FileTest, CreatingAnOpenFileBreaksTheContractAndLosesNoDescriptor) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("a"), "first"));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("b"), "second"));
    File file;
    ASSERT_EQ(File::Open(mDirectory.Path("a"), FileAccessFlags::kRead, file), kSuccess);

    {
        // While this manager is installed, the broken contract throws. Both objects end with the
        // block, so the second Open below meets a raise that returns.
        NuvaErrorManager manager;
        const debugcapture::ScErrorManager installed(manager);
        try {
            (void)File::Open(mDirectory.Path("b"), FileAccessFlags::kRead, file);
            ADD_FAILURE() << "no exception";
        } catch (const NuvaException& exception) {
            EXPECT_EQ(exception.ID(), 25);
            EXPECT_EQ(exception.Package(), 105u);
        }
        ASSERT_EQ(mDisplays.Texts().size(), 1u);
        // The displayed text contains the condition that failed, so rewording that condition in
        // File means changing this string.
        EXPECT_NE(mDisplays.Texts()[0].find("!IsOpen()"), std::string::npos);
    }

    // When the raise returns, the call goes on: the old descriptor is closed,
    // not leaked, and the File now reads the new file.
    const int before = CountOpenDescriptors();
    // The count before was taken while the File still held "a". Opening "b" adds one descriptor,
    // so an equal count afterwards means the old one was closed.
    ASSERT_EQ(File::Open(mDirectory.Path("b"), FileAccessFlags::kRead, file), kSuccess);
    EXPECT_EQ(CountOpenDescriptors(), before);
    char buffer[16] = {};
    UInt32 got = 0;
    ASSERT_EQ(file.Read(buffer, sizeof buffer, got), kSuccess);
    EXPECT_EQ(std::string(buffer, got), "second");
}

TEST_F(FileTest, NamesThatAreNotUTF8) {
    // "caf\xE9.txt" in Latin-1 bytes: not UTF-8.
    String path = mDirectory.Path("caf");
    // The byte is appended on its own, not through ToString, so that it reaches the file system
    // exactly as 0xE9.
    path.push_back(RawByte(0xE9));
    path += ToString(".txt");
    File file;
    ASSERT_EQ(file.Create(path, FileAccessFlags::kWrite, FileShareModeFlags::kShareRead,
                          FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false),
              kSuccess);
    UInt32 written = 0;
    ASSERT_EQ(file.Write("latin", 5, written), kSuccess);
    file.Close();
    // The hex escape ends at the dot because a dot is not a hex digit. A name that went on with a
    // letter from a to f would be read as part of the escape.
    EXPECT_EQ(ReadBytes(mDirectory.Native("caf\xE9.txt")), "latin") << "the raw bytes name the file";

    ASSERT_EQ(File::Open(path, FileAccessFlags::kRead, file), kSuccess);
    EXPECT_EQ(file.SizeOnDisk(), 5u);
}

TEST_F(FileTest, APathWithAnEmbeddedZeroNamesNothing) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("cut"), "x"));
    String path = mDirectory.Path("cut");
    // System calls take a path only up to its first zero, so passing this one through unchecked
    // would reach the existing file "cut".
    path.push_back(0);
    path += ToString("tail");
    // kOpenExisting would open the wrong file, and kCreateAlways would also empty it. The final
    // check that "cut" still holds "x" covers the second case.
    for (int disposition : {FileCreateDispositionFlags::kOpenExisting, FileCreateDispositionFlags::kCreateAlways}) {
        File file;
        EXPECT_FALSE(ResultSucceeded(file.Create(path, kReadWrite, FileShareModeFlags::kShareRead,
                                                 static_cast<FileCreateDispositionFlags::Type>(disposition),
                                                 FileAttributesFlags::kNormal, false)));
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadBytes(mDirectory.Native("cut")), "x") << "the file at the cut-off name is untouched";
}

TEST_F(FileTest, FileSystemTypeOfALocalFileAndItsTraceLine) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("fs"), "x"));
    File file;
    ASSERT_EQ(File::Open(mDirectory.Path("fs"), FileAccessFlags::kRead, file), kSuccess);

    ScCaptureTrace trace;
    // The trace is on for just one call. It is switched off before the second call, and the single
    // line expected below proves that the switch works both ways.
    nuvacore::debug::SetTraceCategory("Tesk.File", 1);
    const FileSystemType::Type type = file.GetFileSystemType();
    nuvacore::debug::SetTraceCategory("Tesk.File", 0);
    // This holds only while the temporary directory is on a local file system; on a network one
    // the type would differ.
    EXPECT_EQ(type, FileSystemType::kOther);
    (void)file.GetFileSystemType();  // the switch is off again: no line

    const std::vector<std::string> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line starts with the calling thread's ID, so the prefix is built at run time. The rfind
    // with position 0 tests whether the line begins with it.
    const std::string prefix = "<" + std::to_string(nuvacore::threads::GetCurrentThreadID()) +
                               "> <Tesk.File> <1> GetFileSystemType(): filesystem type is (";
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    // The number and name in the line depend on the file system under the temporary directory, so
    // only the fixed part between them is checked.
    EXPECT_NE(lines[0].find(", 0) "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
}

// The statfs numbers of the network file systems, fed to the step that maps
// what a file system says of itself (the number fstatfs gives) to a type.
TEST(FileSystemTypeMapping, EachNetworkFileSystemNumberHasItsTypeAndTracedName) {
    // Some numbers share a type: three give kSMB. Numbers that are recognised but are not network
    // mounts, and the unknown 0x12345678, give kOther and differ only in the traced name.
    const struct Case {
        UInt64 number;
        FileSystemType::Type type;
        const char* name;
    } cases[] = {
        {0x6969, FileSystemType::kNFS, "nfs"},         {0x517B, FileSystemType::kSMB, "smbfs"},
        {0xFF534D42, FileSystemType::kSMB, "smbfs"},   {0xFE534D42, FileSystemType::kSMB, "smbfs"},
        {0xEF53, FileSystemType::kOther, "ext4"},      {0x01021994, FileSystemType::kOther, "tmpfs"},
        {0x6E667364, FileSystemType::kOther, "nfsd"},  {0x12345678, FileSystemType::kOther, "unknown"},
    };
    ScCaptureTrace trace;
    nuvacore::debug::SetTraceCategory("Tesk.File", 1);
    for (const Case& c : cases) {
        Platform::FileSystemInfo info;
        info.mTypeNumber = c.number;
        EXPECT_EQ(FileSystemTypeOf(info), c.type) << c.name;
    }
    nuvacore::debug::SetTraceCategory("Tesk.File", 0);
    const std::vector<std::string> lines = trace.Lines();
    // Lines and cases are matched by index below, so every mapping call has to trace exactly one
    // line, in table order.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The number is traced in decimal, so 0x6969 must appear as "filesystem type is (26985, 0)
        // nfs" and a line end.
        const std::string ending =
            "filesystem type is (" + std::to_string(cases[index].number) + ", 0) " + cases[index].name + "\n";
        EXPECT_GE(lines[index].size(), ending.size());
        EXPECT_EQ(lines[index].substr(lines[index].size() - ending.size()), ending) << lines[index];
    }
}

TEST_F(FileTest, NoCacheSettingDropsTheCachedPages) {
    const std::string data = PatternBytes(1 << 20);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("pages"), data));

    // How many pages of the file are resident.
    const auto residentPages = [&]() {
        const int descriptor = ::open(mDirectory.Native("pages").c_str(), O_RDONLY | O_CLOEXEC);
        // Mapping the file does not read it; the map exists only so that mincore can be asked
        // about it. It stays valid after the descriptor is closed.
        void* map = ::mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, descriptor, 0);
        ::close(descriptor);
        if (map == MAP_FAILED) return -1;
        // One byte per 4096-byte page, rounded up: 1048576 bytes need 256 entries.
        std::vector<unsigned char> pages((data.size() + 4095) / 4096);
        int resident = 0;
        // Only the lowest bit says whether the page is resident, hence the mask. If mincore fails
        // the count stays 0, and the check after the first read then skips the test.
        if (::mincore(map, data.size(), pages.data()) == 0)
            for (unsigned char page : pages) resident += page & 1;
        ::munmap(map, data.size());
        return resident;
    };
    // Pages not yet written to disk cannot be dropped from the cache, so the data is synced first.
    // The read after it brings the pages into memory, so there is something to drop.
    const int descriptor = ::open(mDirectory.Native("pages").c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(descriptor);
    ::close(descriptor);
    (void)ReadBytes(mDirectory.Native("pages"));
    if (residentPages() <= 0) GTEST_SKIP() << "page residency cannot be observed here";

    nuvacore::debug::DebugDatabase& settings = nuvacore::debug::DebugDatabase::Instance();
    // The control case: a plain open must leave pages resident, or their absence later would say
    // nothing about the settings.
    File plain;
    ASSERT_EQ(File::Open(mDirectory.Path("pages"), FileAccessFlags::kRead, plain), kSuccess);
    EXPECT_GT(residentPages(), 0) << "without the setting the pages stay";
    plain.Close();

    // The settings are shared through one instance, so they are removed right after the Open and
    // before any ASSERT can leave the test.
    settings.SetEntry("Tesk.NoCache", "true");
    settings.SetEntry("Tesk.DisableReadAhead", "true");
    File file;
    const Result result = File::Open(mDirectory.Path("pages"), FileAccessFlags::kRead, file);
    settings.RemoveEntry("Tesk.NoCache");
    settings.RemoveEntry("Tesk.DisableReadAhead");
    ASSERT_EQ(result, kSuccess);
    // Measured before anything is read through the File, so an empty cache here is the work of
    // Open itself.
    const int after = residentPages();
    if (after != 0) GTEST_SKIP() << "this file system keeps its pages (" << after << " resident)";
    std::string back(data.size(), '\0');
    UInt32 got = 0;
    ASSERT_EQ(file.Read(&back[0], static_cast<UInt32>(back.size()), got), kSuccess);
    // A read may return less than was asked for, so the comparison covers only the bytes that
    // arrived.
    back.resize(got);
    EXPECT_EQ(back, data.substr(0, got));
}

TEST_F(FileTest, DatesOfTheOpenFileAreThoseOfItsPath) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("dated"), "x"));
    File file;
    ASSERT_EQ(File::Open(mDirectory.Path("dated"), FileAccessFlags::kRead, file), kSuccess);
    // The two start out different, so they cannot compare equal unless the calls set them.
    FileTime fromFile = 0, fromPath = 1;
    ASSERT_EQ(file.GetLastModificationTime(fromFile), kSuccess);
    ASSERT_EQ(File::GetLastModificationTime(mDirectory.Path("dated"), fromPath), kSuccess);
    EXPECT_EQ(fromFile, fromPath);
    struct stat status;
    ASSERT_EQ(::stat(mDirectory.Native("dated").c_str(), &status), 0);
    // A FileTime is st_mtime less a fixed 978307200, in whole seconds: an st_mtime of 978307205
    // would give 5.
    EXPECT_EQ(fromFile, FileTime(status.st_mtime - 978307200));
    // For the creation time only the agreement of the two routes is checked, by open file and by
    // path; the value is not compared with stat.
    ASSERT_EQ(file.GetCreationTime(fromFile), kSuccess);
    ASSERT_EQ(File::GetCreationTime(mDirectory.Path("dated"), fromPath), kSuccess);
    EXPECT_EQ(fromFile, fromPath);
}
