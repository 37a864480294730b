/*
 * Gives the command-line tools their shared file reading, path lookup and text output. The print
 * functions come down to one writer, which tries the console first and falls back to UTF-8 bytes,
 * so a pipe or file gets the same characters a console would show. The printf-style pair formats
 * into a string before writing. Outside Windows, main widens the arguments and hands over to the
 * wmain that each tool defines.
 */
#include "tools/common/tool_support.h"

#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "foundation/handles.h"
#include "foundation/path.h"
#include "project_version.h"

bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  // The limit keeps the later cast of the size to DWORD lossless, since ReadFile takes a 32-bit
  // count.
  bool ok = GetFileSizeEx(file.get(), &size) != FALSE && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    // An empty file succeeds without a read; otherwise a short read counts as failure, so true
    // means bytes holds the whole file.
    ok = bytes.empty() || (ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                           done == bytes.size());
  }
  return ok;
}

std::wstring fullPath(const std::wstring& path) {
  // With no buffer the call answers the size including the terminator, while the second call
  // answers the length without it. For C:\a that is 5, then 4, and the resize drops the spare
  // unit.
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
  // A length equal to the buffer size means the path was cut; it is then treated as empty, and the
  // result is the bare file name.
  std::wstring path(self, length < 32768 ? length : 0);
  const size_t slash = path.find_last_of(L"\\/");
  path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
#ifndef _WIN32
  // The native tools lie in a folder of their own below the Windows programs they carry
  // (the kit's bin/linux-x86-64/): a file not beside the tool is taken from the folder above.
  if (!fileExists((path + file).c_str()) && path.size() > 1) {
    // Starting at size - 2 steps over the trailing slash: from /kit/bin/linux-x86-64/ the search
    // finds the slash after bin, giving /kit/bin/. If the file is in neither folder, the path
    // beside the tool is returned.
    const size_t parent = path.find_last_of(L'/', path.size() - 2);
    if (parent != std::wstring::npos && fileExists((path.substr(0, parent + 1) + file).c_str()))
      return path.substr(0, parent + 1) + file;
  }
#endif
  return path + file;
}

namespace {

// The text of format and arguments: measured first on Windows (the C runtime's vswprintf
// answers no failure for a cut text); elsewhere vswprintf in a buffer grown until it fits.
std::wstring formatted(const wchar_t* format, va_list arguments) {
#ifdef _WIN32
  va_list counting;
  // Measuring uses up an argument list, so it works on a copy and leaves arguments intact for the
  // real formatting.
  va_copy(counting, arguments);
  const int needed = _vscwprintf(format, counting);
  va_end(counting);
  if (needed <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(needed) + 1, L'\0');
  const int units = _vsnwprintf(&text[0], text.size(), format, arguments);
  text.resize(units >= 0 ? static_cast<size_t>(units) : 0);
  return text;
#else
  // Tries buffers of 256, 1024, 4096 units and so on, with a fresh copy of the arguments each
  // time.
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
    // vswprintf answers a negative number for an unconvertible character as well as for a full
    // buffer, so without this cap such a text would loop forever. The last size tried is 2^26
    // units; after that the result is empty.
    if (text.size() > (1u << 24)) return std::wstring();
    text.resize(text.size() * 4);
  }
#endif
}

// Writes text to the standard handle which: WriteConsoleW on a console, else as UTF-8 (with
// "\r\n" line ends on Windows when crlf, as the C runtime's text mode wrote them).
void writeText(DWORD which, std::wstring text, bool crlf) {
  HANDLE output = GetStdHandle(which);
  DWORD written = 0;
  // WriteConsoleW fails on a pipe or file, and that failure is what selects the UTF-8 path below.
  if (WriteConsoleW(output, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
#ifdef _WIN32
  if (crlf) {
    std::wstring lines;
    for (size_t i = 0; i < text.size(); ++i) {
      // A line feed that already follows a carriage return is left alone, so "a\nb\r\n" becomes
      // "a\r\nb\r\n" with nothing doubled.
      if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) lines += L'\r';
      lines += text[i];
    }
    text.swap(lines);
  }
#else
  (void)crlf;
#endif
  // The first call only measures. Passing the length explicitly keeps a terminator out of the
  // count and so out of the output.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
  WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void printToolError(const wchar_t* tool, const std::wstring& text) {
  // The text is joined on, never used as a format, so a percent sign in a path is printed as it
  // stands.
  writeText(STD_ERROR_HANDLE, std::wstring(tool) + L": " + text + L"\n", false);
}

void printToolText(const std::wstring& text) { writeText(STD_OUTPUT_HANDLE, text, true); }

void toolPrintf(const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeText(STD_OUTPUT_HANDLE, formatted(format, arguments), true);
  va_end(arguments);
}

void toolErrorPrintf(const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeText(STD_ERROR_HANDLE, formatted(format, arguments), true);
  va_end(arguments);
}

bool printedVersion(const wchar_t* tool, int argc, wchar_t** argv) {
  if (argc != 2 || std::wstring(argv[1]) != L"--version") return false;
  std::wstring line = std::wstring(tool) + L" ";
  // Widening unit by unit is right only while the version text is plain ASCII.
  for (const char* at = PROJECT_VERSION_TEXT; *at != '\0'; ++at) line += static_cast<wchar_t>(*at);
  printToolText(line + L"\n");
  return true;
}

#ifndef _WIN32
int main(int argc, char** argv) {
  wchar_t** arguments = platformWideArguments(argc, argv);
  // Arguments that cannot be converted end the program with 1 before the tool's own code runs.
  if (arguments == nullptr) return 1;
  return wmain(argc, arguments);
}
#endif
