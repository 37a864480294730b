#include "setup/setup_log.h"

#include <stdarg.h>

#include "foundation/bounded_string.h"

namespace {

// A line's units, terminator included.
constexpr int kLineUnits = 1024;
constexpr int kLineBytes = kLineUnits * 3 + 8;

// pattern with its %s, %d, %u, %lu and %% (the only ones the log's lines use) filled from
// arguments into out (units, terminator included; a longer text is cut). The log's own,
// not wvsprintfW, which is user32's: a logged unattended run then loads no window DLL.
void fillPattern(wchar_t* out, size_t units, const wchar_t* pattern, va_list arguments) {
  size_t used = 0;
  auto put = [&](wchar_t unit) {
    if (used + 1 < units) out[used++] = unit;
  };
  auto putText = [&](const wchar_t* text) {
    for (; text != nullptr && *text != L'\0'; ++text) put(*text);
  };
  for (const wchar_t* at = pattern; *at != L'\0'; ++at) {
    if (*at != L'%') {
      put(*at);
      continue;
    }
    if (at[1] == L'l') ++at;
    const wchar_t kind = *++at;
    if (kind == L's') {
      putText(va_arg(arguments, const wchar_t*));
    } else if (kind == L'd' || kind == L'u') {
      uint32_t value = va_arg(arguments, uint32_t);
      if (kind == L'd' && static_cast<int32_t>(value) < 0) {
        put(L'-');
        value = 0u - value;
      }
      wchar_t digits[kDecimalUnits];
      putText(decimalText(value, digits));
    } else if (kind == L'%') {
      put(L'%');
    } else {
      break;  // no pattern of the log ends in a lone % or uses another conversion
    }
  }
  out[used] = L'\0';
}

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
  fillPattern(text, kLineUnits, pattern, arguments);
  va_end(arguments);
  line(text);
}
