// Helpers of the file tests: a temporary directory, raw file bytes, paths as
// Strings (also names that are not UTF-8), and capture of reports and trace.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>

#include "nuvacore/debug/Debug.h"
#include "nuvacore/debug/Trace.h"
#include "TeskTypes.h"

namespace FileTestSupport {

// A String from UTF-8 text; each byte 0x80..0xFF that is given through
// RawByte travels as U+DC00 + byte, the way names that are not UTF-8 do.
inline Tesk::String ToString(const std::string& inAscii) {
    Tesk::String result;
    for (unsigned char byte : inAscii) result.push_back(static_cast<Tesk::StringChar>(byte));
    return result;
}
inline Tesk::StringChar RawByte(unsigned char inByte) { return static_cast<Tesk::StringChar>(0xDC00 + inByte); }

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class ScTemporaryDirectory {
public:
    ScTemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tesk-file-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) mPath = buffer.data();
    }
    ~ScTemporaryDirectory() {
        boost::system::error_code error;
        if (!mPath.empty()) boost::filesystem::remove_all(mPath, error);
    }
    ScTemporaryDirectory(const ScTemporaryDirectory&) = delete;
    ScTemporaryDirectory& operator=(const ScTemporaryDirectory&) = delete;

    bool IsValid() const { return !mPath.empty(); }
    // The native path of inName inside the directory (ASCII names only).
    std::string Native(const std::string& inName) const { return mPath + "/" + inName; }
    // The same as a String.
    Tesk::String Path(const std::string& inName) const { return ToString(Native(inName)); }

private:
    std::string mPath;
};

inline bool WriteBytes(const std::string& inNativePath, const std::string& inBytes) {
    const int descriptor = ::open(inNativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    std::size_t done = 0;
    while (done < inBytes.size()) {
        const ssize_t written = ::write(descriptor, inBytes.data() + done, inBytes.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    ::close(descriptor);
    return done == inBytes.size();
}

inline std::string ReadBytes(const std::string& inNativePath) {
    std::string bytes;
    const int descriptor = ::open(inNativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return bytes;
}

inline bool Exists(const std::string& inNativePath) {
    struct stat status;
    return ::lstat(inNativePath.c_str(), &status) == 0;
}

// inLength bytes that differ from block to block and within a block:
// byte i is a function of i, so a byte from the wrong offset shows.
inline std::string PatternBytes(std::size_t inLength) {
    std::string bytes(inLength, '\0');
    for (std::size_t index = 0; index < inLength; ++index)
        bytes[index] = static_cast<char>((index * 7 + index / 65536 * 13 + 1) & 0xFF);
    return bytes;
}

// Collects what reaches the display handler (reports of failed checks) and
// answers "continue", for the scope.
class ScCaptureDisplays {
public:
    ScCaptureDisplays() {
        mPrevious = nuvacore::debug::SetDisplayHandler([this](const std::string& inTitle, const std::string& inText) {
            std::lock_guard<std::mutex> lock(mMutex);
            mTexts.push_back(inTitle + "\n" + inText);
            return static_cast<int>(nuvacore::debug::kDisplayContinue);
        });
    }
    ~ScCaptureDisplays() { nuvacore::debug::SetDisplayHandler(mPrevious); }
    ScCaptureDisplays(const ScCaptureDisplays&) = delete;
    ScCaptureDisplays& operator=(const ScCaptureDisplays&) = delete;

    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mTexts;
    nuvacore::debug::DisplayHandler mPrevious;
};

// Collects trace lines for the scope.
class ScCaptureTrace {
public:
    ScCaptureTrace() {
        mPrevious = nuvacore::debug::SetTraceSink([this](const std::string& inLine) {
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.push_back(inLine);
        });
    }
    ~ScCaptureTrace() { nuvacore::debug::SetTraceSink(mPrevious); }
    ScCaptureTrace(const ScCaptureTrace&) = delete;
    ScCaptureTrace& operator=(const ScCaptureTrace&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
    nuvacore::debug::TraceSink mPrevious;
};

} // namespace FileTestSupport
