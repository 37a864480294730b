// CleanRoom: the fresh private folder setup.exe writes installer.exe, uninstall.exe and
// install.properties into and starts the installer in. Elevated, it lies under the system's
// temporary folder (%SystemRoot%\SystemTemp where it exists, else %SystemRoot%\Temp) with a
// DACL that lets only SYSTEM and Administrators write, so that a non-elevated process of
// the same user cannot swap the files between writing and starting them; not elevated, it
// is a randomly named folder under the user's temporary folder. Runtime-free.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"

class CleanRoom {
 public:
  CleanRoom() = default;
  ~CleanRoom() { remove(); }  // removal whatever the outcome
  CleanRoom(const CleanRoom&) = delete;
  CleanRoom& operator=(const CleanRoom&) = delete;

  // Makes a new folder "setup-<16 random hex digits>" (never an existing one) as described
  // above, with createPrivateFolder, and holds its lock until remove; first removes what
  // killed runs left (sweepStalePrivateFolders). False when none could be made; path() is
  // then empty.
  bool create(bool elevated);
  // Tells the installer the install's scope through the room's copy of install.properties:
  // a first line "installScope = allUsers" or "installScope = currentUser" (after a UTF-8
  // byte-order mark), which wins over any later line of that key. The installer registers a
  // current-user install under HKCU whatever its rights. Then the line
  // "installMode = repair" (or "installMode = install"), which wins in the same way. False when the copy cannot be read (or is over 1 MiB)
  // or written again.
  bool noteInstallScope(bool allUsers, bool repair = false);
  // The folder's full path, without a trailing backslash; empty before create.
  const wchar_t* path() const { return path_; }
  // Withdraws the folder's registration for the restart, releases its lock and deletes it
  // with everything in it; true when it is gone (or was never made). What could not be
  // deleted is registered again (removeAtRestart) and left to the next run's sweep.
  bool remove();

 private:
  wchar_t path_[kPathUnits] = {};
  FileHandle lock_;
};
