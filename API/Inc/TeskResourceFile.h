// Resource files: (four-character type, 16-bit number, bytes) entries behind an
// index, in the binary format of Src/Host/README.md. A reader that checks every
// bound before it reads, a writer, and the plain manifest that `tesk rc build`
// turns into a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "TeskConfig.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

// Reads and writes resource files; see TeskResourceFile.h.
class TESK_API ResourceFile {
public:
    // One resource: its type code, its number and its bytes.
    struct Entry {
        UInt32 type = 0;     // four characters, the first in the high byte ('TEXT')
        SInt16 number = 0;   // the resource number
        StdString bytes;     // the resource's contents
    };

    //@{
    // Files and entries the format allows.
    static constexpr UInt32 kMaxEntries = 65536;
    static constexpr UInt64 kMaxFileSize = 0xFFFFFFFFu;
    //@}

    //@{
    // The four-character code of a type text: one to four printable ASCII
    // characters, padded with spaces ("txt" gives 'txt '), or one of the
    // library's table names (kResType_DirectoryTable gives 'TKdt'; see README).
    // 0 for any other text.
    static UInt32 TypeCodeFromName(String const& inType);
    static UInt32 TypeCodeFromName(unsigned short const* inType);
    //@}
    // The code as its four characters ("TKdt").
    static StdString TypeCodeText(UInt32 inType);

    // Reads a whole file image. kSuccess with the entries in outFile; eUnknown,
    // outFile unchanged, when the image is not a well-formed resource file
    // (wrong magic or version, truncated, an index or entry reaching past the
    // end, a repeated (type, number)), with the fault in outProblem. Never reads
    // outside inData and never allocates more than inSize bytes of entries.
    [[nodiscard]] static Result Parse(void const* inData, std::size_t inSize, ResourceFile& outFile, StdString& outProblem);
    // Reads the file at inPath and parses it. eFileNotFound when nothing can be
    // read there (outProblem says why), eUnknown for a file larger than
    // kMaxFileSize or one that does not parse.
    [[nodiscard]] static Result ReadFile(String const& inPath, ResourceFile& outFile, StdString& outProblem);

    // The entry (inType, inNumber), null when there is none.
    Entry const* Find(UInt32 inType, SInt16 inNumber) const;
    // Every entry, in file order.
    std::vector<Entry> const& Entries() const { return mEntries; }

    // Adds an entry. eFileAlreadyExists when (inType, inNumber) is already
    // there; eUnknown for type 0 or beyond kMaxEntries / kMaxFileSize.
    [[nodiscard]] Result Add(UInt32 inType, SInt16 inNumber, StdString inBytes);
    // The file image of the entries (what Parse reads back).
    StdString Serialize() const;
    // Writes Serialize() to inPath through a temporary file beside it, replacing
    // the file in one step. The failure of the step that failed as its Result;
    // inPath is then as it was.
    [[nodiscard]] Result WriteFile(String const& inPath) const;

    // Adds the entries a manifest lists (format in README): one entry a line,
    // "TYPE NUMBER file:PATH" (PATH relative to inBaseFolder) or
    // "TYPE NUMBER text:TEXT" (with \n, \t, \\ and \xHH escapes). kSuccess;
    // eUnknown at the first bad line (outProblem names it), eFileNotFound for a
    // file that cannot be read; the entries of earlier lines stay added.
    [[nodiscard]] Result AddFromManifest(StdString const& inManifest, String const& inBaseFolder, StdString& outProblem);

private:
    std::vector<Entry> mEntries;
};

} // namespace Tesk
