// Builds a resource file from a manifest at build time: FixtureRc MANIFEST OUT.
#include <fstream>
#include <iostream>
#include <sstream>

#include "TeskPathUtils.h"
#include "TeskResourceFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: FixtureRc MANIFEST OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream manifest;
    manifest << in.rdbuf();
    // Catches a failed open. The copy above works on the stream buffer and leaves the state of in
    // alone, and an empty manifest sets the fail bit of the stringstream instead, so it passes
    // here.
    if (!in) {
        std::cerr << "FixtureRc: cannot read " << argv[1] << '\n';
        return 1;
    }
    const Tesk::String manifestPath = Tesk::PathUtils::MakePathFromNative(argv[1]);
    Tesk::ResourceFile file;
    std::string problem;
    // The file is written only after the manifest was added; an empty problem is then reported as
    // a failed write.
    if (!Tesk::ResultSucceeded(
            file.AddFromManifest(manifest.str(), Tesk::PathUtils::GetFullDirectoryPart(manifestPath), problem)) ||
        !Tesk::ResultSucceeded(file.WriteFile(Tesk::PathUtils::MakePathFromNative(argv[2])))) {
        std::cerr << "FixtureRc: " << argv[1] << ": " << (problem.empty() ? "cannot write the file" : problem) << '\n';
        return 1;
    }
    return 0;
}
