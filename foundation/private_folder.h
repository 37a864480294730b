// A new folder of one run's own, for files that are written and then started or loaded, so
// that no other process of the same user can swap them in between; its removal; and whether
// this process runs elevated.
#pragma once
#include <wchar.h>

#include <stddef.h>
#include <stdint.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"

// Results of createPrivateFolder.
using PrivateFolderResult = int;
constexpr PrivateFolderResult kPrivateFolderOk = 0;
// No base folder: the system or temporary folder is unknown or too long for a new name.
constexpr PrivateFolderResult kPrivateFolderNoBase = 1;
// No folder was made: no random name, no security descriptor, or the platform refused.
constexpr PrivateFolderResult kPrivateFolderNotCreated = 2;

// The DACL of a folder made for an elevated process, in SDDL: SYSTEM and Administrators may do
// anything, inherited by everything below; nobody else has an entry. OWNER RIGHTS limits the
// owner (the user, when the token makes the user the owner) to reading, so that the same user
// unelevated cannot rewrite the DACL.
constexpr wchar_t kPrivateFolderDacl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;OW)";

// In: elevated, whether the folder must be safe from non-elevated processes (pass
// isProcessElevated()); hold, null or a handle that receives the folder's lock (below);
// inheritable, whether that handle is inherited by the processes this one starts.
// Out: out holds the new folder's full path without a trailing separator (empty on failure).
//  - elevated: a new folder in %SystemRoot%\SystemTemp where that folder exists (falling back
//    to %SystemRoot%\Temp when it refuses), else in %SystemRoot%\Temp, created with a
//    protected DACL that lets only SYSTEM and Administrators write (an OWNER RIGHTS entry
//    takes away the owner's implicit right to change the DACL);
//  - not elevated: a new folder in the user's temporary folder (GetTempPathW), which only
//    that user can write already; it inherits that folder's security.
// The name is prefix (null or empty for none) and 16 hex digits from the platform's random
// generator; a name that exists already is drawn again, a few times. Returns
// kPrivateFolderOk, kPrivateFolderNoBase or kPrivateFolderNotCreated.
// The lock is the folder opened without delete sharing: while a process holds it, no sweep
// (sweepStalePrivateFolders, which setup.exe and the installer call before they make theirs)
// takes the folder for a killed run's, and nobody can rename it.
// The caller closes the lock before it removes the folder (and what it put there). Nothing
// is registered for the restart here: see removeAtRestart.
int createPrivateFolder(bool elevated, wchar_t (&out)[kPathUnits], const wchar_t* prefix = nullptr,
                        FileHandle* hold = nullptr, bool inheritable = false);

// Removes the folders of this system's runs that were killed before they removed their own:
// folders named "setup-", "uninstall-" or nothing followed by 16 lower-case hex digits
// directly in %SystemRoot%\SystemTemp and %SystemRoot%\Temp (elevated), or named "setup-" and
// 16 hex digits in the user's temporary folder (not elevated), that are no links and that no
// process holds (see createPrivateFolder). Everything is deleted through handles opened
// without following links, each folder held while its content goes, so that no path can be
// turned elsewhere in between; a link inside is removed as itself. Their registrations for
// the restart are withdrawn, and so are the registrations below folders of those names there
// that no longer exist (left by earlier versions, which withdrew none). Returns the number of
// folders removed.
uint32_t sweepStalePrivateFolders(bool elevated);

// Registers path for deletion at the next restart (MoveFileExW, MOVEFILE_DELAY_UNTIL_REBOOT):
// for a folder, first every file and folder below it (up to 8 levels), deepest first, then
// the folder itself, since the restart deletes in the order registered and removes only
// empty folders. A later call registers what has been added since, and the folder again
// after it. Only paths strictly inside %SystemRoot%\SystemTemp are registered: there only
// SYSTEM and Administrators can create a name, so no other user can put a link in place of
// a registered folder before the restart acts on it (in %SystemRoot%\Temp and the user's
// temporary folder anyone, or the same user unelevated, can). Elsewhere, and without
// administrator rights, nothing is registered and the result is false, as when path does
// not exist; the next run's sweep removes what a killed run left there.
bool removeAtRestart(const wchar_t* path);

// Withdraws the registrations of path and of everything below it from the restart's
// deletions (PendingFileRenameOperations): only deletion entries whose source is path or
// lies below it; every other entry, of any program, stays as it was, in its order. The
// value is read, filtered and written back only when a second read just before the write
// finds it unchanged (else the whole step is repeated, a few times), so that an entry
// another program adds meanwhile is not lost; an emptied value is deleted. Returns true
// when nothing of path is registered any more.
bool withdrawRestartRemoval(const wchar_t* path);

// The filter of withdrawRestartRemoval, on the value's text: value holds units units of a
// REG_MULTI_SZ (pairs of source and destination, "\??\" before each path); the pairs that
// delete path or something below it (case ignored, as the file system does) are left out of
// out (capacity units at least units + 2). Out: outUnits, the units of the filtered value
// including its final terminator (0 when no pair is left). Returns the pairs left out.
uint32_t withoutRestartEntries(const wchar_t* value, size_t units, const wchar_t* path, wchar_t* out,
                               size_t capacity, size_t& outUnits);

// Deletes path with everything below it, silently (SHFileOperationW FO_DELETE without undo,
// confirmation or error UI). A folder's own files are deleted first with DeleteFileW, and a
// folder that is empty then is removed without the shell. Nothing happens when path does not
// exist; the result is not reported.
void deleteTree(const wchar_t* path);

// True when the process token reports elevation (TokenElevation); false when it does not or
// when the token cannot be queried.
bool isProcessElevated();
