// What every vendor tool needs besides its own job: full paths, the files installed beside
// the tool, and its error line.
#pragma once
#include <string>

// GetFullPathNameW of path; empty when it fails.
std::wstring fullPath(const std::wstring& path);

// The full path of file in the folder of this program's executable (GetModuleFileNameW).
std::wstring besideThisProgram(const wchar_t* file);

// Writes "<tool>: <text>" and a line feed to the standard error: WriteConsoleW on a
// console, UTF-8 otherwise.
void printToolError(const wchar_t* tool, const std::wstring& text);

// With the one argument "--version": writes "<tool> <project version>" and a line feed to the
// standard output and answers true (the tool then exits 0); false for any other command line.
bool printedVersion(const wchar_t* tool, int argc, wchar_t** argv);
