// The path helpers: existence tests, separators, joins, comparisons, links on the way,
// and paths inside the shell's known folders.
#pragma once
#include "platform/platform.h"

// Whether unit separates path components ('\\' or '/').
inline bool isPathSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// True when GetFileAttributesW succeeds for path (files and directories alike); null gives false.
bool fileExists(const wchar_t* path);

// In: path (null allowed). Returns true when GetFileAttributesW succeeds for path and the
// FILE_ATTRIBUTE_DIRECTORY bit is set; false otherwise, and for null.
bool directoryExists(const wchar_t* path);
// The same, and path is no link to a folder (FILE_ATTRIBUTE_REPARSE_POINT clear): a folder
// the product may have made, not one a link leads to.
bool realDirectoryExists(const wchar_t* path);

// Replaces every backslash by a forward slash in place; answers the terminator's position.
wchar_t* toForwardSlashes(wchar_t* text);
// The other way round: every forward slash becomes a backslash (the form shown to people).
wchar_t* toBackslashes(wchar_t* text);

// In: path, folder (either separator, trailing separators ignored). True when path names
// something below folder (case-insensitive, as the file system compares names).
bool liesBelow(const wchar_t* path, const wchar_t* folder);
// Whether path, whose GetFileAttributesW is attributes, is a link: a reparse point whose tag
// is a name surrogate (junction, symbolic link, mount point), or whose tag the platform does
// not give (Wine). Cloud placeholders, compressed and deduplicated files are reparse points
// too, and stay where they are. Asks the platform only when the reparse bit is set.
bool isLink(const wchar_t* path, DWORD attributes);
// In: root (either separator, may be empty: no root) and path. True when a folder between
// root (not included) and path (not included) is a link (a reparse point), so that whatever
// is done to path by name would act where the link leads; also when path does not lie below
// a root given. One GetFileAttributesW per folder between.
bool passesLinkBelow(const wchar_t* root, const wchar_t* path);
// The same comparison for two whole paths: whether they name the same place.
bool samePath(const wchar_t* a, const wchar_t* b);

// directory, one backslash (none when directory is empty or already ends with a separator)
// and name, joined verbatim into destination (260 units); an empty name gives directory
// alone. Unlike PathCombineW nothing is canonicalised, so a legal name that begins with dots
// ("..data") stays below directory. Returns false, with destination empty, when the result
// does not fit 259 units.
bool joinPath(wchar_t* destination, const wchar_t* directory, const wchar_t* name);

#ifdef _WIN32
// SHGetFolderPathW(folder) into buffer (260 units), subfolder joined verbatim as joinPath
// does (PathAppendW would take a product name such as "..Notes" as a step up and leave the
// product's folder), then forward slashes throughout. A folder the platform does not resolve
// gives just the subfolder; a join that does not fit 259 units gives the folder alone.
void knownFolderPath(int folder, wchar_t* buffer, const wchar_t* subfolder);
#endif

#ifdef _WIN32
// A shell folder as the registry names it, without the shell: the value name (a REG_SZ or
// REG_EXPAND_SZ, expanded) of the key keyName ("User Shell Folders", or "Shell Folders")
// under hive's Software\Microsoft\Windows\CurrentVersion\Explorer into out. Returns
// false, out empty, when the key or value is absent, of another type, or does not fit 259
// units.
bool shellFolderValue(HKEY hive, const wchar_t* keyName, const wchar_t* name, wchar_t (&out)[260]);
#endif

// The part of path after root: the units equal in both are stepped over for as long as
// root has units left, then one "/" or "\" if present. Either null gives path. Answers a
// pointer into path.
const wchar_t* relativePath(const wchar_t* root, const wchar_t* path);
