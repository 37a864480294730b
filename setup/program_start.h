// Starting a program with the person's own rights: the installed product after the wizard's
// "Run", and the programs that were closed for an install.
#pragma once
#include <windows.h>

// In: program (full path), folder (its current directory). Starts it as Explorer would: a
// console program gets a console of its own. When this process is elevated, the start goes
// through the shell's process as parent, so that the program gets the shell's (the person's
// unelevated) token; only when that is not possible does it start as this process's child.
// arguments (null: none) follow the quoted program on its command line. process (null: not
// wanted) gets the started process's handle, which the caller then owns and closes.
// Returns whether a process was started.
bool startWithOwnRights(const wchar_t* program, const wchar_t* folder, const wchar_t* arguments = nullptr,
                        HANDLE* process = nullptr);
