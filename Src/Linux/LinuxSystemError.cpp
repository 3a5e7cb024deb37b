// The platform error type on Linux: errno values and their words.
#include "Platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace Tesk { namespace Platform {

// Holds a platform error as an errno number and translates between it and ErrorKind. Of picks one
// representative number through CodeOf, while Is may accept several numbers for one kind, so EPERM
// counts as kAccessDenied though Of gives EACCES. Code 0 stands for no error and is described by
// an empty text.
static_assert(ENOENT == 2 && EACCES == 13 && EBUSY == 16 && EEXIST == 17 && ENOSPC == 28,
              "Mac::SystemErrorToTeskResult maps these numbers");

namespace {

int CodeOf(ErrorKind inKind) {
    switch (inKind) {
    case ErrorKind::kNotFound: return ENOENT;
    case ErrorKind::kAlreadyExists: return EEXIST;
    case ErrorKind::kNotADirectory: return ENOTDIR;
    case ErrorKind::kIsADirectory: return EISDIR;
    case ErrorKind::kNotEmpty: return ENOTEMPTY;
    case ErrorKind::kAccessDenied: return EACCES;
    case ErrorKind::kCancelled: return ECANCELED;
    case ErrorKind::kNoMemory: return ENOMEM;
    case ErrorKind::kNoSpace: return ENOSPC;
    case ErrorKind::kCrossDevice: return EXDEV;
    case ErrorKind::kInterrupted: return EINTR;
    case ErrorKind::kTooManyOpenFiles: return EMFILE;
    case ErrorKind::kUnsupported: return EOPNOTSUPP;
    }
    return EIO;
}

} // namespace

SystemError SystemError::Of(ErrorKind inKind) { return SystemError(CodeOf(inKind)); }

// Called after a failure, so an errno of 0 becomes EIO; otherwise the failure would pass for
// success.
SystemError SystemError::FromErrno() { return SystemError(errno != 0 ? errno : EIO); }

bool SystemError::Is(ErrorKind inKind) const {
    switch (inKind) {
    // POSIX lets rmdir answer either number for a full directory, so EEXIST matches both this kind
    // and kAlreadyExists.
    case ErrorKind::kNotEmpty: return mCode == ENOTEMPTY || mCode == EEXIST;
    case ErrorKind::kAccessDenied: return mCode == EACCES || mCode == EPERM;
    case ErrorKind::kNoSpace: return mCode == ENOSPC || mCode == EFBIG || mCode == EDQUOT;
    case ErrorKind::kTooManyOpenFiles: return mCode == EMFILE || mCode == ENFILE;
    case ErrorKind::kUnsupported: return mCode == EOPNOTSUPP || mCode == ENOTSUP || mCode == ENOSYS;
    default: return mCode == CodeOf(inKind);
    }
}

std::string SystemError::Describe() const {
    if (mCode == 0) return std::string();
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    std::string text = strerror_r(mCode, buffer, sizeof buffer);
    // Lowers a lone capital so the text fits inside a sentence: "No such file" becomes "no such
    // file", while a text starting with two capitals stays.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}} // namespace Tesk::Platform
