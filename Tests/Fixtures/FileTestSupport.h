// Helpers of the file tests: a temporary directory, raw file bytes, paths as
// Strings (also names that are not UTF-8), and capture of reports and trace.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/ScratchDirectory.h"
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
    ScTemporaryDirectory() : mPath(scratch::MakeTemporaryDirectory(nullptr, "tesk-file-")) {}
    ~ScTemporaryDirectory() {
        if (!mPath.empty()) scratch::RemoveAll(mPath);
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

// The whole file as inBytes; false when it cannot be written.
inline bool WriteBytes(const std::string& inNativePath, const std::string& inBytes) {
    return scratch::TryWriteFile(inNativePath, inBytes);
}
// The bytes of the file; empty when it cannot be read.
inline std::string ReadBytes(const std::string& inNativePath) { return scratch::ReadFile(inNativePath); }
using scratch::Exists;

// inLength bytes that differ from block to block and within a block:
// byte i is a function of i, so a byte from the wrong offset shows.
inline std::string PatternBytes(std::size_t inLength) {
    std::string bytes(inLength, '\0');
    for (std::size_t index = 0; index < inLength; ++index)
        bytes[index] = static_cast<char>((index * 7 + index / 65536 * 13 + 1) & 0xFF);
    return bytes;
}

// Collects what reaches the display handler (reports of failed checks) and
// answers "continue", for the scope. Texts() gives each as title, newline, text.
class ScCaptureDisplays {
public:
    std::vector<std::string> Texts() const { return mDisplays.Joined("\n"); }
    void Clear() { mDisplays.Clear(); }

private:
    debugcapture::ScRecordDisplays mDisplays;
};

// Collects trace lines for the scope.
using ScCaptureTrace = debugcapture::ScRecordTrace;

// Runs inCall on a thread and answers whether it returned within inSeconds
// while nobody had the FIFO at inFifo open. A call still waiting then is
// released by opening the FIFO's both ends once (which ends an open waiting
// for a reader or a writer), so a test of a call that would hang ends itself.
inline bool ReturnsWithoutThePeer(const std::string& inFifo, const std::function<void()>& inCall,
                                  int inSeconds = 10) {
    std::packaged_task<void()> task(inCall);
    std::future<void> done = task.get_future();
    std::thread caller(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(inSeconds)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int reader = ::open(inFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(inFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
    caller.join();
    return returned;
}

} // namespace FileTestSupport
