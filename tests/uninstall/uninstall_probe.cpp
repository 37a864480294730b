// uninstall_probe: what the end-to-end tests of the uninstaller need to see from inside Wine.
//   dialog-text <caption>     prints the text of the message box with that caption (exit 1: none)
//   processes                 prints "<pid>\t<executable>\t<command line>" for every process
//   set-dacl <path> <sddl>    replaces the DACL of path with the one of an SDDL text
//   dacl <path>               prints the DACL of path as SDDL (GetNamedSecurityInfoW)
//   user-sid                  prints the SID of the probe's user
//   known-folder <csidl>      prints the folder's path (SHGetFolderPathW)
//   run <command line> [<current directory>]
//                             starts the command line as the list of installed programs
//                             does (CreateProcessW without application name), in the given
//                             current directory (default: the probe's), waits for it and
//                             exits with its exit code (255 when it cannot be started)
//   run-code <command line> [<current directory>]
//                             the same, but prints the exit code in full (a Linux exit status
//                             keeps only its low 8 bits) and exits with 0 (255: not started)
//   run-code-unelevated <command line> [<current directory>]
//                             run-code with the unelevated token linked to the probe's
//                             (as Explorer starts a program a person double-clicks while the
//                             probe itself runs elevated, as Wine runs every process)
//   run-peak <executable name> <command line>
//                             runs the command line as run-code does and meanwhile samples,
//                             every few milliseconds, the private memory (committed bytes,
//                             PeakPagefileUsage or PagefileUsage, the larger) of every process
//                             of that executable name; prints "<exit code> <peak bytes>"
// Output is UTF-8, one item per line.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

void print(const std::wstring& text) {
  std::string out = testsupport::utf8(text) + '\n';
  fwrite(out.data(), 1, out.size(), stdout);
}

// The static text control of a message box has the identifier 0xFFFF.
int dialogText(const wchar_t* caption) {
  HWND box = FindWindowW(L"#32770", caption);
  if (box == nullptr) return 1;
  wchar_t text[2048] = L"";
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  print(text);
  return 0;
}

// Reads the command line out of the process's parameter block.
std::wstring commandLineOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return L"?";
  std::wstring line = L"?";
  PROCESS_BASIC_INFORMATION basic = {};
  ULONG got = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), &got) == 0) {
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    SIZE_T read = 0;
    if (ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof(peb), &read) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof(parameters), &read)) {
      std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
      if (text.empty() ||
          ReadProcessMemory(process, parameters.CommandLine.Buffer, &text[0], parameters.CommandLine.Length, &read)) {
        line = text;
      }
    }
  }
  CloseHandle(process);
  return line;
}

int processes() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    print(std::to_wstring(entry.th32ProcessID) + L"\t" + entry.szExeFile + L"\t" + commandLineOf(entry.th32ProcessID));
  }
  CloseHandle(snapshot);
  return 0;
}

int setDacl(const wchar_t* path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return 1;
  BOOL set = SetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set ? 0 : 1;
}

int dacl(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return 1;
  wchar_t* text = nullptr;
  const BOOL converted =
      ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  LocalFree(descriptor);
  if (!converted) return 1;
  print(text);
  LocalFree(text);
  return 0;
}

int userSid() {
  HANDLE token = nullptr;
  BYTE buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 1;
  const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
                    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  CloseHandle(token);
  if (!read) return 1;
  print(text);
  LocalFree(text);
  return 0;
}

int knownFolder(const wchar_t* csidl) {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, _wtoi(csidl), nullptr, 0, path))) return 1;
  print(path);
  return 0;
}

// Starts commandLine, waits for it and answers its exit code; -1 when it cannot be started.
// The primary token of the probe's linked (unelevated) token; null when there is none.
HANDLE unelevatedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  TOKEN_LINKED_TOKEN linked = {};
  DWORD length = 0;
  TOKEN_ELEVATION elevation = {};
  HANDLE primary = nullptr;
  if (GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &length)) {
    if (GetTokenInformation(linked.LinkedToken, TokenElevation, &elevation, sizeof(elevation), &length) &&
        elevation.TokenIsElevated == 0) {
      DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    }
    CloseHandle(linked.LinkedToken);
  }
  CloseHandle(own);
  return primary;
}

