#include "tools/common/tool_support.h"

#include "platform/platform.h"

#include <cstdio>
#include <cwchar>

#include "project_version.h"

std::wstring fullPath(const std::wstring& path) {
  DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return std::wstring();
  std::wstring full(units, L'\0');
  units = GetFullPathNameW(path.c_str(), units, &full[0], nullptr);
  full.resize(units);
  return full;
}

std::wstring besideThisProgram(const wchar_t* file) {
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring path(self, length < 32768 ? length : 0);
  const size_t slash = path.find_last_of(L"\\/");
  path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  return path + file;
}

void printToolError(const wchar_t* tool, const std::wstring& text) {
  std::wstring line = std::wstring(tool) + L": " + text + L"\n";
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (WriteConsoleW(error, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr)) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], bytes, nullptr, nullptr);
  WriteFile(error, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

bool printedVersion(const wchar_t* tool, int argc, wchar_t** argv) {
  if (argc != 2 || std::wcscmp(argv[1], L"--version") != 0) return false;
  std::fwprintf(stdout, L"%ls %hs\n", tool, PROJECT_VERSION_TEXT);
  std::fflush(stdout);
  return true;
}
