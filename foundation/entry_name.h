// Names that can be joined below a folder without leaving it: the rule for package entry
// names, and for the paths the install record lists below its root folders.
#pragma once
#include <wchar.h>

// Whether an entry name may be joined to the destination: false when it is rooted ("/x",
// "\x", which covers UNC "\\server"), contains ":" (drives, alternate data streams), has a
// component made only of dots and spaces ("..", "."), or a component that the platform
// takes as a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any
// extension). An empty name is safe only for a directory entry (the destination itself).
// Names that merely begin with dots ("..env") are safe.
bool isSafeEntryName(const wchar_t* name, bool isDirectory);

// Whether the name [begin, end) (one component, no separator) is one the platform opens as a
// device in any folder: CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, whatever
// extension or trailing blanks follow (case-insensitive).
bool isDeviceName(const wchar_t* begin, const wchar_t* end);
// Whether name (one component, no folder part) is a name that every Windows file system can
// hold: 1 to 255 units, no control character and none of <>:"/\|?*, not ending in a dot or
// a blank (Windows drops them), not a device name (above), and Unicode text (no unpaired
// surrogate: what the tools' POSIX side reads a Linux name that is not UTF-8 as). A tree
// made elsewhere (a Linux or macOS folder) can hold such names; an archive of it could not
// be unpacked.
bool isWindowsName(const wchar_t* name);

// Whether name is a plain file name that may be placed in a folder: a safe entry name of a
// file (not empty) with no folder part ("/" or "\\").
bool isSafeFileName(const wchar_t* name);
