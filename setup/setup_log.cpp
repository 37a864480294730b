#include "setup/setup_log.h"

#include <stdarg.h>

#include "foundation/bounded_string.h"

namespace {

// wvsprintfW writes at most 1024 units, terminator included.
constexpr int kLineUnits = 1024;
constexpr int kLineBytes = kLineUnits * 3 + 8;

}  // namespace

bool SetupLog::open(const wchar_t* path, bool append) {
  file_.reset();
  boundedCopy(path_, 260, path);
  // Created (or truncated) once, then reopened for appending only: every write of this
  // process and of the installer, which shares the file through an inherited handle, then
  // lands at the file's end whatever the other wrote meanwhile.
  if (!append) {
    FileHandle created(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created.valid()) return false;
  }
  file_.reset(CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.valid();
}

void SetupLog::line(const wchar_t* text) {
  if (!file_.valid()) return;
  wchar_t units[kLineUnits + 16];
  boundedCopy(units, kLineUnits, L"setup: ");
  boundedConcat(units, kLineUnits, text);
  boundedConcat(units, kLineUnits + 16, L"\r\n");
  char bytes[kLineBytes];
  const int count = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(stringLength(units)), bytes, kLineBytes,
                                        nullptr, nullptr);
  DWORD written = 0;
  if (count > 0) WriteFile(file_.get(), bytes, static_cast<DWORD>(count), &written, nullptr);
}

void SetupLog::format(const wchar_t* pattern, ...) {
  if (!file_.valid()) return;
  wchar_t text[kLineUnits];
  va_list arguments;
  va_start(arguments, pattern);
  wvsprintfW(text, pattern, arguments);
  va_end(arguments);
  line(text);
}
