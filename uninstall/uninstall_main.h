// The uninstaller's choreography of processes: whether to start itself elevated, hand the
// work to a temporary copy of itself, or remove the product (asking first unless silent),
// and how the temporary copy gets deleted once it has exited. The command line and its
// relaunch forms are in uninstall_command.h.
#pragma once
#include <windows.h>

#include "foundation/run_log.h"
#include "uninstall/uninstall_command.h"
#include "uninstall/uninstall_record.h"

class RunningPrograms;

// In: argument, the program's command-line argument (null or empty: started without one),
// parsed by parseUninstallCommand. Returns the exit code: 0 in the interactive mode; with
// /S kExitRemoved, kExitRestartRequired or kExitFailed; in both modes kExitLogFailed, before
// anything is done, when /LOG= names a file that cannot be opened (RunLog::open: the first
// process creates it anew, the later ones of the chain append; an elevated one follows no
// link). Each process logs its steps and its result there. The working path is the install directory of the argument
// (cut to 259 units), else the executable's directory. Every process but the one that goes
// on to runRemoval (which runs in its own folder) first moves its current directory to the
// temporary folder, so that no process of the chain holds the install folder.
//  - working path is a directory the process may not read and write: a process that is
//    elevated or carries /ELEVATED shows "Unable to access ..." (silent: nothing) and fails;
//    any other starts itself through "runas" with /ELEVATED added and stops (silent: waits
//    for it and answers its exit code);
//  - no install directory: starts a temporary copy (relaunchFromTempCopy) and answers its
//    result;
//  - install directory: loads the record there and removes the product (runRemoval).
int uninstallMain(const wchar_t* argument);

// In: path, desiredAccess (generic or file rights). Returns true only when the path's owner,
// group and DACL can be read and AccessCheck with the process's token grants desiredAccess
// (mapped through the file generic mapping); every failure on the way gives false. Every
// token, handle and buffer acquired is released before returning.
bool hasDirectoryAccess(const wchar_t* path, DWORD desiredAccess);

// In: parameters (null counts as empty), wait. Starts the running executable through the
// "runas" verb with these parameters, in the temporary folder (never the install folder).
// Without wait returns 0 at once (a refused prompt just ends the chain). With wait returns
// the started process's exit code once it has ended, or kExitFailed when it could not be
// started.
int relaunchElevated(const wchar_t* parameters, bool wait);

// In: installDir, flags (silent, elevatedRelaunch are passed on). Copies the executable into
// a new file ("uni*.tmp"): inside a new private folder under the system's temporary folder
// "uninstall-<16 hex digits>" when this process is elevated (createPrivateFolder; its lock is
// inherited by the chain, and since the last process of the chain runs from it, the next
// run of setup.exe or an installer sweeps the emptied folder away), else in the user's
// temporary folder. Opens the copy delete-on-close with an inheritable handle and
// starts it in its folder with the command line "<copy>" <switches> <installDir>.
//  - interactive: does not wait; returns 0. Shows "Error launching uninstaller." when the
//    copy cannot be made, opened or started.
//  - silent: moves its own executable next to the copy ("<copy>.parent"; a running image can
//    be renamed but not deleted, and the recorded path must be gone when this process ends),
//    passes the copy /PARENT, /DONE and /RESTART, and waits: the copy's done event gives
//    kExitRemoved (kExitRestartRequired when the copy set the restart event too),
//    the copy ending first gives its exit code (its own executable is then moved back, and
//    the copy and its folder are removed). Nothing is shown.
// Closes every handle it opened.
// The copy gets /LOG= too.
int relaunchFromTempCopy(const wchar_t* installDir, const UninstallCommand& flags);

// In: command (its directory is the install directory). The temporary copy's work: sets the
// current directory to the copy's own folder, loads the record ("Missing Info File" when
// interactive; kExitFailed when silent), claims the product's run lock (foundation/run_lock.h:
// while a setup of the product holds it or a controller serves its pipe, says so unless
// silent and returns kExitBusy with nothing removed; the lock is given up before the done
// event), takes back a killed install's journal by the record's product name and shortcuts, finds the programs running from the install folder
// (RunningPrograms; the first process's executable spared), closes them and removes the
// product (silent: at once; interactive: after confirmAndUninstall), sets the restart event
// when files were left for the restart (interactive: reportRestart), sets the done event, waits for the first process to end and then
// deletes its moved executable (or, when it could not be moved, runs the removal once more
// for what it still held), and starts the handle holder. Returns the exit code.
// log (may be null) gets the record read, the programs found, each rollback step and
// RemovalLog's lines.
int runRemoval(const UninstallCommand& command, RunLog* log = nullptr);

// In: record, loaded; programs, what was found running in the install folder (null or none:
// the plain question). Asks "Do you wish to uninstall <displayName>?" (Yes/No), with the
// running programs named and the note that they will be closed. Answers whether Yes was
// pressed.
bool confirmAndUninstall(UninstallRecord& record, const RunningPrograms* programs);

// After a removal that left files for the restart: says that a restart completes the
// removal, or lists what could not even be scheduled (no administrator rights).
void reportRestart(const UninstallRecord& record);

// Starts "explorer.exe" as a debuggee that inherits every inheritable handle (among them the
// delete-on-close handle on the temporary copy) and is never resumed; the system ends it when
// this process exits, which closes the last handle and deletes the copy. Shows "Unable to
// delete self!" when it cannot be started and showErrors is set.
void startHandleHolder(bool showErrors);
