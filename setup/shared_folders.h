// Folders no product may take as its install folder: the Windows folder and everything below
// it, and the roots that many programs or the person's own files share (both program-files
// folders, ProgramData, the profiles and the user's profile, the desktop, documents, downloads,
// the application data folders, the temporary folders). An install there would mix the
// product's files with others', and every program below such a root would count as one of
// the product's programs in use. Read from the environment and the registry's shell folders
// (kernel32 and advapi32 only: an unattended run loads no shell DLL).
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "setup/dir_refusal.h"

// In: dir, an absolute folder (either separator, trailing separators ignored; an existing
// folder is also compared by its long name). Returns kNone when dir may be an install folder,
// kWindows when it is the Windows folder or lies below it, kShared when it is
// one of the shared roots itself (a folder below one, such as the default
// "C:\Program Files\<product>", is fine). Comparisons ignore case, as the file system does.
DirRefusal sharedFolderReason(const wchar_t* dir);
