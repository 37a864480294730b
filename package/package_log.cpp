#include "package/package_log.h"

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

}  // namespace

void logText(const wchar_t* text) {
  if (text == nullptr) return;
  int length = lstrlenW(text);
  // A GUI process started without standard handles (the installer, normally) has nothing
  // to write to. A console takes the text as it is; a disk file (a log the controller
  // handed over) takes it as UTF-8. Anything else, a pipe above all, gets nothing: a
  // controller that reads its end only after the install would leave the installer
  // blocked in WriteFile once the pipe's buffer is full.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(output);
    if (type == FILE_TYPE_DISK) {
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
