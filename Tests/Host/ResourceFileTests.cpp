// Resource files: type codes, the writer and the reader on good and hostile
// images, files on disk and the manifest.
#include "TeskResourceFile.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Fixtures/ScratchDirectory.h"
#include "Fixtures/TextLiterals.h"
#include "TeskModule.h"

namespace {

using Tesk::ResourceFile;
using Tesk::UInt32;
using textliterals::S;
using UInt8 = unsigned char;

// The array reference accepts exactly four characters and the terminating zero. The first lands in
// the top byte: "TEXT" becomes 0x54455854. Going through UInt8 keeps bytes from 0x80 up from being
// sign-extended over the others.
constexpr UInt32 Code(const char (&inText)[5]) {
    return (UInt32(UInt8(inText[0])) << 24) | (UInt32(UInt8(inText[1])) << 16) | (UInt32(UInt8(inText[2])) << 8) |
           UInt32(UInt8(inText[3]));
}

// Other tests rely on this order and these sizes: 5, 2 and 0 bytes of data. The second entry needs
// an explicit length because its data starts with a zero byte.
ResourceFile Sample() {
    ResourceFile file;
    EXPECT_EQ(file.Add(Code("TEXT"), 128, "hello"), Tesk::kSuccess);
    EXPECT_EQ(file.Add(Code("TEXT"), -1, std::string("\0\xff", 2)), Tesk::kSuccess);
    EXPECT_EQ(file.Add(Code("TKdt"), 128, ""), Tesk::kSuccess);
    return file;
}

// Writes the lowest byte first, as the image format stores its numbers; 128 becomes 80 00 00 00.
// The image must already reach four bytes past inAt.
void PutU32(std::string& ioImage, std::size_t inAt, UInt32 inValue) {
    for (int i = 0; i < 4; ++i) ioImage[inAt + i] = static_cast<char>((inValue >> (8 * i)) & 0xFF);
}

Tesk::Result Parse(const std::string& inImage, std::string* outProblem = nullptr) {
    ResourceFile file;
    std::string problem;
    const Tesk::Result result = ResourceFile::Parse(inImage.data(), inImage.size(), file, problem);
    if (outProblem != nullptr) *outProblem = problem;
    return result;
}

TEST(ResourceFileTypes, CodesOfTypeNames) {
    // Names of up to four characters are padded with spaces, so "txt" gives "txt ". Longer ones
    // count only if they are a known table name in capitals. Everything else, including control
    // and non-ASCII characters, gives 0, which stands for no type.
    const struct {
        const char* name;
        UInt32 code;
    } cases[] = {
        {"TEXT", Code("TEXT")}, {"txt", Code("txt ")}, {"a", Code("a   ")},
        {"TESKDIRECTORYTABLE", Code("TKdt")}, {"TESKCOLORTABLE", Code("TKct")}, {"TESKFONTTABLE", Code("TKft")},
        {"TESKBRUSHTABLE", Code("TKbr")}, {"TESKPENTABLE", Code("TKpn")},
        {"", 0}, {"TOOLONG", 0}, {"teskdirectorytable", 0}, {"T\xc3\xa9XT", 0}, {"A\tB", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ResourceFile::TypeCodeFromName(S(c.name)), c.code) << c.name;
    EXPECT_EQ(ResourceFile::TypeCodeFromName(Tesk::kResType_DirectoryTable), Code("TKdt"));
    // The cast chooses the overload for 16-bit text, which a bare nullptr would leave open.
    EXPECT_EQ(ResourceFile::TypeCodeFromName(static_cast<const unsigned short*>(nullptr)), 0u);
    EXPECT_EQ(ResourceFile::TypeCodeText(Code("TKdt")), "TKdt");
    // The top byte 0x01 is not printable and shows as a question mark; 41 42 43 are "ABC".
    EXPECT_EQ(ResourceFile::TypeCodeText(0x01414243), "?ABC");
}

TEST(ResourceFileImage, WritesAndReadsBack) {
    const ResourceFile written = Sample();
    const std::string image = written.Serialize();
    // A header of 16 bytes, three index entries of 16 and 7 bytes of data: 71 in all.
    EXPECT_EQ(image.size(), 16u + 3 * 16 + 5 + 2);
    EXPECT_EQ(image.substr(0, 4), "TKRS");
    ResourceFile read;
    std::string problem;
    ASSERT_EQ(ResourceFile::Parse(image.data(), image.size(), read, problem), Tesk::kSuccess) << problem;
    ASSERT_EQ(read.Entries().size(), 3u);
    ASSERT_NE(read.Find(Code("TEXT"), 128), nullptr);
    EXPECT_EQ(read.Find(Code("TEXT"), 128)->bytes, "hello");
    EXPECT_EQ(read.Find(Code("TEXT"), -1)->bytes, std::string("\0\xff", 2));
    EXPECT_EQ(read.Find(Code("TKdt"), 128)->bytes, "");
    EXPECT_EQ(read.Find(Code("TEXT"), 129), nullptr);
    // Writing the parsed file again must give the same bytes, so order and layout survive the
    // round trip.
    EXPECT_EQ(read.Serialize(), image);

    ResourceFile twice = Sample();
    EXPECT_EQ(twice.Add(Code("TEXT"), 128, "again"), Tesk::eFileAlreadyExists);
    // Type 0 is what an unknown name yields, so Add refuses it.
    EXPECT_EQ(twice.Add(0, 1, "no type"), Tesk::eUnknown);

    // A header with no entries is a valid image.
    ResourceFile empty;
    EXPECT_EQ(Parse(empty.Serialize()), Tesk::kSuccess);
}

TEST(ResourceFileImage, RejectsHostileImages) {
    // The offsets below follow this layout: magic at 0, version at 4, reserved at 6, count at 8,
    // total size at 12. Entries start at 16, 32 and 48, each with type at +0, number at +4,
    // reserved at +6, data offset at +8 and length at +12. Data begins at 64.
    const std::string good = Sample().Serialize();
    // Every cut of a good image is refused.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(Parse(good.substr(0, length)), Tesk::eUnknown) << "cut at " << length;

    struct Case {
        const char* label;
        std::size_t at;   // where a 32-bit value is put (or a byte, with byte set)
        UInt32 value;
        bool byte;
        const char* problem;
    };
    // Each row breaks one field. A count of 200 would need 16 + 200 * 16 = 3216 bytes where there
    // are 71; offset 20 points into the index; a length of 0x100 from 64 ends at 320. Moving entry
    // 1's data from 69 to 64 puts it on the five bytes of "hello".
    const Case cases[] = {
        {"magic", 0, 'X', true, "magic"},
        {"version", 4, 2, true, "version"},
        {"reserved header", 6, 1, true, "reserved"},
        {"huge count", 8, 0xFFFFFFFFu, false, "too many"},
        {"count past the end", 8, 200, false, "index"},
        {"declared size larger", 12, 10000, false, "truncated"},
        {"declared size smaller", 12, 60, false, "trailing"},
        {"type 0", 16, 0, false, "type 0"},
        {"reserved entry", 16 + 6, 1, true, "reserved"},
        {"offset inside the index", 16 + 8, 20, false, "outside"},
        {"length past the end", 16 + 12, 0x100, false, "outside"},
        {"offset and length wrap", 16 + 8, 0xFFFFFFF0u, false, "outside"},
        {"overlapping data", 32 + 8, 64, false, "overlaps"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps the damage from adding up.
        std::string image = good;
        if (c.byte) {
            image[c.at] = static_cast<char>(c.value);
        } else {
            PutU32(image, c.at, c.value);
        }
        std::string problem;
        EXPECT_EQ(Parse(image, &problem), Tesk::eUnknown) << c.label;
        // All rows return the same result, so the message is what shows that the intended check
        // refused the image.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.label << ": " << problem;
    }

    // The same (type, number) twice.
    std::string duplicate = good;
    // Both entries have type TEXT, so equal numbers are enough to make them duplicates.
    PutU32(duplicate, 32 + 4, 128);  // entry 1's number (and reserved) become 128, 0
    std::string problem;
    EXPECT_EQ(Parse(duplicate, &problem), Tesk::eUnknown);
    EXPECT_NE(problem.find("twice"), std::string::npos) << problem;
}

TEST(ResourceFileDisk, WritesThroughATemporaryAndReads) {
    scratch::ScratchDirectory dir;
    const Tesk::String path = S(dir / "out.rsrc");
    ASSERT_EQ(Sample().WriteFile(path), Tesk::kSuccess);
    ResourceFile read;
    std::string problem;
    ASSERT_EQ(ResourceFile::ReadFile(path, read, problem), Tesk::kSuccess) << problem;
    EXPECT_EQ(read.Entries().size(), 3u);
    // No temporary file may remain beside the finished one.
    EXPECT_EQ(scratch::Names(dir.Root()), std::vector<std::string>{"out.rsrc"});

    EXPECT_EQ(ResourceFile::ReadFile(S(dir / "missing"), read, problem), Tesk::eFileNotFound);
    // A folder is not a readable resource file and is reported like a missing one.
    EXPECT_EQ(ResourceFile::ReadFile(S(dir.Root()), read, problem), Tesk::eFileNotFound);
    // Five bytes, well short of the 16-byte header.
    scratch::WriteFile(dir / "bad.rsrc", "TKRS\x01");
    EXPECT_EQ(ResourceFile::ReadFile(S(dir / "bad.rsrc"), read, problem), Tesk::eUnknown);
    EXPECT_EQ(read.Entries().size(), 3u) << "a failed read leaves the file object alone";
    // The writer does not create missing folders.
    EXPECT_NE(Sample().WriteFile(S(dir / "no-such-folder/out.rsrc")), Tesk::kSuccess);
}

TEST(ResourceFileManifest, ListsEntriesFromTextAndFiles) {
    scratch::ScratchDirectory dir;
    scratch::WriteFile(dir / "table.txt", "A = /a\n");
    ResourceFile file;
    std::string problem;
    // Covers comments, blank lines, leading spaces and a CR LF ending. The doubled backslashes
    // reach the parser as single ones, so it is the parser that turns \x41 into "A". Relative file
    // paths are taken from the folder passed as second argument.
    ASSERT_EQ(file.AddFromManifest("# comment\n\n  TEXT 128 text:line\\none\\ttab\\\\\\x41\r\n"
                                   "TESKDIRECTORYTABLE -5 file:table.txt\n"
                                   "txt 32767 text:\n",
                                   S(dir.Root()), problem),
              Tesk::kSuccess)
        << problem;
    ASSERT_EQ(file.Entries().size(), 3u);
    EXPECT_EQ(file.Find(Code("TEXT"), 128)->bytes, "line\none\ttab\\A");
    EXPECT_EQ(file.Find(Code("TKdt"), -5)->bytes, "A = /a\n");
    // Empty text is a valid resource, and 32767 is the largest signed 16-bit number.
    EXPECT_EQ(file.Find(Code("txt "), 32767)->bytes, "");

    // Each row is a manifest of its own, added to the file filled above. That is why TEXT 128
    // counts as listed twice, and 40000 fails for exceeding 32767.
    const struct {
        const char* line;
        Tesk::Result result;
        const char* problem;
    } cases[] = {
        {"TOOLONG 1 text:x", Tesk::eUnknown, "line 1: 'TOOLONG' is not a resource type"},
        {"TEXT 40000 text:x", Tesk::eUnknown, "not a resource number"},
        {"TEXT 12a text:x", Tesk::eUnknown, "not a resource number"},
        {"TEXT 1", Tesk::eUnknown, "file:PATH or text:TEXT"},
        {"TEXT 1 text:\\q", Tesk::eUnknown, "unknown escape"},
        {"TEXT 1 text:\\x4", Tesk::eUnknown, "two hexadecimal digits"},
        {"TEXT 128 text:again", Tesk::eUnknown, "listed twice"},
        {"TEXT 2 file:missing.bin", Tesk::eFileNotFound, "cannot read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file.AddFromManifest(c.line, S(dir.Root()), problem), c.result) << c.line;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.line << ": " << problem;
    }
    // None of the refused manifests left an entry behind.
    EXPECT_EQ(file.Entries().size(), 3u);
}

} // namespace
