// Resource files: the checked reader, the writer and the manifest of `tesk rc build`.
#include "TeskResourceFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "TeskFile.h"
#include "TeskModule.h"
#include "TeskPathUtils.h"
#include "TeskStringConversions.h"

namespace Tesk {

namespace {

// Turns resource files into entries of type, number and bytes, and back again. A file is a 16-byte
// header, one 16-byte index entry per resource, then the data; Parse checks this layout before it
// copies anything, and Serialize writes it. Entries come in through Parse, which replaces the
// whole object, or through Add, which AddFromManifest calls for every resource line. Find, Add and
// Serialize work on mEntries, whose order becomes the order of the index. Parse, ReadFile and
// AddFromManifest explain a failure in outProblem.
constexpr char kMagic[4] = {'T', 'K', 'R', 'S'};
constexpr UInt16 kVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kIndexEntrySize = 16;

// The first character lands in the highest byte. The casts through UInt8 keep a negative char from
// spreading sign bits over the other three.
constexpr UInt32 FourCC(char a, char b, char c, char d) {
    return (UInt32(UInt8(a)) << 24) | (UInt32(UInt8(b)) << 16) | (UInt32(UInt8(c)) << 8) | UInt32(UInt8(d));
}

struct LongTypeName {
    const char* name;
    UInt32 code;
};
// The library's table types have names longer than four characters.
constexpr LongTypeName kLongTypeNames[] = {
    {"TESKCOLORTABLE", FourCC('T', 'K', 'c', 't')},     {"TESKFONTTABLE", FourCC('T', 'K', 'f', 't')},
    {"TESKBRUSHTABLE", FourCC('T', 'K', 'b', 'r')},     {"TESKPENTABLE", FourCC('T', 'K', 'p', 'n')},
    {"TESKDIRECTORYTABLE", FourCC('T', 'K', 'd', 't')},
};

// Numbers are stored low byte first and put together byte by byte, so neither the alignment of the
// data nor the byte order of the machine matters.
UInt16 ReadU16(const unsigned char* inAt) { return static_cast<UInt16>(inAt[0] | (inAt[1] << 8)); }
UInt32 ReadU32(const unsigned char* inAt) {
    return UInt32(inAt[0]) | (UInt32(inAt[1]) << 8) | (UInt32(inAt[2]) << 16) | (UInt32(inAt[3]) << 24);
}
// Unlike the numbers, a type code is stored high byte first, so its characters appear in the file
// in reading order. PutFourCC must keep the same order.
UInt32 ReadFourCC(const unsigned char* inAt) {
    return (UInt32(inAt[0]) << 24) | (UInt32(inAt[1]) << 16) | (UInt32(inAt[2]) << 8) | UInt32(inAt[3]);
}
void PutU16(StdString& ioOut, UInt16 inValue) {
    ioOut.push_back(static_cast<char>(inValue & 0xFF));
    ioOut.push_back(static_cast<char>(inValue >> 8));
}
void PutU32(StdString& ioOut, UInt32 inValue) {
    for (int shift = 0; shift < 32; shift += 8) ioOut.push_back(static_cast<char>((inValue >> shift) & 0xFF));
}
void PutFourCC(StdString& ioOut, UInt32 inValue) {
    for (int shift = 24; shift >= 0; shift -= 8) ioOut.push_back(static_cast<char>((inValue >> shift) & 0xFF));
}

Result Fail(StdString& outProblem, StdString inProblem) {
    outProblem = std::move(inProblem);
    return eUnknown;
}

bool IsPrintableASCII(unsigned inUnit) { return inUnit >= 0x20 && inUnit <= 0x7E; }

} // namespace

// Gives 0 for a name that is no type, which is why Add and Parse refuse 0 as a type. Names of up
// to four characters are their own code; longer ones must be in kLongTypeNames, matched with case.
UInt32 ResourceFile::TypeCodeFromName(unsigned short const* inType) {
    if (inType == nullptr) return 0;
    std::size_t length = 0;
    while (inType[length] != 0) {
        if (!IsPrintableASCII(inType[length])) return 0;
        // Ends the scan after 32 characters, so a text without a terminator nearby is not followed
        // any further.
        if (++length > 32) return 0;
    }
    if (length == 0) return 0;
    if (length <= 4) {
        UInt32 code = 0;
        // Short names are filled up with spaces: "AB" becomes 0x41422020, the same code as "AB"
        // followed by two typed spaces.
        for (std::size_t i = 0; i < 4; ++i) code = (code << 8) | (i < length ? inType[i] : ' ');
        return code;
    }
    for (const LongTypeName& entry : kLongTypeNames) {
        const std::size_t nameLength = std::strlen(entry.name);
        if (nameLength != length) continue;
        std::size_t i = 0;
        while (i < length && inType[i] == static_cast<unsigned short>(entry.name[i])) ++i;
        if (i == length) return entry.code;
    }
    return 0;
}

UInt32 ResourceFile::TypeCodeFromName(String const& inType) {
    // The pointer overload stops at the first null, so without this check a name with a null
    // inside would be taken for its front part.
    if (inType.find(StringChar(0)) != String::npos) return 0;
    return TypeCodeFromName(inType.c_str());
}

// Meant for messages: bytes that cannot be printed all become '?', so different codes may give the
// same text and it cannot be turned back into a code.
StdString ResourceFile::TypeCodeText(UInt32 inType) {
    StdString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((inType >> shift) & 0xFF);
        text.push_back(IsPrintableASCII(static_cast<unsigned char>(c)) ? c : '?');
    }
    return text;
}

