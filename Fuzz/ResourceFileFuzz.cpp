// The resource file reader: any bytes either fail to parse or give entries
// that lie inside the input, never more bytes than the input holds, and that
// the writer turns into an image that reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "TeskResourceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    Tesk::ResourceFile file;
    std::string problem;
    const Tesk::Result result = Tesk::ResourceFile::Parse(inData, inSize, file, problem);
    if (result != Tesk::kSuccess) {
        FUZZ_CHECK(result == Tesk::eUnknown);
        FUZZ_CHECK(!problem.empty());
        FUZZ_CHECK(file.Entries().empty());
        return 0;
    }
    std::size_t total = 0;
    for (const Tesk::ResourceFile::Entry& entry : file.Entries()) {
        FUZZ_CHECK(entry.type != 0);
        FUZZ_CHECK(file.Find(entry.type, entry.number) == &entry);
        total += entry.bytes.size();
    }
    FUZZ_CHECK(total + 16 + 16 * file.Entries().size() <= inSize);

    const std::string image = file.Serialize();
    Tesk::ResourceFile again;
    FUZZ_CHECK(Tesk::ResourceFile::Parse(image.data(), image.size(), again, problem) == Tesk::kSuccess);
    FUZZ_CHECK(again.Entries().size() == file.Entries().size());
    for (std::size_t i = 0; i < file.Entries().size(); ++i) {
        FUZZ_CHECK(again.Entries()[i].type == file.Entries()[i].type);
        FUZZ_CHECK(again.Entries()[i].number == file.Entries()[i].number);
        FUZZ_CHECK(again.Entries()[i].bytes == file.Entries()[i].bytes);
    }
    FUZZ_CHECK(again.Serialize() == image);
    return 0;
}
