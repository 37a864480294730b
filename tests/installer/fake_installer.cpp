// A stand-in for installer.exe in the setupctl tests. It takes its argument as the real
// installer does, treats it as the path of a script, records what it was given in
// "fake-installer.txt" in its current directory, connects to the pipe named by
// "install.properties" and reads the handshake field by field, then follows the script.
//
// Script tokens, whitespace-separated:
//   exit N    exit with code N at once, before connecting to the pipe
//   reject    read only the version, then close the pipe and exit
//   commit N  commit N MiB of private memory and touch every page (kept until exit)
//   flush     wait until the controller has read every value written so far
//   <number>  write the number as one 4-byte progress value
// After the last token the pipe is closed and the program exits with 0.
#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "foundation/properties_file.h"
#include "test_support.h"

using testsupport::readFile;
using testsupport::utf8;

namespace {

class Record {
 public:
  Record() {
    file_ = CreateFileW(L"fake-installer.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~Record() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  void line(const std::string& key, const std::string& value) {
    std::string text = key + "=" + value + "\n";
    DWORD written = 0;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

 private:
  HANDLE file_;
};

// Reads exactly count bytes, across message boundaries; false when the pipe ends first.
bool readExactly(HANDLE pipe, void* buffer, DWORD count) {
  DWORD have = 0;
  while (have < count) {
    DWORD got = 0;
    if (!ReadFile(pipe, static_cast<char*>(buffer) + have, count - have, &got, nullptr) &&
        GetLastError() != ERROR_MORE_DATA)
      return false;
    if (got == 0) return false;
    have += got;
  }
  return true;
}

}  // namespace

int wmain() {
  wchar_t argument[kPathUnits];
  commandLineArgument(argument, kPathUnits);
  wchar_t folder[MAX_PATH];
  DWORD folderLength = GetCurrentDirectoryW(MAX_PATH, folder);

  Record record;
  record.line("argument", utf8(argument));
  record.line("cwd", utf8(std::wstring(folder, folderLength)));

  std::istringstream script(readFile(argument));
  std::string token;
  std::streampos start = script.tellg();
  if (script >> token && token == "exit") {
    int code = 0;
    script >> code;
    record.line("exit", std::to_string(code));
    return code;
  }
  script.clear();
  script.seekg(start);

  ProductProperties properties(L"install.properties");
  wchar_t name[kPathUnits];
  boundedCopy(name, kPathUnits, L"\\\\.\\pipe\\");
  boundedConcat(name, kPathUnits, properties.productGUID);
  HANDLE pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    record.line("pipe", "cannot open");
    return 0;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);

  int32_t version = 0;
  bool ok = readExactly(pipe, &version, 4);
  record.line("version", std::to_string(version));
  if (script >> token && token == "reject") {
    CloseHandle(pipe);
    return 0;
  }
  script.clear();
  script.seekg(start);

  int32_t bits = 0, shortcut = 0;
  uint32_t length = 0;
  ok = ok && readExactly(pipe, &bits, 4) && readExactly(pipe, &shortcut, 4) && readExactly(pipe, &length, 4);
  std::wstring dir(ok && length < 32768 ? length : 0, L'\0');
  ok = ok && (dir.empty() || readExactly(pipe, &dir[0], length * 2));
  record.line("bits", std::to_string(bits));
  record.line("shortcut", std::to_string(shortcut));
  record.line("length", std::to_string(length));
  record.line("dir", utf8(dir));
  record.line("handshake", ok ? "complete" : "incomplete");

  while (script >> token) {
    if (token == "commit") {
      size_t bytes = 0;
      script >> bytes;
      bytes <<= 20;
      char* block = static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      for (size_t at = 0; block != nullptr && at < bytes; at += 4096) block[at] = 1;
      record.line("committed", block != nullptr ? "yes" : "no");
      continue;
    }
    if (token == "flush") {
      FlushFileBuffers(pipe);
      continue;
    }
    int32_t value = static_cast<int32_t>(std::stol(token));
    DWORD written = 0;
    WriteFile(pipe, &value, 4, &written, nullptr);
  }
  CloseHandle(pipe);
  return 0;
}