// outFile is assigned only after every check and copy has succeeded, so on failure it keeps its
// earlier content. The checks run from the header to the index to the entries, each relying on the
// ones before it.
Result ResourceFile::Parse(void const* inData, std::size_t inSize, ResourceFile& outFile, StdString& outProblem) {
    const unsigned char* data = static_cast<const unsigned char*>(inData);
    if (inData == nullptr || inSize < kHeaderSize) return Fail(outProblem, "truncated: shorter than the header");
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return Fail(outProblem, "not a resource file (no TKRS magic)");
    if (ReadU16(data + 4) != kVersion) return Fail(outProblem, "unknown version " + std::to_string(ReadU16(data + 4)));
    if (ReadU16(data + 6) != 0) return Fail(outProblem, "reserved header field is not 0");
    const UInt32 count = ReadU32(data + 8);
    const UInt32 declaredSize = ReadU32(data + 12);
    if (declaredSize > inSize) return Fail(outProblem, "truncated: the header declares " + std::to_string(declaredSize) +
                                                           " bytes, the file holds " + std::to_string(inSize));
    if (declaredSize < inSize) return Fail(outProblem, "trailing bytes after the declared length");
    if (count > kMaxEntries) return Fail(outProblem, "too many entries");
    // Worked out in 64 bits, so the product cannot wrap before it is compared with the size. Two
    // entries give 16 + 2 * 16 = 48, the first offset at which data may lie.
    const UInt64 indexEnd = kHeaderSize + UInt64(count) * kIndexEntrySize;
    if (indexEnd > inSize) return Fail(outProblem, "truncated: the index reaches past the end");

    struct Span {
        UInt32 offset, length, type;
        SInt16 number;
    };
    std::vector<Span> spans;
    spans.reserve(count);  // at most inSize / 16 entries: bounded by the file
    for (UInt32 i = 0; i < count; ++i) {
        const unsigned char* at = data + kHeaderSize + std::size_t(i) * kIndexEntrySize;
        // An index entry holds the type at 0, the number at 4, a reserved field at 6, the offset
        // at 8 and the length at 12. The number is read as signed, so 0xFFFF means -1.
        Span span{ReadU32(at + 8), ReadU32(at + 12), ReadFourCC(at), static_cast<SInt16>(ReadU16(at + 4))};
        const StdString which = "entry " + std::to_string(i);
        if (span.type == 0) return Fail(outProblem, which + ": type 0");
        if (ReadU16(at + 6) != 0) return Fail(outProblem, which + ": reserved field is not 0");
        // The sum needs 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits
        // and pass as inside the file.
        if (span.offset < indexEnd || UInt64(span.offset) + span.length > inSize)
            return Fail(outProblem, which + ": data outside the file's data area");
        spans.push_back(span);
    }
    // Data ranges must not overlap (so the entries together never hold more
    // than the file), and (type, number) must be unique.
    std::vector<std::size_t> order(spans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal offsets stay in index order, which matters for empty entries. Serialize gives an empty
    // entry the same offset as the one after it; lengths 0 and 5 at offset 48 pass in that order,
    // but would count as an overlap the other way round.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return spans[a].offset != spans[b].offset ? spans[a].offset < spans[b].offset : a < b;
    });
    // Starts at the end of the index and moves to the end of each range in turn. Gaps between
    // ranges are accepted; only a step backwards is an overlap.
    UInt64 previousEnd = indexEnd;
    for (std::size_t i : order) {
        if (spans[i].offset < previousEnd) return Fail(outProblem, "entry " + std::to_string(i) + ": data overlaps another entry");
        previousEnd = UInt64(spans[i].offset) + spans[i].length;
    }
    // Sorting by type and number brings duplicates next to each other, so one pass over neighbours
    // finds them. Only the order list is sorted; the spans stay as they were and the entries keep
    // their index order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return spans[a].type != spans[b].type ? spans[a].type < spans[b].type : spans[a].number < spans[b].number;
    });
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Span& a = spans[order[i - 1]];
        const Span& b = spans[order[i]];
        if (a.type == b.type && a.number == b.number)
            return Fail(outProblem, "entry " + TypeCodeText(a.type) + " " + std::to_string(a.number) + " appears twice");
    }

    // Built in a local object, so running out of memory halfway leaves outFile untouched.
    ResourceFile file;
    try {
        file.mEntries.reserve(spans.size());
        for (const Span& span : spans)
            file.mEntries.push_back(
                Entry{span.type, span.number, StdString(reinterpret_cast<const char*>(data) + span.offset, span.length)});
    } catch (const std::bad_alloc&) {
        return Fail(outProblem, "out of memory");
    }
    outFile = std::move(file);
    return kSuccess;
}

