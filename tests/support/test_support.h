// Helpers that every test program shares: Windows paths of the folders ctest names, scratch
// folders, whole-file reads and writes, folder and list contents, text conversions, names
// unique to the process, and child processes waited for behind a hang guard.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// ---- Paths

// A path as a program under Wine sees it: a Linux path "/x/y" becomes "Z:\x\y"; every "/"
// becomes "\" and trailing backslashes are dropped. An empty text answers an empty path.
std::wstring windowsPath(const std::string& path);
// windowsPath() of an environment variable that ctest sets (BIN_DIR, SOURCE_DIR,
// TEST_SCRATCH); empty when it is unset or empty.
std::wstring folderFromEnvironment(const char* variable);
// BIN_DIR\file: a program or file of the build.
std::wstring binPath(const std::wstring& file);
// The full path of the running program, and its folder (where the test helper programs
// are built), without a trailing backslash.
std::wstring testProgramPath();
std::wstring testProgramFolder();
// The path with every backslash turned into "/", as the install record writes paths.
std::wstring forwardSlashes(std::wstring path);
// The shell folder csidl (SHGetFolderPathW, its current path) with backslashes; empty when
// it cannot be resolved.
std::wstring shellFolder(int csidl);
// The user's temporary folder (GetTempPathW) without its trailing backslash.
std::wstring userTemporaryFolder();
// The system's temporary folder an elevated process makes its private folders in: the
// Windows folder's SystemTemp where that folder exists (newer systems), else its Temp.
std::wstring systemTemporaryFolder();

// ---- Scratch folders

// TEST_SCRATCH\suite (the temporary folder stands in when TEST_SCRATCH is unset), created
// with its missing parents; without a trailing backslash. What it holds is kept.
std::wstring scratchFolder(const std::wstring& suite);
// scratchFolder(suite)\name; the name itself is neither created nor removed.
std::wstring scratchPath(const std::wstring& suite, const std::wstring& name);
// scratchFolder(suite)\name, removed with everything in it and created anew with its
// missing parents (name may hold backslashes). Answers the folder's path.
std::wstring freshFolder(const std::wstring& suite, const std::wstring& name);
// freshFolder(suite, group\<name of the running test>): a folder of each test case's own.
// Only inside a running test.
std::wstring freshTestFolder(const std::wstring& suite, const std::wstring& group);

// ---- Files and folders

// Creates path (absolute) and its missing parents; an existing folder is fine.
void makeDirectories(const std::wstring& path);
// Removes path with everything below it, read-only files included; a missing path is fine.
void removeTree(const std::wstring& path);
// True when path names a file or a folder.
bool pathExists(const std::wstring& path);

// Makes link a symbolic link to the folder target; true when it then shows as a reparse
// point. Windows: CreateSymbolicLinkW. Wine makes none with it, but shows a Linux symbolic
// link as one: ln is started as a Unix program (Wine starts those too) and waited for.
bool makeFolderLink(const std::wstring& link, const std::wstring& target);

// The DACL of path as SDDL ("(unreadable)" when it cannot be read).
std::wstring daclText(const std::wstring& path);
// Whether the tests run under Wine (ntdll exports wine_get_version).
bool runsUnderWine();
// The SID of the process's user as text.
std::wstring currentUserSid();
// Writes bytes to path, replacing the file; fails the running test (with the path) when
// the file cannot be created or not all of it is written.
void writeFile(const std::wstring& path, const std::string& bytes);
// The whole content of path (opened sharing read, write and delete); empty when it cannot
// be opened.
std::string readFile(const std::wstring& path);
// The names in folder, one level, sorted, without "." and ".."; empty when it cannot be
// listed.
std::vector<std::wstring> folderNames(const std::wstring& folder);

// The items of a list that has count() and at(index) (SortedStringList), in order.
template <typename List>
std::vector<std::wstring> itemsOf(const List& list) {
  std::vector<std::wstring> items;
  for (uint32_t i = 0; i < list.count(); ++i) items.emplace_back(list.at(i));
  return items;
}

// ---- Text

// UTF-8 of UTF-16 text, through the platform (embedded nulls are kept).
std::string utf8(const std::wstring& text);
// UTF-16 of UTF-8 text, through the platform.
std::wstring fromUtf8(const std::string& text);
// prefix + this process's identifier + suffix: a name that test programs running side by
// side never share (pipes, registry keys, output files).
std::wstring processUniqueName(const std::wstring& prefix, const std::wstring& suffix = L"");

// ---- Child processes

// Only there to end a hung child, so that the test fails instead of blocking ctest: minutes,
// far beyond any normal run.
constexpr DWORD kHangGuardMs = 120000;

struct ProcessRun {
  bool started = false;
  bool exited = false;  // false: still running at the hang guard, then terminated
  DWORD exitCode = 0;   // meaningful when exited
};

// Starts program with commandLine (which names the program itself first) in currentFolder
// (empty: this process's current folder), with standard output and error going into the
// given files when they are not empty (each created anew; standard input is inherited)
// and with creationFlags for CreateProcessW. Does not wait. Answers the process handle,
// which the caller hands to finishProcess, or null when the process could not be started.
HANDLE startProcess(const std::wstring& program, const std::wstring& commandLine,
                    const std::wstring& currentFolder, const std::wstring& outputFile = L"",
                    const std::wstring& errorFile = L"", DWORD creationFlags = 0);
// Waits for process (may be null: answers started false) to exit; one still running after
// hangGuardMs (INFINITE: never) is terminated and reported as not exited. Closes the handle.
ProcessRun finishProcess(HANDLE process, DWORD hangGuardMs = kHangGuardMs);

}  // namespace testsupport
