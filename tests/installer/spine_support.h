// Shared helpers of the installer spine and setupctl tests: Windows paths of the build's
// folders, fresh scratch folders, small files, named pipe ends, and child processes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A folder that ctest names in a Linux path environment variable (BIN_DIR, TEST_SCRATCH),
// as Wine shows it (under Z:), without a trailing backslash.
std::wstring folderFromEnvironment(const char* variable);
// The folder of the running test program (where the test helper programs are built).
std::wstring testProgramFolder();
// A new, empty folder TEST_SCRATCH\<suite>\<name> (removed first if it exists).
std::wstring freshFolder(const std::wstring& suite, const std::wstring& name);
// A product identifier of this test process and case, so runs never share a pipe name.
std::wstring uniqueGuid(const std::wstring& name);

void writeFile(const std::wstring& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string readFile(const std::wstring& path);
bool pathExists(const std::wstring& path);
// The names in folder, sorted, without "." and "..".
std::vector<std::wstring> folderNames(const std::wstring& folder);
std::string utf8(const std::wstring& text);

// The 4 little-endian bytes of value.
std::string int32Bytes(int32_t value);
// The UTF-16LE bytes of text (no terminator).
std::string utf16Bytes(const std::wstring& text);

// The server end of a message-mode pipe "\\.\pipe\" + name with one instance.
HANDLE createServerPipe(const std::wstring& name, bool overlapped);
// A client end opened as the installer opens it, set to message read mode.
HANDLE openClientPipe(const std::wstring& name);

// One message on a synchronous handle; true when all of it was written.
bool writeMessage(HANDLE pipe, const std::string& bytes);

struct ProcessRun {
  bool started = false;
  bool exited = false;  // false: still running at the hang guard, then terminated
  DWORD exitCode = 0;
};
// Starts program with commandLine in currentFolder (standard output and error into the
// given files when not empty); does not wait. Answers the process handle, or null.
HANDLE startProcess(const std::wstring& program, const std::wstring& commandLine,
                    const std::wstring& currentFolder, const std::wstring& outputFile = L"",
                    const std::wstring& errorFile = L"");
// Waits for process to exit; a process still running after the hang guard (minutes, far
// beyond any normal run) is terminated and reported as not exited. Closes the handle.
ProcessRun finishProcess(HANDLE process);
