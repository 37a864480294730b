// The install sequence's temporary directory, where archives of kind TempDir go; deleteTree
// (foundation/private_folder.h) removes it.
#pragma once
#include <wchar.h>

#include "foundation/private_folder.h"

// Forms the run's temporary directory in directory (260 units) and makes it ready:
// - elevated (pass isProcessElevated()): a new randomly named folder under the system's
//   temporary folder that only SYSTEM and Administrators can write (createPrivateFolder, after
//   sweepStalePrivateFolders has removed what killed runs left), so
//   that no process of the same user without elevation can swap the plug-in that an
//   archive of kind TempDir puts there before it is loaded; productName plays no part;
// - otherwise, productName is a plain folder name (no "\", "/" or ":", not only dots and blanks):
//   GetTempPathW joined with it by PathAppendW, after deleteTree has removed what an
//   earlier run left there;
// - productName null, empty, or anything else ("." or "..", a path, a drive): a new empty
//   folder made for this run, named by GetTempFileNameW, so that neither the user's
//   temporary folder itself nor anything outside it is ever the one deleted.
// The folder is made (by createPrivateFolder, or here) and registered for deletion at the
// next restart where removeAtRestart allows it, in case the run is killed before it removes
// it; elevated, hold (when given) receives the folder's lock, which keeps other runs' sweeps
// off it (createPrivateFolder). Returns true when directory names a usable folder; false
// when no folder could be made (directory is then empty).
bool prepareTemporaryDirectory(const wchar_t* productName, bool elevated, wchar_t* directory,
                               FileHandle* hold = nullptr);

// Removes the run's temporary directory: withdraws its registration for the restart
// (withdrawRestartRemoval), closes hold, deletes the folder with deleteTree, and registers
// again whatever is left. Nothing happens for an empty directory.
void removeTemporaryDirectory(const wchar_t* directory, FileHandle& hold);