Result ResourceFile::ReadFile(String const& inPath, ResourceFile& outFile, StdString& outProblem) {
    StdString bytes;
    const Result read = File::ReadWholeFile(inPath, bytes, kMaxFileSize);
    // With a size limit passed in, this result is reported as a file over the limit and so ends as
    // eUnknown; other read failures become eFileNotFound.
    if (read == eOutOfMemory) return Fail(outProblem, "larger than a resource file may be");
    if (!ResultSucceeded(read)) {
        outProblem = "cannot be read";
        return eFileNotFound;
    }
    return Parse(bytes.data(), bytes.size(), outFile, outProblem);
}

// The pointer refers into mEntries, so it must not be used after a later Add, which may move the
// entries, or after the object is assigned anew.
ResourceFile::Entry const* ResourceFile::Find(UInt32 inType, SInt16 inNumber) const {
    for (const Entry& entry : mEntries)
        if (entry.type == inType && entry.number == inNumber) return &entry;
    return nullptr;
}

Result ResourceFile::Add(UInt32 inType, SInt16 inNumber, StdString inBytes) {
    if (inType == 0 || mEntries.size() >= kMaxEntries) return eUnknown;
    if (Find(inType, inNumber) != nullptr) return eFileAlreadyExists;
    // Counts the file as Serialize would write it, with the new entry's index record included: 5
    // bytes added to an empty file make 16 + 16 + 5 = 37. This keeps the written file within the
    // limit that ReadFile applies.
    UInt64 total = kHeaderSize + (mEntries.size() + 1) * kIndexEntrySize + inBytes.size();
    for (const Entry& entry : mEntries) total += entry.bytes.size();
    if (total > kMaxFileSize) return eUnknown;
    mEntries.push_back(Entry{inType, inNumber, std::move(inBytes)});
    return kSuccess;
}