int64_t runAndWait(const wchar_t* commandLine, const wchar_t* currentDirectory, bool unelevated = false) {
  std::wstring line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  HANDLE token = unelevated ? unelevatedToken() : nullptr;
  if (unelevated && token == nullptr) return -1;
  const BOOL started =
      token != nullptr
          ? CreateProcessAsUserW(token, nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, currentDirectory,
                                 &startup, &child)
          : CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, currentDirectory, &startup, &child);
  if (token != nullptr) CloseHandle(token);
  if (!started) return -1;
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 255;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  return code;
}

int run(const wchar_t* commandLine, const wchar_t* currentDirectory) {
  const int64_t code = runAndWait(commandLine, currentDirectory);
  return code < 0 ? 255 : static_cast<int>(code);
}

int runCode(const wchar_t* commandLine, const wchar_t* currentDirectory, bool unelevated = false) {
  const int64_t code = runAndWait(commandLine, currentDirectory, unelevated);
  if (code < 0) return 255;
  print(std::to_wstring(code));
  return 0;
}

// The largest private memory of any running process named image, raised into peak. The
// handles of the processes met stay open in watched (keyed by id) so that a process that
// ends between two samples keeps its counters readable.
void samplePeak(const wchar_t* image, std::vector<std::pair<DWORD, HANDLE>>& watched, uint64_t& peak) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (lstrcmpiW(entry.szExeFile, image) != 0) continue;
      bool known = false;
      for (const auto& process : watched) known = known || process.first == entry.th32ProcessID;
      if (known) continue;
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
      if (process != nullptr) watched.emplace_back(entry.th32ProcessID, process);
    }
    CloseHandle(snapshot);
  }
  for (const auto& process : watched) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(process.second, &counters, sizeof(counters))) continue;
    const uint64_t bytes = counters.PeakPagefileUsage > counters.PagefileUsage ? counters.PeakPagefileUsage
                                                                               : counters.PagefileUsage;
    if (bytes > peak) peak = bytes;
  }
}

int runPeak(const wchar_t* image, const wchar_t* commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return 255;
  CloseHandle(child.hThread);
  std::vector<std::pair<DWORD, HANDLE>> watched;
  uint64_t peak = 0;
  do {
    samplePeak(image, watched, peak);
  } while (WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT);
  samplePeak(image, watched, peak);
  for (const auto& process : watched) CloseHandle(process.second);
  DWORD code = 255;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  print(std::to_wstring(code) + L" " + std::to_wstring(peak));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"dialog-text" && argc == 3) return dialogText(argv[2]);
  if (command == L"processes" && argc == 2) return processes();
  if (command == L"set-dacl" && argc == 4) return setDacl(argv[2], argv[3]);
  if (command == L"known-folder" && argc == 3) return knownFolder(argv[2]);
  if (command == L"dacl" && argc == 3) return dacl(argv[2]);
  if (command == L"user-sid" && argc == 2) return userSid();
  if (command == L"run-peak" && argc == 4) return runPeak(argv[2], argv[3]);
  if ((command == L"run" || command == L"run-code" || command == L"run-code-unelevated") && (argc == 3 || argc == 4)) {
    const wchar_t* currentDirectory = argc == 4 ? argv[3] : nullptr;
    if (command == L"run") return run(argv[2], currentDirectory);
    return runCode(argv[2], currentDirectory, command == L"run-code-unelevated");
  }
  fputs("usage: uninstall_probe dialog-text <caption> | processes | set-dacl <path> <sddl> | dacl <path> | user-sid | known-folder <csidl> | run[-code[-unelevated]] <command line> [<current directory>] | run-peak <executable name> <command line>\n",
        stderr);
  return 2;
}
