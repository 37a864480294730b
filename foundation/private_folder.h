// A new folder of one run's own, for files that are written and then started or loaded, so
// that no other process of the same user can swap them in between; its removal; and whether
// this process runs elevated.
#pragma once
#include <wchar.h>

#include "foundation/bounded_string.h"

// Results of createPrivateFolder.
constexpr int kPrivateFolderOk = 0;
// No base folder: the system or temporary folder is unknown or too long for a new name.
constexpr int kPrivateFolderNoBase = 1;
// No folder was made: no random name, no security descriptor, or the platform refused.
constexpr int kPrivateFolderNotCreated = 2;

// The DACL of a folder made for an elevated process, in SDDL: SYSTEM and Administrators may do
// anything, inherited by everything below; nobody else has an entry. OWNER RIGHTS limits the
// owner (the user, when the token makes the user the owner) to reading, so that the same user
// unelevated cannot rewrite the DACL.
constexpr wchar_t kPrivateFolderDacl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;OW)";

// In: elevated, whether the folder must be safe from non-elevated processes (pass
// isProcessElevated()).
// Out: out holds the new folder's full path without a trailing separator (empty on failure).
//  - elevated: a new folder in %SystemRoot%\SystemTemp where that folder exists (falling back
//    to %SystemRoot%\Temp when it refuses), else in %SystemRoot%\Temp, created with a
//    protected DACL that lets only SYSTEM and Administrators write (an OWNER RIGHTS entry
//    takes away the owner's implicit right to change the DACL);
//  - not elevated: a new folder in the user's temporary folder (GetTempPathW), which only
//    that user can write already; it inherits that folder's security.
// The name is prefix (null or empty for none) and 16 hex digits from the platform's random
// generator; a name that exists already is drawn again, a few times. Returns
// kPrivateFolderOk, kPrivateFolderNoBase or kPrivateFolderNotCreated. The caller removes the
// folder (and what it put there) when done; in case it never gets to (the process is
// killed), the new folder is registered for deletion at the next restart (removeAtRestart):
// call removeAtRestart again after putting files in it.
int createPrivateFolder(bool elevated, wchar_t (&out)[kPathUnits], const wchar_t* prefix = nullptr);

// Registers path for deletion at the next restart (MoveFileExW, MOVEFILE_DELAY_UNTIL_REBOOT):
// for a folder, first every file and folder below it (up to 8 levels), deepest first, then
// the folder itself, since the restart deletes in the order registered and removes only
// empty folders. A later call registers what has been added since, and the folder again
// after it. Registering needs administrator rights; without them nothing is registered and
// the result is false, as when path does not exist.
bool removeAtRestart(const wchar_t* path);

// Deletes path with everything below it, silently (SHFileOperationW FO_DELETE without undo,
// confirmation or error UI). A folder's own files are deleted first with DeleteFileW, and a
// folder that is empty then is removed without the shell. Nothing happens when path does not
// exist; the result is not reported.
void deleteTree(const wchar_t* path);

// True when the process token reports elevation (TokenElevation); false when it does not or
// when the token cannot be queried.
bool isProcessElevated();
