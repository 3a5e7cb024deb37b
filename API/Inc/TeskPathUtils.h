// Path arithmetic and path queries.
//
// Paths are String (UTF-16) and use "/" as separator; paths written in the
// other platform's style (a drive letter or a "\\\\" network prefix) are
// recognised so that their backslashes read as separators. The text functions
// never fail: bad input gives empty parts or the input back. The query
// functions bring the path into its normal form first (see ToNormalizedPath).
//
// File names on Linux are bytes and need not be UTF-8. Bytes of a name that
// do not decode are carried in a String as the lone surrogates U+DC80..U+DCFF
// (one per byte) and turn back into the same bytes on the way to the disk, so
// every name read from the disk names the same item when passed back.
#pragma once

#include <vector>

#include "TeskTypes.h"

namespace Tesk { namespace PathUtils {

// Process-wide constants, built when the library is loaded.
TESK_API extern const String kPathSeparator;                  // "/"
TESK_API extern const String kOppositePlatformPathSeparator;  // "\\"
TESK_API extern const String kExtension;                      // "."
TESK_API extern const String kShortUNCPathPrefix;             // "\\\\"
TESK_API extern const String kLongUNCPathPrefix;              // "\\\\?\\UNC"
// The characters a file name may not hold: \ / : * ? " < > | and U+0000.
TESK_API extern const String kIllegalFilenameCharacters;
// For messages: "\\ / : * ? \" < > |".
TESK_API extern const String kIllegalFilenameCharactersDisplay;
// For messages: "\\ : * ? \" < > |".
TESK_API extern const String kIllegalPathCharactersDisplay;

// ---------------------------------------------------------------- text arithmetic

// "/".
TESK_API String GetPathSeparator();

// True exactly when inPath is not empty.
TESK_API bool IsValidPath(const String& inPath);

// True when inName can be one file name: not empty, not "." or "..", none of
// kIllegalFilenameCharacters, no unpaired surrogate outside U+DC80..U+DCFF,
// and at most 255 bytes on disk.
TESK_API bool IsValidFileName(const String& inName);

// Removes every character of kIllegalFilenameCharacters from ioName; true when
// at least one was removed.
TESK_API bool RemoveIllegalFileNameCharacters(String& ioName);

// Splits inPath into drive (always empty here), directory (up to and including
// the last "/"), file and extension (from the last "." of the last component,
// dot included). Fills only the parts whose pointers are not null.
TESK_API void SplitPath(const String& inPath, String* outDrive, String* outDirectory, String* outFile,
                        String* outExtension);

//@{
// One part of SplitPath; empty for an empty path.
TESK_API String GetDrivePart(const String& inPath);
TESK_API String GetDirectoryPart(const String& inPath);
TESK_API String GetFilePart(const String& inPath);
TESK_API String GetExtensionPart(const String& inPath);
//@}

// File part followed by extension part ("a.txt" of "/d/a.txt").
TESK_API String GetFullFilePart(const String& inPath);

// The text before the last "." anywhere in inName, or all of it (no path awareness).
TESK_API String GetFileNamePart(const String& inName);

// The directory part of the normal form of inPath (absolute); empty for an empty path.
TESK_API String GetFullDirectoryPart(const String& inPath);

// Joins the parts: directory, "/" unless it is empty or ends with one, file,
// "." unless the extension is empty or starts with one, extension. The drive
// is not used. Joining the parts of SplitPath gives the path back.
TESK_API String MakePath(const String& inDrive, const String& inDirectory, const String& inFile,
                         const String& inExtension);
// The same as MakePath.
TESK_API String MakeFullPath(const String& inDrive, const String& inDirectory, const String& inFile,
                             const String& inExtension);

// True when inPath ends with "/".
TESK_API bool HasTrailingSlash(const String& inPath);
// inPath with one "/" appended unless it ends with one; an empty path stays empty.
TESK_API String AddTrailingSlash(const String& inPath);
// inPath without its last character when that is "/" (one only); "/" gives "".
TESK_API String RemoveTrailingSlash(const String& inPath);

// True when the extension of inPath equals inExtension, given with or without
// its dot; case counts. False when either is empty.
TESK_API bool FileHasExtension(const String& inPath, const String& inExtension);

// inPath itself when nothing is there; otherwise the first free name of the
// form <full directory><file>_<n><extension>, n = 1, 2, ... A name held by a
// symbolic link, even a dangling one, counts as taken; a path ending with "/"
// gets its number before the "/". Nothing is created, so another process may
// take the name first.
TESK_API String MakeUniqueFilename(const String& inPath);

// inFirst, "/", inSecond with "/./" and "//" collapsed to "/" (".." kept);
// empty when either is empty.
TESK_API String CombinePaths(const String& inFirst, const String& inSecond);

// Stores in outRelativePath the path that leads from the directory of inFrom
// to the directory of inTo ("../pics/", "./b/", "."). Returns false, leaving
// outRelativePath alone, when either path is empty, holds no "/" or the two
// share no leading text.
TESK_API bool ArePathsRelative(const String& inFrom, const String& inTo, String& outRelativePath);

// True for "A".."Z" and "a".."z".
TESK_API bool IsWinDriveLetter(unsigned short inChar);

// True when inPath begins with "\\\\", or with an ASCII letter and ":".
TESK_API bool IsWinAPIAcceptablePath(const String& inPath);

// ---------------------------------------------------------------- queries

// The normal form: the absolute path (a relative one taken against the current
// directory at the call), symbolic links not resolved, a trailing "/" kept
// exactly when the input has one. Empty for an empty path.
TESK_API String ToNormalizedPath(const String& inPath);

// True when inPath is not empty and equals its normal form unit for unit.
TESK_API bool IsNormalizedPath(const String& inPath);

// True when something exists at inPath, following symbolic links. False for an
// empty path, a path holding U+0000, or when the status cannot be read.
TESK_API bool ExistsOnDisk(const String& inPath);

// True when inPath names a directory, following symbolic links; false for an
// empty path or on any error.
TESK_API bool IsDirectory(const String& inPath);

// True for an empty path, a directory without entries or a file of size 0.
// Throws boost::filesystem::filesystem_error when the path cannot be examined
// (for example when nothing exists there).
TESK_API bool IsDirectoryEmpty(const String& inPath);

// False for an empty path; otherwise true when the current user may not write
// at inPath (nothing there counts as read-only).
TESK_API bool IsReadOnly(const String& inPath);

// True when the display name of the last component starts with ".".
TESK_API bool IsHidden(const String& inPath);

// True when the file part of inPath starts with "."; otherwise IsHidden(inPath).
TESK_API bool IsHiddenOrBeginsWithDot(const String& inPath);

// Removes in place every path for which IsHiddenOrBeginsWithDot is true; the
// rest keep their order.
TESK_API void FilterHiddenFiles(std::vector<String>& ioPaths);

// The name under which the item is shown to the user: its last component
// (a trailing "/" ignored), bytes that are not UTF-8 shown as U+FFFD; for "/"
// the root volume's label, or "/" when it has none. Empty for an empty path.
TESK_API String GetLeafDisplayStringFromPath(const String& inPath);

// The whole path in display names, "/" before each, in Unicode NFC. A path that
// is empty or not in its normal form comes back unchanged.
TESK_API String GetDisplayStringFromPath(const String& inPath);

// The full path of the temporary directory ($TMPDIR, else /tmp), ending with "/".
TESK_API String GetTempDirectory();

// The free space of the volume holding inPath, in bytes; 0 when it cannot be read.
TESK_API UInt64 GetFreeDriveSpace(const String& inPath);

// ---------------------------------------------------------------- operating-system form

// The bytes under which the file system knows inPath: UTF-8, with U+DC80..U+DCFF
// turned back into the single bytes 0x80..0xFF they stand for and any other
// unpaired surrogate written as U+FFFD. U+0000 stays a zero byte.
TESK_API StdString MakeNativePath(const String& inPath);

// The path String of the bytes inNative: UTF-8 decoded, each byte that does not
// decode becoming U+DC00 + byte. MakeNativePath gives the same bytes back.
TESK_API String MakePathFromNative(const StdString& inNative);

}} // namespace Tesk::PathUtils