// The data follows in the same order as the index, without gaps, so a running sum gives each
// offset. Entries of 3 and 5 bytes get offsets 48 and 51, and the total is 56.
StdString ResourceFile::Serialize() const {
    const std::size_t indexEnd = kHeaderSize + mEntries.size() * kIndexEntrySize;
    std::size_t total = indexEnd;
    for (const Entry& entry : mEntries) total += entry.bytes.size();
    StdString out;
    out.reserve(total);
    out.append(kMagic, sizeof kMagic);
    PutU16(out, kVersion);
    PutU16(out, 0);
    PutU32(out, static_cast<UInt32>(mEntries.size()));
    PutU32(out, static_cast<UInt32>(total));
    std::size_t offset = indexEnd;
    for (const Entry& entry : mEntries) {
        PutFourCC(out, entry.type);
        PutU16(out, static_cast<UInt16>(entry.number));
        PutU16(out, 0);
        PutU32(out, static_cast<UInt32>(offset));
        PutU32(out, static_cast<UInt32>(entry.bytes.size()));
        offset += entry.bytes.size();
    }
    for (const Entry& entry : mEntries) out += entry.bytes;
    return out;
}

Result ResourceFile::WriteFile(String const& inPath) const { return File::ReplaceWholeFile(inPath, Serialize()); }

