#include "spine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Only there to end a hung child so that the test fails instead of blocking ctest.
constexpr DWORD kHangGuardMs = 120000;

}  // namespace

std::wstring folderFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  std::string text = value != nullptr ? value : "";
  std::wstring folder;
  // ctest hands Linux paths; Wine shows the Linux root as drive Z:.
  if (!text.empty() && text[0] == '/') folder = L"Z:";
  for (char c : text) folder += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::wstring testProgramFolder() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/"));
}

static void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

std::wstring freshFolder(const std::wstring& suite, const std::wstring& name) {
  std::wstring base = folderFromEnvironment("TEST_SCRATCH");
  if (base.empty()) {
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    base.assign(temp, length);
    while (!base.empty() && base.back() == L'\\') base.pop_back();
  }
  CreateDirectoryW(base.c_str(), nullptr);
  std::wstring folder = base + L"\\" + suite;
  CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\" + name;
  removeTree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::wstring uniqueGuid(const std::wstring& name) {
  return L"{spine-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name + L"}";
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << utf8(path);
  DWORD written = 0;
  BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(ok) << "cannot write " << utf8(path);
}

std::string readFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

bool pathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> folderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size, nullptr, nullptr);
  return result;
}

std::string int32Bytes(int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

std::string utf16Bytes(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  }
  return bytes;
}

HANDLE createServerPipe(const std::wstring& name, bool overlapped) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | (overlapped ? FILE_FLAG_OVERLAPPED : 0),
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
}

HANDLE openClientPipe(const std::wstring& name) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  }
  return pipe;
}

bool writeMessage(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

static HANDLE inheritableOutput(const std::wstring& path) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE startProcess(const std::wstring& program, const std::wstring& commandLine, const std::wstring& currentFolder,
                    const std::wstring& outputFile, const std::wstring& errorFile) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  HANDLE output = inheritableOutput(outputFile);
  HANDLE error = inheritableOutput(errorFile);
  const bool redirect = output != INVALID_HANDLE_VALUE || error != INVALID_HANDLE_VALUE;
  if (redirect) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  std::wstring line = commandLine;
  PROCESS_INFORMATION started = {};
  BOOL ok = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, redirect ? TRUE : FALSE, 0, nullptr,
                           currentFolder.c_str(), &startup, &started);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
  if (!ok) return nullptr;
  CloseHandle(started.hThread);
  return started.hProcess;
}

ProcessRun finishProcess(HANDLE process) {
  ProcessRun run;
  if (process == nullptr) return run;
  run.started = true;
  if (WaitForSingleObject(process, kHangGuardMs) == WAIT_OBJECT_0) {
    run.exited = true;
    GetExitCodeProcess(process, &run.exitCode);
  } else {
    TerminateProcess(process, 999);
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
  return run;
}
