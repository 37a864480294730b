// The first calls of each program of the system: libraries loaded by name afterwards come
// from the system folder only, never from the program's own folder or the current directory,
// where a download folder may hold planted DLLs; and an elevated process's current directory
// is one that only administrators can write.
#pragma once
#include <windows.h>

// Calls SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), looked up in kernel32 with
// GetProcAddress so that systems without it (Vista and 7 without the update that added it)
// still start; there SetDllDirectoryW(L"") takes the current directory out of the search
// (the program's own folder stays in it). Returns true when SetDefaultDllDirectories
// applied the restriction.
bool restrictDllSearch();

// Whether dacl (null: no DACL, everyone may do anything) lets Users, Authenticated Users or
// Everyone add or write a file (an allow entry for one of them whose mask, generic rights
// mapped to a file's, holds FILE_ADD_FILE/FILE_WRITE_DATA, FILE_APPEND_DATA, WRITE_DAC or
// WRITE_OWNER). Deny entries are not weighed: any such grant counts.
bool grantsOthersWrite(const ACL* dacl);
// Whether this program may start itself elevated ("runas"). In: restricted, whether the
// library search is restricted to the system folder (restrictDllSearch's answer); program,
// the program's full path. Without the restriction an elevated copy would load libraries
// from the program's own folder: true then only when that folder's DACL can be read and
// grantsOthersWrite is false for it.
bool mayElevateFrom(bool restricted, const wchar_t* program);
// mayElevateFrom with the platform's answer: the restriction is there when kernel32 has
// SetDefaultDllDirectories.
bool mayElevate(const wchar_t* program);

// Makes the system folder (GetSystemDirectoryW) the current directory, so that no relative
// name (a library, a program, a file) resolves in a folder a standard user can write. For
// elevated processes, once their command line's relative paths have been made full.
// Returns true when the directory was changed.
bool enterSystemFolder();

// The system folder (GetSystemDirectoryW) into folder (units, 260 at least); empty and false
// when it cannot be had.
bool systemDirectory(wchar_t* folder, unsigned units);
