/*
 * Turns the folders that ctest names in environment variables into Windows paths, builds scratch
 * folders under them, and wraps the platform's file, text, process and security calls for tests.
 * The scratch helpers stack: scratchBase() picks the root, and scratchFolder(), scratchPath(),
 * freshFolder() and freshTestFolder() each build on the one before. Paths are joined by appending
 * a backslash and a name, so the functions that supply a base drop trailing backslashes first. A
 * child process takes two calls: startProcess() hands over an open handle, and finishProcess()
 * waits on it and closes it. Nothing is remembered between calls except what lies on disk.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

namespace {

// Even a root loses its backslash: "C:\" becomes "C:", which is a full root again only once
// "\name" is appended.
void dropTrailingBackslashes(std::wstring& path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
}

// The first length units of a MAX_PATH buffer that a call filled (none when the path did not
// fit), without trailing backslashes.
std::wstring filledPath(const wchar_t* buffer, DWORD length) {
  // The calls report failure as 0 and a path that does not fit as MAX_PATH or more, so both give
  // an empty path and the unfilled buffer is never read.
  std::wstring path(buffer, length < MAX_PATH ? length : 0);
  dropTrailingBackslashes(path);
  return path;
}

// TEST_SCRATCH as a Windows path, or the temporary folder; without a trailing backslash.
std::wstring scratchBase() {
  const std::wstring base = folderFromEnvironment("TEST_SCRATCH");
  return base.empty() ? userTemporaryFolder() : base;
}

// An empty path and a file that cannot be created both answer INVALID_HANDLE_VALUE, which
// startProcess() takes as no redirection for that stream.
HANDLE inheritableOutput(const std::wstring& path) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  // TRUE marks the handle inheritable; the child receives it only if CreateProcessW is also told
  // to inherit handles.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::wstring windowsPath(const std::string& path) {
  // Example: "/tmp/x/" starts as "Z:", grows to "Z:\tmp\x\" and ends as "Z:\tmp\x"; "/" alone ends
  // as "Z:".
  std::wstring result;
  // ctest hands Linux paths; Wine shows the Linux root as drive Z:.
  if (!path.empty() && path[0] == '/') result = L"Z:";
  // The step through unsigned char keeps byte 0xE9 as unit 0x00E9; a signed char would be
  // sign-extended to 0xFFE9.
  for (char c : path) result += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  dropTrailingBackslashes(result);
  return result;
}

std::wstring folderFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  // A std::string must not be built from a null pointer, so an unset variable is passed on as
  // empty text.
  return windowsPath(value != nullptr ? value : "");
}

std::wstring binPath(const std::wstring& file) { return folderFromEnvironment("BIN_DIR") + L"\\" + file; }

std::wstring testProgramPath() {
  wchar_t self[MAX_PATH];
  return filledPath(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
}

std::wstring testProgramFolder() {
  const std::wstring path = testProgramPath();
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring forwardSlashes(std::wstring path) {
  for (wchar_t& unit : path) {
    if (unit == L'\\') unit = L'/';
  }
  return path;
}

std::wstring shellFolder(int csidl) {
  wchar_t folder[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) return std::wstring();
  return folder;
}

std::wstring userTemporaryFolder() {
  wchar_t temp[MAX_PATH];
  return filledPath(temp, GetTempPathW(MAX_PATH, temp));
}

std::wstring systemTemporaryFolder() {
  wchar_t windows[MAX_PATH];
  const std::wstring base = filledPath(windows, GetSystemWindowsDirectoryW(windows, MAX_PATH));
  const std::wstring systemTemp = base + L"\\SystemTemp";
  const DWORD attributes = GetFileAttributesW(systemTemp.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing folder would
  // pass as a directory.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return systemTemp;
  return base + L"\\Temp";
}

std::wstring scratchFolder(const std::wstring& suite) {
  const std::wstring folder = scratchBase() + L"\\" + suite;
  makeDirectories(folder);
  return folder;
}

std::wstring scratchPath(const std::wstring& suite, const std::wstring& name) {
  return scratchFolder(suite) + L"\\" + name;
}

std::wstring freshFolder(const std::wstring& suite, const std::wstring& name) {
  const std::wstring folder = scratchPath(suite, name);
  // Removal comes first because makeDirectories() leaves the content of an existing folder alone.
  removeTree(folder);
  makeDirectories(folder);
  return folder;
}

std::wstring freshTestFolder(const std::wstring& suite, const std::wstring& group) {
  // Parameterised tests are named "Name/rowN"; each gets a folder of its own at one level.
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& unit : test) {
    // "Reads/3" becomes "Reads_3"; a slash left in would be taken as a separator and nest the
    // folder one level deeper.
    if (unit == '/') unit = '_';
  }
  return freshFolder(suite, group + L"\\" + std::wstring(test.begin(), test.end()));
}

void makeDirectories(const std::wstring& path) {
  // SHCreateDirectoryExW creates the missing ancestors only along backslashes.
  std::wstring native = path;
  for (wchar_t& unit : native) {
    if (unit == L'/') unit = L'\\';
  }
  SHCreateDirectoryExW(nullptr, native.c_str(), nullptr);
}

void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following ".." would climb out of the tree being removed. The continue still reaches
      // FindNextFileW in the loop condition, so the search moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared beforehand.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The open search holds a handle on the folder, which would get in the way of removing it
    // below.
    FindClose(search);
  }
  // Works only on an empty folder, hence after the loop. For a missing path the search and this
  // call both fail, with no effect.
  RemoveDirectoryW(path.c_str());
}

bool pathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A failed ASSERT returns from this function only: the running test is marked as failed, but its
// code continues after the call.
void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << utf8(path);
  DWORD written = 0;
  // Empty content needs no write; written stays 0 and so still matches the size checked below.
  BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the assertion, which would otherwise return with the handle open.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write " << utf8(path);
}

std::string readFile(const std::wstring& path) {
  // Sharing all three accesses lets a file be read while another process still has it open, such
  // as a child's output file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string content;
  char buffer[4096];
  // A file of 10000 bytes arrives as 4096, 4096 and 1808; the next read gets 0 and ends the loop.
  // A failed read ends it too, keeping what came before.
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

std::vector<std::wstring> folderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The search order depends on the file system. Sorting compares code units, so "B" comes before
  // "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call only measures. Passing the length instead of -1 keeps a terminating null out of
  // the count: "é" is one unit and gives size 2.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size, nullptr, nullptr);
  return result;
}

std::wstring fromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  // Measures first, as utf8() does; a character outside the basic plane takes four bytes here and
  // yields two units.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], units);
  return result;
}

std::wstring processUniqueName(const std::wstring& prefix, const std::wstring& suffix) {
  return prefix + std::to_wstring(GetCurrentProcessId()) + suffix;
}

HANDLE startProcess(const std::wstring& program, const std::wstring& commandLine, const std::wstring& currentFolder,
                    const std::wstring& outputFile, const std::wstring& errorFile, DWORD creationFlags) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  HANDLE output = inheritableOutput(outputFile);
  HANDLE error = inheritableOutput(errorFile);
  const bool redirect = output != INVALID_HANDLE_VALUE || error != INVALID_HANDLE_VALUE;
  if (redirect) {
    // With this flag the child takes all three handles from startup, so standard input is passed
    // on explicitly, and a stream without a file gets INVALID_HANDLE_VALUE instead of this
    // process's own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  // CreateProcessW may write into the command line, so it gets a modifiable copy.
  std::wstring line = commandLine;
  PROCESS_INFORMATION started = {};
  BOOL ok = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, redirect ? TRUE : FALSE, creationFlags,
                           nullptr, currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &started);
  // The child holds its own duplicates by now; these are closed whether or not it started.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
  if (!ok) return nullptr;
  CloseHandle(started.hThread);
  return started.hProcess;
}

ProcessRun finishProcess(HANDLE process, DWORD hangGuardMs) {
  ProcessRun run;
  if (process == nullptr) return run;
  run.started = true;
  if (WaitForSingleObject(process, hangGuardMs) == WAIT_OBJECT_0) {
    run.exited = true;
    GetExitCodeProcess(process, &run.exitCode);
  } else {
    // Termination is only requested here, so the second wait makes sure the child is gone before
    // the caller touches files it held. The code 999 is not reported: exited stays false and
    // exitCode 0.
    TerminateProcess(process, 999);
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
  return run;
}

bool makeFolderLink(const std::wstring& link, const std::wstring& target) {
  // GetFileAttributesW describes the link itself and not its target, which is what makes the
  // reparse bit visible.
  auto isReparsePoint = [&] {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Without this export the system is Windows. The result of CreateSymbolicLinkW is not used,
  // since the check afterwards decides and also accepts a link that was already there.
  if (unixName == nullptr) {
    CreateSymbolicLinkW(link.c_str(), target.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return isReparsePoint();
  }
  // Whatever an earlier run left at the name (Wine removes a Linux link to a folder with
  // neither call, so it may still be there and do).
  if (isReparsePoint()) return true;
  char* linkName = unixName(link.c_str());
  char* targetName = unixName(target.c_str());
  std::wstring command = L"/bin/ln -s";
  // ln expects the target before the link: /bin/ln -s "/t/real" "/t/link". Both names were
  // allocated on the process heap for the caller, so each is freed once copied.
  for (char* name : {targetName, linkName}) {
    command += L" \"" + std::wstring(name, name + strlen(name)) + L"\"";
    HeapFree(GetProcessHeap(), 0, name);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(L"Z:\\bin\\ln", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Polls for the link itself, not for the end of ln: at most 100 sleeps of 50 ms, about 5
  // seconds.
  for (int waited = 0; waited < 100 && !isReparsePoint(); ++waited) Sleep(50);
  return isReparsePoint();
}

std::wstring daclText(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return L"(unreadable)";
  wchar_t* text = nullptr;
  std::wstring result = L"(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    result = text;
    LocalFree(text);
  }
  // dacl points into the descriptor, so this one call releases both.
  LocalFree(descriptor);
  return result;
}

bool runsUnderWine() {
  // GetModuleHandleW adds no reference to the module, so there is nothing to release.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[256];
  DWORD size = 0;
  std::wstring result;
  // The SID lies in buffer behind the TOKEN_USER that points to it, so it is turned into text
  // while buffer is alive. If the token could not be opened, this query fails and the answer is
  // empty.
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
      result = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return result;
}

}  // namespace testsupport
