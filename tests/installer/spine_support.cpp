/*
 * Builds the bytes and pipe ends with which tests can play both sides of a message-mode named
 * pipe. Both openers put the same prefix before a bare name, so two ends meet when given equal
 * names, the server created first.
 */
#include "spine_support.h"

std::wstring uniqueGuid(const std::wstring& name) {
  return L"{" + testsupport::processUniqueName(L"spine-test-", L"-" + name) + L"}";
}

std::string int32Bytes(int32_t value) {
  // Shifting an unsigned copy keeps negative values well defined: -2 gives FE FF FF FF.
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
    // A client handle starts in byte read mode whatever the pipe's type, so message mode is set
    // here.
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
