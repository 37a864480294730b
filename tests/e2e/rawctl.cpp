// rawctl: a bare setup controller for tests, which hands the installer a module argument
// exactly as given (setupctl insists on an existing file; this one does not).
//
//   rawctl.exe [--quote] <installer> <install-dir> <32|64> <0|1 shortcut> <module-argument>
//
// Serves "\\.\pipe\" + productGUID of install.properties in the current directory, starts
// the installer with its quoted path, one blank and the module argument (in double quotes
// with --quote), writes the handshake and prints every value received, one per line.
// Exit codes: 0 the last value was 100; 1 the pipe closed without 100; 2 usage or setup.
#include <windows.h>

#include <cstdio>
#include <string>

#include "foundation/properties_file.h"

namespace {

bool writeAll(HANDLE pipe, const void* bytes, DWORD count) {
  DWORD written = 0;
  return WriteFile(pipe, bytes, count, &written, nullptr) && written == count;
}

bool writeInt(HANDLE pipe, int32_t value) { return writeAll(pipe, &value, sizeof(value)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  bool quote = false;
  if (argc > 1 && std::wstring(argv[1]) == L"--quote") {
    quote = true;
    ++first;
  }
  if (argc - first != 5) {
    std::fwprintf(stderr, L"usage: rawctl.exe [--quote] <installer> <install-dir> <32|64> <0|1> <module-argument>\n");
    return 2;
  }
  const std::wstring installer = argv[first];
  const std::wstring dir = argv[first + 1];
  const int32_t bits = _wtoi(argv[first + 2]);
  const int32_t shortcut = _wtoi(argv[first + 3]);
  std::wstring module = argv[first + 4];
  if (quote) module = L"\"" + module + L"\"";

  ProductProperties properties(L"install.properties");
  if (properties.productGUID == nullptr || properties.productGUID[0] == L'\0') {
    std::fwprintf(stderr, L"rawctl: no productGUID in install.properties\n");
    return 2;
  }
  const std::wstring pipeName = std::wstring(L"\\\\.\\pipe\\") + properties.productGUID;
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fwprintf(stderr, L"rawctl: cannot create %ls\n", pipeName.c_str());
    return 2;
  }

  std::wstring commandLine = L"\"" + installer + L"\" " + module;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(installer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fwprintf(stderr, L"rawctl: cannot start %ls\n", installer.c_str());
    return 2;
  }
  CloseHandle(process.hThread);

  // Wait for the connection or for the installer to exit without one.
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
  if (!connected && GetLastError() == ERROR_IO_PENDING) {
    HANDLE waits[2] = {overlapped.hEvent, process.hProcess};
    DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    DWORD transferred = 0;
    connected = which == WAIT_OBJECT_0 && GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
  }

  int32_t last = -1;
  if (connected) {
    const int32_t length = static_cast<int32_t>(dir.size());
    bool sent = writeInt(pipe, 1) && writeInt(pipe, bits) && writeInt(pipe, shortcut) && writeInt(pipe, length) &&
                writeAll(pipe, dir.data(), static_cast<DWORD>(dir.size() * sizeof(wchar_t)));
    while (sent) {
      int32_t value = 0;
      DWORD got = 0;
      ResetEvent(overlapped.hEvent);
      BOOL ok = ReadFile(pipe, &value, sizeof(value), &got, &overlapped);
      if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(pipe, &overlapped, &got, TRUE);
      if (!ok || got != sizeof(value)) break;
      std::wprintf(L"%d\n", value);
      last = value;
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  std::fwprintf(stderr, L"rawctl: installer exit code %lu\n", static_cast<unsigned long>(exitCode));
  CloseHandle(process.hProcess);
  CloseHandle(overlapped.hEvent);
  CloseHandle(pipe);
  return last == 100 ? 0 : 1;
}
