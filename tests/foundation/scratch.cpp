/*
 * Picks a scratch folder from TEST_SCRATCH or the system's temporary folder, creates it once per
 * process, and writes and reads whole files by path. The path helpers share that one folder
 * string.
 */
#include "scratch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

namespace {

std::wstring makeScratchDirectory() {
  std::wstring base;
  const char* scratch = std::getenv("TEST_SCRATCH");
  if (scratch != nullptr && scratch[0] != '\0') {
    std::string value(scratch);
    // ctest hands a Linux path; Wine shows the Linux root as drive Z:.
    if (value[0] == '/') value = "Z:" + value;
    base.assign(value.begin(), value.end());
  } else {
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    base.assign(temp, length);
  }
  for (wchar_t& c : base) {
    if (c == L'/') c = L'\\';
  }
  if (base.empty() || base.back() != L'\\') base += L'\\';
  // CreateDirectoryW makes one level at a time, so the base comes before the subfolder. The
  // results are ignored because an existing folder also counts as a failure.
  CreateDirectoryW(base.c_str(), nullptr);
  base += L"foundation_tests\\";
  CreateDirectoryW(base.c_str(), nullptr);
  return base;
}

}  // namespace

const std::wstring& scratchDirectory() {
  // A local static is initialised on the first call, so later calls reuse the string.
  static const std::wstring directory = makeScratchDirectory();
  return directory;
}

std::wstring scratchPath(const std::wstring& name) { return scratchDirectory() + name; }

void writeBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create a scratch file";
  DWORD written = 0;
  // With no bytes to write, written stays 0 and still equals the size below.
  BOOL ok = bytes.empty() ? TRUE
                          : WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the check, because a failing ASSERT returns from the function at once.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write a scratch file";
}

std::string readBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}
