// The uninstaller's command line: the switches that travel through its relaunches and the
// install directory.
//
// Registered forms (what the list of installed programs and deployment tools run):
//   "<install dir>\uninstall.exe"            ask, then remove; exit code 0
//   "<install dir>\uninstall.exe" /S         remove silently; exit code 0, 3010 or 1603
//   "<install dir>\uninstall.exe" /S /LOG=<file>   the same, with a log of the removal
// Forms the uninstaller makes for itself:
//   "<exe>" [/S] /ELEVATED [/LOG="<file>"]   the same file started again through "runas"
//   "<copy>" [/S] [/ELEVATED] [/PARENT=<handle> /DONE=<handle> /RESTART=<handle>] [/LOG="<file>"]
//            <install dir>
//                                            the temporary copy that does the work
// Grammar of the argument (the text after the program name, see commandLineArgument): zero
// or more switches, each "/" and a word, case-insensitive, separated by blanks; the first
// text that is not one of the switches below starts the install directory, which runs to the
// end of the line unchanged (blanks included, no quotes). An install directory never begins
// with "/" (it is absolute: "C:\..." or "\\server\..."), so the two cannot be confused.
//   /S          silent: no question and no message box; the first process waits for the
//               copy and exits with its code (0 removed, 3010 removed but files in use go
//               at the next restart, 1603 nothing could be removed)
//   /ELEVATED   this process was started through "runas" by another instance (or by it, in
//               the copy's case): it never asks for elevation again
//   /PARENT=n   silent mode only: an inherited handle (decimal) on the waiting first process,
//   /DONE=n     and on the event the copy sets once the removal is done,
//   /RESTART=n  and on the event it sets before that when a restart completes the removal
//   /LOG=<file> a log of the removal (RunLog), which every process of the chain appends to;
//               blanks inside quotes (around the switch or the path) belong to the path;
//               made absolute; written back quoted
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// The command lines of the relaunches (quoted path, blank, switches, install directory), and
// so the buffer the uninstaller reads its own argument into.
constexpr size_t kUninstallCommandUnits = 1024;

#include "foundation/bounded_string.h"

struct UninstallCommand {
  bool silent;
  bool elevatedRelaunch;
  uintptr_t parentProcess;  // handle value; 0: none
  uintptr_t doneEvent;      // handle value; 0: none
  uintptr_t restartEvent;   // handle value; 0: none
  wchar_t directory[kPathUnits];  // empty: started without install directory
  wchar_t logPath[kPathUnits];    // /LOG=, full path; empty: no log
};

// Exit codes of the silent mode; the interactive mode always exits with 0.
using UninstallExitCode = int;
constexpr UninstallExitCode kExitRemoved = 0;
constexpr UninstallExitCode kExitRestartRequired = 3010;  // removed; what was in use goes at the restart
constexpr UninstallExitCode kExitFailed = 1603;
constexpr UninstallExitCode kExitBusy = 1618;  // a setup of the product is at work: nothing was removed
constexpr UninstallExitCode kExitLogFailed = 1622;  // the /LOG= file cannot be created; nothing was done

// In: argument (null counts as empty). Out: command, filled by the grammar above; a
// directory longer than 259 units is cut. A /PARENT, /DONE or /RESTART without a decimal
// value is not a switch and so starts the directory.
void parseUninstallCommand(const wchar_t* argument, UninstallCommand* command);

// In: command. Out: parameters (capacity units) in the grammar above: the switches set, in
// the order /S /ELEVATED /PARENT /DONE /RESTART, then the directory. Returns false, with parameters
// empty, when it does not fit.
bool formatUninstallCommand(const UninstallCommand& command, wchar_t* parameters, size_t capacity);

// In: command, the process's own; processElevated, isProcessElevated(). True when a process
// that is denied access may still start itself through "runas": neither elevated nor started
// that way already. Elevation is asked for at most once, so that where "runas" yields no
// elevated token (UAC turned off, a standard user) the chain ends instead of repeating.
inline bool mayAskForElevation(const UninstallCommand& command, bool processElevated) {
  return !command.elevatedRelaunch && !processElevated;
}

// In: command. Out: parameters (capacity units) for the "runas" relaunch: the same switches
// and directory with /ELEVATED added and without /PARENT, /DONE and /RESTART (handles do not travel
// through "runas"). Returns false, with parameters empty, when they do not fit.
bool elevationParameters(const UninstallCommand& command, wchar_t* parameters, size_t capacity);

// The code the process exits with after a failure: kExitFailed when silent, else 0.
inline int failureExitCode(const UninstallCommand& command) { return command.silent ? kExitFailed : 0; }
