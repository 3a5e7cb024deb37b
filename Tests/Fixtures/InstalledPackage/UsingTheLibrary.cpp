// Lists a directory and prints the first line of its notes.txt.
#include <iostream>
#include <string>
#include <vector>

#include "TeskDirectory.h"
#include "TeskFile.h"
#include "TeskFoundation.h"
#include "TeskPathUtils.h"
#include "TeskStringConversions.h"

namespace {

// The result's name and the system's reason, for a message.
std::string Why(Tesk::Result inResult) {
    // Null for a code that has no name; the message then says "failure". An empty reason drops the
    // colon too, leaving the name alone.
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    const std::string reason = Tesk::GetLastSystemErrorText();
    return std::string(info != nullptr ? info->name : "failure") + (reason.empty() ? "" : ": " + reason);
}

// Answers the program's exit status: 0, or 1 once a message has gone to the error stream. A
// directory without notes.txt is still listed before the answer is 1.
int ListAndRead(const Tesk::String& inDirectory) {
    // Listings report a directory that is gone by an exception (TeskDirectory.h).
    std::vector<Tesk::String> paths;
    try {
        Tesk::Directory(inDirectory).GetContainedPaths(paths, /*inRecursive=*/false);
    } catch (const Tesk::Exception& exception) {
        std::cerr << "cannot list " << Tesk::MakeStdString(inDirectory) << ": " << exception.what() << '\n';
        return 1;
    }
    for (const Tesk::String& path : paths) std::cout << Tesk::MakeStdString(path) << '\n';

    // Everything else answers a Result.
    const Tesk::String notes = Tesk::PathUtils::CombinePaths(inDirectory, Tesk::MakeString("notes.txt"));
    Tesk::File file;
    const Tesk::Result opened = Tesk::File::Open(notes, Tesk::FileAccessFlags::kRead, file);
    if (!Tesk::ResultSucceeded(opened)) {
        std::cerr << "cannot open " << Tesk::MakeStdString(notes) << ": " << Why(opened) << '\n';
        return 1;
    }
    char buffer[256];
    Tesk::UInt32 bytesRead = 0;
    // A single read, so at most 256 bytes are seen. Only the first bytesRead bytes are valid and
    // no terminator is added, hence the explicit length below.
    const Tesk::Result read = file.Read(buffer, sizeof(buffer), bytesRead);
    if (!Tesk::ResultSucceeded(read)) {
        std::cerr << "cannot read " << Tesk::MakeStdString(notes) << ": " << Why(read) << '\n';
        return 1;
    }
    const std::string text(buffer, bytesRead);
    // Without a newline find answers npos and substr keeps the whole text; "ab\ncd" prints "ab".
    std::cout << "notes: " << text.substr(0, text.find('\n')) << '\n';
    return 0;
}

} // namespace

// The library is used only between Initialize and Terminate. The work sits in its own function so
// that its File and Strings are destroyed before Terminate runs.
int main(int argc, char** argv) {
    Tesk::Foundation::Initialize();
    const int status = ListAndRead(Tesk::MakeString(argc > 1 ? argv[1] : "."));
    Tesk::Foundation::Terminate();
    return status;
}
