// The one error type of the platform contract: a platform operation answers
// success or the system's own error number, and ToResult maps it to a Result.
#pragma once

#include <string>
#include <utility>

#include "TeskResult.h"

namespace Tesk { namespace Platform {

// What portable code may ask of a failure without naming a system's numbers.
enum class ErrorKind {
    kNotFound,         // nothing at the path
    kAlreadyExists,    // something already has the name
    kNotADirectory,    // a part of the path is not a directory
    kIsADirectory,     // a directory where a file was asked for
    kNotEmpty,         // a directory that still holds items
    kAccessDenied,     // the permissions forbid it
    kCancelled,        // the operation was cancelled
    kNoMemory,         // memory ran out
    kNoSpace,          // the volume (or a size limit) is full
    kCrossDevice,      // the two paths are on different volumes
    kInterrupted,      // a signal interrupted the call
    kTooManyOpenFiles, // the descriptor limit was reached
    kUnsupported       // the system or the file system cannot do it
};

// Success (the default), or one system error number.
class [[nodiscard]] SystemError {
public:
    constexpr SystemError() = default;
    static constexpr SystemError FromCode(int inCode) { return SystemError(inCode); }
    // The error of inKind in this system's numbers.
    static SystemError Of(ErrorKind inKind);
    // The calling thread's errno, as the last failed system call left it.
    static SystemError FromErrno();

    constexpr bool Failed() const { return mCode != 0; }
    constexpr bool Succeeded() const { return mCode == 0; }
    constexpr int Code() const { return mCode; }
    bool Is(ErrorKind inKind) const;
    // The system's own words for it ("no such file or directory"); empty on success.
    std::string Describe() const;

    friend constexpr bool operator==(SystemError inA, SystemError inB) { return inA.mCode == inB.mCode; }
    friend constexpr bool operator!=(SystemError inA, SystemError inB) { return inA.mCode != inB.mCode; }

private:
    constexpr explicit SystemError(int inCode) : mCode(inCode) {}
    int mCode = 0;
};

// A value or the error that kept it from being made.
template <class T>
struct [[nodiscard]] Answer {
    T mValue{};
    SystemError mError;

    bool Failed() const { return mError.Failed(); }
};

template <class T>
Answer<T> Success(T inValue) { return Answer<T>{std::move(inValue), SystemError()}; }

// The Result for inError, and nothing else: eDiskFull for every kNoSpace
// error (a full volume, a size limit, a quota), otherwise through
// Mac::SystemErrorToTeskResult; kSuccess for success.
[[nodiscard]] Result ResultOf(SystemError inError);
// Records a failure inError as the calling thread's last system error (see
// TeskResult.h), on the item inNativePath (in the system's bytes; empty when
// it has none), unless the operation already recorded this failure on an item
// of its own (RecordFailure) since its last Result. Nothing for success.
void Record(SystemError inError, const std::string& inNativePath);
// Record, then ResultOf: what an operation that fails on inNativePath answers.
[[nodiscard]] Result ToResult(SystemError inError, const std::string& inNativePath);
[[nodiscard]] Result ToResult(SystemError inError);
// Records inError (when a failure) and the item it happened on, in the
// system's bytes, as the calling thread's last system error; the Result that
// ToResult makes of the same error next keeps that item.
void RecordFailure(SystemError inError, const std::string& inNativePath);
// Records a failure that no system call gave, in the library's own words
// (inText, lower case, no full stop), on the item inNativePath.
void RecordReason(const std::string& inText, const std::string& inNativePath);

}} // namespace Tesk::Platform
