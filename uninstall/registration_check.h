// Whether an install record belongs to the product's live registration: an uninstaller acts
// on the product's key, its per-user files and its shortcut only when the key it removes
// names the folder it removes (a copy of the uninstaller and its record in a backup folder
// must not unregister the installed product). And the owner of the folder an elevated
// uninstaller is about to act on, which a standard user must not have prepared.
#pragma once
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/sorted_string_list.h"

enum class Registration {
  kNone,       // no key the record names exists: nothing registered elsewhere to protect
  kOwn,        // a key the record names exists and names this folder (none names another)
  kElsewhere,  // a key the record names exists and names another folder
};

// In: location, a folder named by a key (InstallLocation, or the folder of UninstallString's
// program), folder. True when both name the same folder: either separator, trailing
// separators and letter case do not count. An empty location names nothing.
bool namesFolder(const wchar_t* location, const wchar_t* folder);

// In: command, an UninstallString value. Out: program (kPathUnits), the program's path: the
// text inside the leading quotes, or else the text up to the first blank. Returns false,
// with program empty, when there is none or it does not fit.
bool uninstallProgram(const wchar_t* command, wchar_t* program);

// In: keys, the record's registry keys ("HKLM" or "HKCU", a blank, the key path; entries
// splitRegistryKey cannot split are passed over), folder, the folder the record lies in.
// Each key that exists is asked for InstallLocation (else the folder of its UninstallString's
// program; a key with neither names no folder and counts as this one's, as before keys
// carried a location). Out: uninstaller (kPathUnits), the program of the own key's
// UninstallString when that lies in folder, else empty; perUser, whether the own key is
// under HKEY_CURRENT_USER. Reads the registry in the process's view, the one RegDeleteKeyW
// deletes in.
Registration checkRegistration(const SortedStringList& keys, const wchar_t* folder, wchar_t* uninstaller,
                               bool* perUser);

// In: owner, the SID that owns a folder; user, the process token's user (null allowed);
// allowUser. True when owner is BUILTIN\Administrators or LocalSystem, or, with allowUser,
// equal to user. A null owner is not trusted.
bool isTrustedOwner(PSID owner, PSID user, bool allowUser);

// In: folder, allowUser. Opens folder without following a link (FILE_FLAG_OPEN_REPARSE_POINT)
// and reads its owner. True only when it is a directory and no link, and isTrustedOwner
// holds for its owner with the process token's user; every failure gives false. Releases
// what it acquires.
bool folderHasTrustedOwner(const wchar_t* folder, bool allowUser);
