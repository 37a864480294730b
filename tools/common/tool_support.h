// What every vendor tool needs besides its own job: full paths, the files installed beside
// the tool, and its error line.
#pragma once
#include <string>
#include <vector>

// The whole file at path into bytes (below 2 GiB). Returns false when it cannot be opened or
// read; GetLastError says why.
bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes);

// GetFullPathNameW of path; empty when it fails.
std::wstring fullPath(const std::wstring& path);

// The full path of file in the folder of this program's executable (GetModuleFileNameW);
// outside Windows, when it is not there but in the folder above, that one.
std::wstring besideThisProgram(const wchar_t* file);

// Writes "<tool>: <text>" and a line feed to the standard error: WriteConsoleW on a
// console, UTF-8 otherwise.
void printToolError(const wchar_t* tool, const std::wstring& text);

// Writes text to the standard output: on a console as it is, otherwise as UTF-8 (on Windows
// with "\r\n" line ends).
void printToolText(const std::wstring& text);

// printf-style output (wprintf's formats: %ls a wide string, %hs a narrow one) to the standard
// output and to the standard error, written as printToolText writes: the same text from
// both builds, whatever the C runtime's locale (its own wide output would lose what is not
// ASCII in a pipe or a file).
void toolPrintf(const wchar_t* format, ...);
void toolErrorPrintf(const wchar_t* format, ...);

// Every tool's entry point is wmain(argc, argv) with the arguments as UTF-16. On POSIX,
// tool_support's main converts the command line from UTF-8 and calls it.
int wmain(int argc, wchar_t** argv);

// With the one argument "--version": writes "<tool> <project version>" and a line feed to the
// standard output and answers true (the tool then exits 0); false for any other command line.
bool printedVersion(const wchar_t* tool, int argc, wchar_t** argv);
