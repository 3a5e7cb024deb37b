/*
 * Tests the Result codes, their conversion from system error numbers and the record of the last
 * failure. One table of error numbers and expected codes drives both conversion functions, so they
 * cannot drift apart unnoticed. The code tests pin the numeric values, the sign rule for success
 * and the lookup of names and meanings. The last test is one ordered sequence on a per-thread
 * record: each step relies on what the steps before it left there.
 */
#include "TeskResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "Platform/SystemError.h"

using namespace Tesk;

namespace {

// The number is a long so that rows can lie outside the range of int, which only the conversion
// that takes the wide value can be given.
struct SystemErrorCase {
    long systemError;
    Result result;
};

// Every row of the operating-system table, plus values it does not list.
const SystemErrorCase kSystemErrors[] = {
    {0, kSuccess},
    {2, eFileNotFound},
    {13, eAccessDenied},
    {16, eFileLocked},
    {17, eFileAlreadyExists},
    {28, eDiskFull},
    {-33, eDiskFull},
    {-34, eDiskFull},
    {-37, ePathNotFound},
    {-43, eFileNotFound},
    {-45, eFileLocked},
    {-46, eFileLocked},
    {-48, eFileAlreadyExists},
    {-54, eAccessDenied},
    {-120, ePathNotFound},
    {-1421, eFileAlreadyExists},
    // not listed
    {5, eUnknown},     // EIO
    {-36, eUnknown},   // file-manager input/output error
    {1, eUnknown},     // EPERM is not EACCES
    {20, eUnknown},    // ENOTDIR
    {21, eUnknown},    // EISDIR
    {-1, eUnknown},
    {-35, eUnknown},
    {-1420, eUnknown},
    {-1422, eUnknown},
    {33, eUnknown},    // the positive twin of -33
    {43, eUnknown},
    {INT_MAX, eUnknown},
    {INT_MIN, eUnknown},
    {LONG_MAX, eUnknown},
    {LONG_MIN, eUnknown},
    {0x100000002L, eUnknown},  // would be ENOENT if cut to 32 bits
};

} // namespace

TEST(Result, SystemErrorsMapThroughTheTable) {
    for (const SystemErrorCase& c : kSystemErrors) {
        EXPECT_EQ(Mac::SystemErrorToTeskResult(c.systemError), c.result) << c.systemError;
    }
}

TEST(Result, ConvertSystemErrorSharesTheTable) {
    for (const SystemErrorCase& c : kSystemErrors) {
        // The cast below would change such a value: 0x100000002 cut to 32 bits is 2, which maps to
        // eFileNotFound and not to the eUnknown of its row.
        if (c.systemError < INT_MIN || c.systemError > INT_MAX) continue;
        EXPECT_EQ(ConvertSystemErrorToTeskResult(static_cast<int>(c.systemError)), c.result) << c.systemError;
    }
    // Failures are not reported as success.
    EXPECT_FALSE(ResultSucceeded(ConvertSystemErrorToTeskResult(ENOENT)));
    EXPECT_FALSE(ResultSucceeded(ConvertSystemErrorToTeskResult(EIO)));
}

TEST(Result, CodesHaveTheirFixedValues) {
    const struct {
        Result code;
        unsigned int value;
    } cases[] = {
        {kSuccess, 0},
        {eUnknown, 0xA00F0001},
        {eDiskFull, 0xA00F0002},
        {eFileNotFound, 0xA00F0003},
        {ePathNotFound, 0xA00F0004},
        {eAccessDenied, 0xA00F0005},
        {eOutOfMemory, 0xA00F0006},
        {eOperationCancelled, 0xA00F0007},
        {eValueNotFound, 0xA00F0008},
        {eFileLocked, 0xA00F0009},
        {eFileAlreadyExists, 0xA00F000A},
        {eInterfaceNotFound, 0xA00A0001},
        {eClassNotFound, 0xA00A0002},
        {kBareFailure, 0x80000000},
        {kNothingAtPath, 0xFFFFFFFF},
    };
    // Compared as unsigned because the failure codes have their top bit set and are negative as a
    // Result: 0xFFFFFFFF is -1.
    for (const auto& c : cases) EXPECT_EQ(static_cast<unsigned int>(c.code), c.value) << std::hex << c.value;
    static_assert(sizeof(Result) == 4 && static_cast<Result>(-1) < 0, "Result is a signed 32-bit integer");
}

TEST(Result, OnlyNonNegativeValuesSucceed) {
    int count = 0;
    const ResultInfo* table = ResultInfoTable(count);
    // The 15 matches the rows of the fixed-value test above; a code added to the table has to be
    // added there too.
    ASSERT_EQ(count, 15);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(ResultSucceeded(table[i].code), table[i].code == kSuccess) << table[i].name;
    }
    // Success depends on the sign alone, so positive values that no table row names succeed as
    // well.
    for (Result positive : {1, 2, 0x7FFFFFFF}) EXPECT_TRUE(ResultSucceeded(positive)) << positive;
    EXPECT_FALSE(ResultSucceeded(INT_MIN));
    static_assert(ResultSucceeded(kSuccess) && !ResultSucceeded(eUnknown), "usable in constant expressions");
}

