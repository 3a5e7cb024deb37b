// Lists a directory and prints the first line of its notes.txt.
#include <iostream>
#include <string>
#include <vector>

#include "TeskDirectory.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "TeskStringConversions.h"

// Without an argument the current directory is used, and no notes.txt there, or none that opens,
// ends the run with status 1.
int main(int argc, char** argv) {
    const Tesk::String directory = Tesk::MakeString(argc > 1 ? argv[1] : ".");
    const Tesk::String notes = Tesk::PathUtils::CombinePaths(directory, Tesk::MakeString("notes.txt"));

    std::vector<Tesk::String> paths;
    Tesk::Directory(directory).GetContainedPaths(paths, /*inRecursive=*/false);
    for (const Tesk::String& path : paths) std::cout << Tesk::MakeStdString(path) << '\n';

    Tesk::File file;
    const Tesk::Result opened = Tesk::File::Open(notes, Tesk::FileAccessFlags::kRead, file);
    if (!Tesk::ResultSucceeded(opened)) {
        std::cerr << "cannot open " << Tesk::MakeStdString(notes) << ": " << Tesk::GetLastSystemErrorText() << '\n';
        return 1;
    }
    char buffer[256];
    Tesk::UInt32 bytesRead = 0;
    if (!Tesk::ResultSucceeded(file.Read(buffer, sizeof(buffer), bytesRead))) return 1;
    // Read leaves no terminating zero, so the text is built from the count it reported; an empty
    // file gives an empty text.
    const std::string text(buffer, bytesRead);
    // Without a newline find answers npos and substr takes the whole text, so a longer first line
    // is cut at 256 bytes.
    std::cout << "notes: " << text.substr(0, text.find('\n')) << '\n';
    return 0;
}
