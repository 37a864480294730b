// rawctl: a bare setup controller for tests, which hands the installer a module argument
// exactly as given (setupctl insists on an existing file; this one does not).
//
//   rawctl.exe [--quote] [--stdout-pipe] [--kill-at <percent>] <installer> <install-dir>
//              <32|64> <0|1 shortcut> <module-argument>
//
// Serves "\\.\pipe\" + productGUID of install.properties in the current directory, starts
// the installer with its quoted path, one blank and the module argument (in double quotes
// with --quote), writes the handshake and prints every value received, one per line.
// --stdout-pipe hands the installer an anonymous pipe as its standard output and error and
// reads that pipe only after the installer has exited (as a careless controller would); the
// bytes found there are counted on the standard error ("rawctl: N bytes of installer output").
// --kill-at ends the installer (TerminateProcess, as Task Manager or a deployment tool's
// time-out does) as soon as a value of at least that percentage has been read, without
// reading on: the installer is then somewhere past that point, never at its end.
// Exit codes: 0 the last value was 100; 1 the pipe closed without 100; 2 usage or setup;
// 3 the installer was killed.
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
  bool stdoutPipe = false;
  int32_t killAt = -1;
  for (; first < argc; ++first) {
    const std::wstring option = argv[first];
    if (option == L"--kill-at" && first + 1 < argc) {
      killAt = _wtoi(argv[++first]);
    } else if (option == L"--quote") {
      quote = true;
    } else if (option == L"--stdout-pipe") {
      stdoutPipe = true;
    } else {
      break;
    }
  }
  if (argc - first != 5) {
    std::fwprintf(stderr, L"usage: rawctl.exe [--quote] [--stdout-pipe] [--kill-at <percent>] <installer> <install-dir> <32|64> <0|1> <module-argument>\n");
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
  HANDLE outputRead = nullptr;
  HANDLE outputWrite = nullptr;
  if (stdoutPipe) {
    // A small buffer, so that a few lines of output fill it.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(&outputRead, &outputWrite, &inheritable, 512)) {
      std::fwprintf(stderr, L"rawctl: cannot create the output pipe\n");
      return 2;
    }
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
  }
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(installer.c_str(), &commandLine[0], nullptr, nullptr, stdoutPipe ? TRUE : FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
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
  bool killed = false;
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
      if (killAt >= 0 && value >= killAt && value < 100) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        std::fwprintf(stderr, L"rawctl: killed the installer at %d\n", value);
        killed = true;
        break;
      }
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  if (stdoutPipe) {
    // The installer is gone: with the last write end closed, reading ends at the pipe's end.
    CloseHandle(outputWrite);
    unsigned long total = 0;
    char bytes[4096];
    DWORD got = 0;
    while (ReadFile(outputRead, bytes, sizeof(bytes), &got, nullptr) && got > 0) total += got;
    CloseHandle(outputRead);
    std::fwprintf(stderr, L"rawctl: %lu bytes of installer output\n", total);
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  std::fwprintf(stderr, L"rawctl: installer exit code %lu\n", static_cast<unsigned long>(exitCode));
  CloseHandle(process.hProcess);
  CloseHandle(overlapped.hEvent);
  CloseHandle(pipe);
  if (killed) return 3;
  return last == 100 ? 0 : 1;
}
