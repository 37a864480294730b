#include "package/package_log.h"

#include <stdint.h>

namespace {

constexpr int kFormattedUnits = 4096;
// UTF-8 takes at most 3 bytes per UTF-16 unit (a surrogate pair takes 4 for 2 units).
constexpr int kChunkUnits = 512;
constexpr int kChunkBytes = kChunkUnits * 3;

// Writes length units of text to a file as UTF-8, in chunks that never split a
// surrogate pair.
void writeUtf8(HANDLE output, const wchar_t* text, int length) {
  char bytes[kChunkBytes];
  while (length > 0) {
    int units = length < kChunkUnits ? length : kChunkUnits;
    if (units < length && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    int count = WideCharToMultiByte(CP_UTF8, 0, text, units, bytes, kChunkBytes, nullptr, nullptr);
    DWORD written = 0;
    if (count <= 0 || !WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr)) return;
    text += units;
    length -= units;
  }
}

// Whether this program is a console program (the vendor tools): its output pipe is read by
// whoever started it (a "| more", a build script), unlike a GUI program's, whose starter
// (the installer's controller) may read it only afterwards.
bool isConsoleProgram() {
#ifndef _WIN32
  return true;  // the POSIX side runs the vendor tools only
#else
  const uint8_t* image = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  if (image == nullptr) return false;
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
#endif
}

}  // namespace

void logText(const wchar_t* text) {
  if (text == nullptr) return;
  int length = lstrlenW(text);
  // A GUI process started without standard handles (the installer, normally) has nothing
  // to write to. A console takes the text as it is; a disk file (a log the controller
  // handed over) takes it as UTF-8. A pipe gets nothing from a GUI program: a controller
  // that reads its end only after the install would leave the installer blocked in
  // WriteFile once the pipe's buffer is full. A console tool's pipe gets UTF-8.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(output);
    if (type == FILE_TYPE_DISK || (type == FILE_TYPE_PIPE && isConsoleProgram())) {
      writeUtf8(output, text, length);
    } else if (type == FILE_TYPE_CHAR) {
      // A console, or a character device such as NUL, where WriteConsoleW simply fails.
      DWORD written = 0;
      WriteConsoleW(output, text, static_cast<DWORD>(length), &written, nullptr);
    }
  }
  OutputDebugStringW(text);
}

void logFormatted(const wchar_t* format, const DWORD_PTR* arguments) {
  if (format == nullptr) return;
  wchar_t buffer[kFormattedUnits];
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format, 0, 0,
                               buffer, kFormattedUnits,
                               reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
  if (units == 0 || units >= static_cast<DWORD>(kFormattedUnits)) return;
  buffer[units] = L'\0';
  logText(buffer);
}

void logFormattedText(const wchar_t* format, const wchar_t* text) {
  const DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(text)};
  logFormatted(format, arguments);
}
