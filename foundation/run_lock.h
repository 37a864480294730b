// The product's run lock: one setup or uninstall of a product at work at a time, on the whole
// machine. It is the named mutex "Global\SetupRun-" + the product's GUID, in the global
// namespace whatever the install's scope: the pipe a setup serves ("\\.\pipe\" + GUID) is
// machine-wide already, and an all-users and a per-user install of one product share the
// program-data folder and the temporary folders' names. setup.exe claims it before it
// serves the pipe and holds it until its install run ends; the uninstaller claims it before
// it takes back a journal or removes anything, and looks for the pipe as well, which any
// controller of the installer serves while it runs. A holder that is killed leaves the
// mutex abandoned, which the next claim takes over. While the uninstaller holds the lock it
// also keeps the mutex "Global\SetupUninstall-" + GUID in being, so that a setup refused
// can say which run it waits for.
#pragma once
#include <windows.h>

#include "foundation/handles.h"

// Results of RunLock::claim.
using RunLockResult = int;
constexpr RunLockResult kRunLockClaimed = 0;  // this thread owns the lock until release
constexpr RunLockResult kRunLockHeld = 1;     // another process owns it (or it exists and may not be opened)
constexpr RunLockResult kRunLockFailed = 2;   // no lock could be formed (a name the platform refuses)

class RunLock {
 public:
  RunLock() = default;
  ~RunLock() { release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // In: productGUID (not empty), uninstall (the claim is the uninstaller's). Creates or opens
  // the mutex and takes it without waiting, on the calling thread (which must also release
  // it); for an uninstall, also makes the marker. Returns one of the results above.
  int claim(const wchar_t* productGUID, bool uninstall = false);
  // Gives the lock up when owned; nothing otherwise.
  void release();
  bool owned() const { return owned_; }

 private:
  KernelHandle mutex_;
  KernelHandle uninstallMarker_;
  bool owned_ = false;
};

// In: productGUID. Whether an uninstaller of the product holds its run lock now (its marker
// exists, or exists and may not be opened).
bool isUninstallRunning(const wchar_t* productGUID);

// In: productGUID. Whether a controller serves the product's pipe now, i.e. an install of
// it is at work (WaitNamedPipeW, which never connects to it).
bool isProductPipeServed(const wchar_t* productGUID);
