#include "tools/common/tool_support.h"

#include "platform/platform.h"

#include <cstdarg>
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

#ifndef _WIN32
namespace {
void writeUtf8(DWORD which, const std::wstring& text);
}
#endif

void printToolText(const std::wstring& text) {
#ifdef _WIN32
  std::fwprintf(stdout, L"%ls", text.c_str());
  std::fflush(stdout);
#else
  writeUtf8(STD_OUTPUT_HANDLE, text);
#endif
}

namespace {

#ifndef _WIN32
// The text of format and arguments (vswprintf, in a buffer grown until it fits).
std::wstring formatted(const wchar_t* format, va_list arguments) {
  std::wstring text(256, L'\0');
  for (;;) {
    va_list copy;
    va_copy(copy, arguments);
    const int units = std::vswprintf(&text[0], text.size(), format, copy);
    va_end(copy);
    if (units >= 0) {
      text.resize(static_cast<size_t>(units));
      return text;
    }
    if (text.size() > (1u << 24)) return std::wstring();
    text.resize(text.size() * 4);
  }
}

void writeUtf8(DWORD which, const std::wstring& text) {
  HANDLE output = GetStdHandle(which);
  DWORD written = 0;
  if (WriteConsoleW(output, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
  WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}
#endif

}  // namespace

void toolPrintf(const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
#ifdef _WIN32
  std::vfwprintf(stdout, format, arguments);
#else
  writeUtf8(STD_OUTPUT_HANDLE, formatted(format, arguments));
#endif
  va_end(arguments);
}

void toolErrorPrintf(const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
#ifdef _WIN32
  std::vfwprintf(stderr, format, arguments);
#else
  writeUtf8(STD_ERROR_HANDLE, formatted(format, arguments));
#endif
  va_end(arguments);
}

bool printedVersion(const wchar_t* tool, int argc, wchar_t** argv) {
  if (argc != 2 || std::wstring(argv[1]) != L"--version") return false;
  std::wstring line = std::wstring(tool) + L" ";
  for (const char* at = PROJECT_VERSION_TEXT; *at != '\0'; ++at) line += static_cast<wchar_t>(*at);
  printToolText(line + L"\n");
  return true;
}

#ifndef _WIN32
int main(int argc, char** argv) {
  wchar_t** arguments = platformWideArguments(argc, argv);
  if (arguments == nullptr) return 1;
  return wmain(argc, arguments);
}
#endif
