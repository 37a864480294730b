// Starting a program with the person's own rights: the installed product after the wizard's
// "Run", and the programs that were closed for an install. Nothing is ever started with an
// elevated token: an elevated caller starts through the person's unelevated shell or not at
// all.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/handles.h"

// Results of startWithOwnRights.
using StartResult = uint32_t;
constexpr StartResult kStartOk = 0;
constexpr StartResult kStartFailed = 1;   // the process could not be created
constexpr StartResult kStartNoShell = 2;  // elevated, and no unelevated shell to start it from

// What a start asks of the system; tests give their own.
class ProgramStartPlatform {
 public:
  virtual ~ProgramStartPlatform() {}
  // Whether this process runs with an elevated token.
  virtual bool isElevated() = 0;
  // Out: shell, the process of this desktop's shell (GetShellWindow), opened to be a
  // parent, when it runs unelevated. False when there is none (a service's desktop, a
  // deployment tool's SYSTEM session) or it is elevated itself.
  virtual bool openUnelevatedShell(KernelHandle& shell) = 0;
  // Creates program in folder; parent null: as this process's child, else as parent's (it
  // then gets the parent's token). Answers whether a process was created.
  virtual bool create(const wchar_t* program, const wchar_t* folder, HANDLE parent) = 0;
};

// In: platform (null: the system). Whether startWithOwnRights can start anything: this
// process is not elevated, or an unelevated shell is there to start from.
bool canStartWithOwnRights(ProgramStartPlatform* platform = nullptr);

// In: program (full path), folder (its current directory), platform (null: the system).
// Starts it as Explorer would: a console program gets a console of its own. Unelevated, as
// this process's child; elevated, only as a child of the unelevated shell, so that the
// program gets the person's own token, never this process's. Returns kStartOk,
// kStartNoShell (nothing started) or kStartFailed.
StartResult startWithOwnRights(const wchar_t* program, const wchar_t* folder, ProgramStartPlatform* platform = nullptr);

// The same start of program with arguments after it (the current directory this process's),
// for a caller that waits for it: process gets its handle. The system's platform only.
// Returns kStartOk, kStartNoShell (nothing started) or kStartFailed.
StartResult startWithOwnRightsAndWait(const wchar_t* program, const wchar_t* arguments, KernelHandle& process);
