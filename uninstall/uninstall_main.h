// The uninstaller's choreography of processes: whether to start itself elevated, hand the
// work to a temporary copy of itself, or ask the user and remove the product, and how the
// temporary copy gets deleted once it has exited.
#pragma once
#include <windows.h>

#include "uninstall/uninstall_record.h"

// In: argument, the program's single argument (null or empty: started without one).
// Returns 0 always. Without argument the working path is the executable's directory, with
// one it is the argument (cut to 259 units).
//  - working path is a directory the process may not read and write: an elevated process
//    shows "Unable to access ..." and stops; any other starts itself through "runas" with
//    the argument as parameters and stops;
//  - no argument: starts a temporary copy of the executable with the working path;
//  - argument: loads the record there, asks, removes on Yes, then starts the handle holder
//    that lets the temporary copy be deleted; without a record shows "Missing Info File".
int uninstallMain(const wchar_t* argument);

// In: path, desiredAccess (generic or file rights). Returns true only when the path's owner,
// group and DACL can be read and AccessCheck with the process's token grants desiredAccess
// (mapped through the file generic mapping); every failure on the way gives false. Every
// token, handle and buffer acquired is released before returning.
bool hasDirectoryAccess(const wchar_t* path, DWORD desiredAccess);

// In: parameters (null counts as empty). Starts the running executable through the "runas"
// verb with these parameters, in the executable's directory, and does not wait. The result
// is not examined: a refused prompt just ends the chain.
void relaunchElevated(const wchar_t* parameters);

// In: installDir. Copies the executable to a new file in the temporary folder, opens that file
// delete-on-close with an inheritable handle and starts it with the command line
// "<temporary path>" <installDir>. Shows "Error launching uninstaller." when the copy cannot
// be opened or started. Does not wait for the child; closes every handle it opened.
void relaunchFromTempCopy(const wchar_t* installDir);

// In: record, loaded. Asks "Do you wish to uninstall <displayName>?" (Yes/No); only Yes
// calls record.removeAll().
void confirmAndUninstall(UninstallRecord& record);

// Starts "explorer.exe" as a debuggee that inherits every inheritable handle (among them the
// delete-on-close handle on the temporary copy) and is never resumed; the system ends it when
// this process exits, which closes the last handle and deletes the copy. Shows "Unable to
// delete self!" when it cannot be started.
void startHandleHolder();