namespace {

// The carriage return counts as blank so that lines ending in CR LF split like those ending in LF
// alone.
bool IsBlank(char inChar) { return inChar == ' ' || inChar == '\t' || inChar == '\r'; }

// The next blank-separated token of inLine from ioAt.
StdString NextToken(const StdString& inLine, std::size_t& ioAt) {
    while (ioAt < inLine.size() && IsBlank(inLine[ioAt])) ++ioAt;
    const std::size_t start = ioAt;
    while (ioAt < inLine.size() && !IsBlank(inLine[ioAt])) ++ioAt;
    return inLine.substr(start, ioAt - start);
}

int HexDigit(char inChar) {
    if (inChar >= '0' && inChar <= '9') return inChar - '0';
    if (inChar >= 'a' && inChar <= 'f') return inChar - 'a' + 10;
    if (inChar >= 'A' && inChar <= 'F') return inChar - 'A' + 10;
    return -1;
}

// On failure outBytes may hold the part decoded so far; the caller must drop it.
bool Unescape(const StdString& inText, StdString& outBytes, StdString& outProblem) {
    outBytes.clear();
    for (std::size_t i = 0; i < inText.size(); ++i) {
        if (inText[i] != '\\') {
            outBytes.push_back(inText[i]);
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none, and
        // reading on would pass the end of the text.
        if (++i == inText.size()) {
            outProblem = "a \\ ends the text";
            return false;
        }
        switch (inText[i]) {
        case 'n': outBytes.push_back('\n'); break;
        case 't': outBytes.push_back('\t'); break;
        case '\\': outBytes.push_back('\\'); break;
        case 'x': {
            // Each digit is looked up only if it lies inside the text; a missing one counts as
            // invalid. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65.
            const int high = i + 1 < inText.size() ? HexDigit(inText[i + 1]) : -1;
            const int low = i + 2 < inText.size() ? HexDigit(inText[i + 2]) : -1;
            if (high < 0 || low < 0) {
                outProblem = "\\x needs two hexadecimal digits";
                return false;
            }
            outBytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
            break;
        }
        default: outProblem = StdString("unknown escape \\") + inText[i]; return false;
        }
    }
    return true;
}

bool ParseNumber(const StdString& inText, SInt16& outNumber) {
    // Six characters are enough for "-32768" and keep the value at 999999 or less, so the sum
    // below cannot overflow. Leading zeros count towards the six, and a plus sign is refused.
    if (inText.empty() || inText.size() > 6) return false;
    std::size_t i = inText[0] == '-' ? 1 : 0;
    if (i == inText.size()) return false;
    long value = 0;
    for (; i < inText.size(); ++i) {
        if (inText[i] < '0' || inText[i] > '9') return false;
        value = value * 10 + (inText[i] - '0');
    }
    // The sign is applied before the range check, because -32768 is allowed while 32768 is not.
    if (inText[0] == '-') value = -value;
    if (value < -32768 || value > 32767) return false;
    outNumber = static_cast<SInt16>(value);
    return true;
}

} // namespace

// Stops at the first bad line, but entries added from the lines before it stay in the object; a
// caller that wants all or nothing must discard the object on failure.
Result ResourceFile::AddFromManifest(StdString const& inManifest, String const& inBaseFolder, StdString& outProblem) {
    std::size_t lineStart = 0;
    for (int lineNumber = 1; lineStart < inManifest.size(); ++lineNumber) {
        std::size_t lineEnd = inManifest.find('\n', lineStart);
        if (lineEnd == StdString::npos) lineEnd = inManifest.size();
        const StdString line = inManifest.substr(lineStart, lineEnd - lineStart);
        // Moved on before the line is looked at, so that the continue below cannot repeat it. For
        // a last line without a line feed this passes the end and finishes the loop.
        lineStart = lineEnd + 1;
        const StdString where = "line " + std::to_string(lineNumber) + ": ";

        std::size_t at = 0;
        const StdString typeText = NextToken(line, at);
        if (typeText.empty() || typeText[0] == '#') continue;
        const UInt32 type = TypeCodeFromName(MakeString(typeText));
        if (type == 0) return Fail(outProblem, where + "'" + typeText + "' is not a resource type");
        SInt16 number = 0;
        const StdString numberText = NextToken(line, at);
        if (!ParseNumber(numberText, number))
            return Fail(outProblem, where + "'" + numberText + "' is not a resource number (-32768 to 32767)");
        while (at < line.size() && IsBlank(line[at])) ++at;
        // The source is the whole rest of the line, not a token, so paths and texts may contain
        // spaces, and trailing spaces belong to them.
        StdString source = line.substr(at);
        while (!source.empty() && source.back() == '\r') source.pop_back();

        StdString bytes;
        // A bare "text:" is accepted and gives an entry of no bytes, whereas "file:" needs a path
        // after it.
        if (source.compare(0, 5, "text:") == 0) {
            StdString problem;
            if (!Unescape(source.substr(5), bytes, problem)) return Fail(outProblem, where + problem);
        } else if (source.compare(0, 5, "file:") == 0 && source.size() > 5) {
            const String relative = PathUtils::MakePathFromNative(source.substr(5));
            const String path = !relative.empty() && relative[0] == '/'
                                    ? relative
                                    : PathUtils::AddTrailingSlash(inBaseFolder) + relative;
            const Result read = File::ReadWholeFile(path, bytes, kMaxFileSize);
            if (!ResultSucceeded(read)) {
                outProblem = where + "cannot read '" + PathUtils::MakeNativePath(path) + "'";
                // A file over the limit gives eUnknown here as it does in ReadFile, so
                // eFileNotFound is left for files that could not be read.
                return read == eOutOfMemory ? eUnknown : eFileNotFound;
            }
        } else {
            return Fail(outProblem, where + "the source must be file:PATH or text:TEXT");
        }
        const Result added = Add(type, number, std::move(bytes));
        if (added == eFileAlreadyExists)
            return Fail(outProblem, where + TypeCodeText(type) + " " + std::to_string(number) + " is listed twice");
        // The type is known not to be 0 and duplicates are handled above, so what remains is a
        // limit in Add: the number of entries or the total size.
        if (!ResultSucceeded(added)) return Fail(outProblem, where + "the file would grow past its limit");
    }
    return kSuccess;
}

} // namespace Tesk