TEST(Result, TableNamesEveryCodeOnce) {
    int count = 0;
    const ResultInfo* table = ResultInfoTable(count);
    std::set<Result> codes;
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].name);
        // The second member is false when the value was already in the set, so a duplicate code or
        // name fails here.
        EXPECT_TRUE(codes.insert(table[i].code).second);
        EXPECT_TRUE(names.insert(table[i].name).second);
        // Stops the test on a null meaning, since strlen must not be given one.
        ASSERT_NE(table[i].meaning, nullptr);
        EXPECT_GT(std::strlen(table[i].meaning), 0u);
        // Compares addresses: the lookup must return the table's own row, not a copy or an earlier
        // row with the same code.
        EXPECT_EQ(FindResultInfo(table[i].code), &table[i]);
    }
    EXPECT_STREQ(FindResultInfo(eFileNotFound)->name, "eFileNotFound");
    EXPECT_STREQ(FindResultInfo(kSuccess)->meaning, "success");
    // Values right beside named ones: 1 follows kSuccess, -2 precedes kNothingAtPath (-1),
    // 0xA00F0000 and 0xA00F000B enclose the 0xA00F codes, and 0xA00A0003 follows eClassNotFound.
    for (Result unnamed : {1, -2, static_cast<Result>(0xA00F000B), static_cast<Result>(0xA00F0000),
                           static_cast<Result>(0xA00A0003)}) {
        EXPECT_EQ(FindResultInfo(unnamed), nullptr) << unnamed;
    }
}

// A failure that crosses the platform seam leaves its reason for the calling
// thread only; another thread's record stays as it was.
TEST(Result, LastSystemErrorIsPerThreadAndNamesTheReason) {
    ClearLastSystemError();
    EXPECT_EQ(GetLastSystemError(), 0);
    EXPECT_EQ(GetLastSystemErrorText(), "");
    using Tesk::Platform::ErrorKind;
    using Tesk::Platform::SystemError;
    // ToResult converts and also records. This failure has no code of its own and becomes
    // eUnknown, so only the record still tells the reason.
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kNotEmpty)), eUnknown);
    EXPECT_EQ(GetLastSystemError(), ENOTEMPTY);
    EXPECT_EQ(GetLastSystemErrorText(), "directory not empty");
    // The new thread starts at 0 although this one holds ENOTEMPTY. It is joined before the next
    // check, so its own failure has already happened when this thread's record is read again.
    std::thread([] {
        EXPECT_EQ(GetLastSystemError(), 0);
        EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kNotFound)), eFileNotFound);
        EXPECT_EQ(GetLastSystemErrorText(), "no such file or directory");
    }).join();
    EXPECT_EQ(GetLastSystemError(), ENOTEMPTY);
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError()), kSuccess);
    EXPECT_EQ(GetLastSystemError(), ENOTEMPTY) << "a success keeps the last failure, as errno does";
    // The recorded path waits for the conversion of the same failure: the first ToResult keeps it,
    // the second counts as a new failure and clears it.
    Tesk::Platform::RecordFailure(SystemError::Of(ErrorKind::kAccessDenied), "/tmp/t/locked");
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kAccessDenied)), eAccessDenied);
    EXPECT_EQ(GetLastSystemErrorPath(), "/tmp/t/locked") << "the same failure keeps its item";
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kAccessDenied)), eAccessDenied);
    EXPECT_EQ(GetLastSystemErrorPath(), "") << "a later failure with the same number has its own item";
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kAccessDenied), "/tmp/t/other"), eAccessDenied);
    EXPECT_EQ(GetLastSystemErrorPath(), "/tmp/t/other");
    // Where no system call failed, the library's own words.
    Tesk::Platform::RecordReason("a directory needs a parent to be made in", "/tmp/t/x");
    // Number 0 with a text present: after RecordReason, the number alone does not show whether a
    // failure was recorded.
    EXPECT_EQ(GetLastSystemError(), 0);
    EXPECT_EQ(GetLastSystemErrorText(), "a directory needs a parent to be made in");
    EXPECT_EQ(GetLastSystemErrorPath(), "/tmp/t/x");
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kNotFound)), eFileNotFound);
    EXPECT_EQ(GetLastSystemErrorText(), "no such file or directory") << "the words went with their failure";
    EXPECT_EQ(Tesk::Platform::ToResult(SystemError::Of(ErrorKind::kNoSpace)), eDiskFull);
    EXPECT_EQ(GetLastSystemErrorPath(), "");
    ClearLastSystemError();
    EXPECT_EQ(GetLastSystemError(), 0);
    EXPECT_TRUE(SystemError::Of(ErrorKind::kAccessDenied).Is(ErrorKind::kAccessDenied));
    // Kinds are broader than the number table: EPERM counts as access denied here, while the table
    // turns its number 1 into eUnknown.
    EXPECT_TRUE(SystemError::FromCode(EPERM).Is(ErrorKind::kAccessDenied));
    EXPECT_FALSE(SystemError::FromCode(ENOENT).Is(ErrorKind::kAlreadyExists));
}
