#include "foundation/run_log.h"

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

// value as exactly width decimal digits into out.
void putDigits(wchar_t* out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void logTime(const SYSTEMTIME& time, wchar_t (&out)[kLogTimeUnits]) {
  boundedCopy(out, kLogTimeUnits, L"0000-00-00T00:00:00.000Z");
  putDigits(out, time.wYear, 4);
  putDigits(out + 5, time.wMonth, 2);
  putDigits(out + 8, time.wDay, 2);
  putDigits(out + 11, time.wHour, 2);
  putDigits(out + 14, time.wMinute, 2);
  putDigits(out + 17, time.wSecond, 2);
  putDigits(out + 20, time.wMilliseconds, 3);
}

void pathErrorText(const wchar_t* path, DWORD error, wchar_t* out, size_t units) {
  wchar_t reason[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                                512, nullptr);
  if (length >= 512) length = 0;
  reason[length] = L'\0';
  // The system's texts end in a line break (and often a full stop) that a line does not need.
  while (length > 0 && (reason[length - 1] == L'\r' || reason[length - 1] == L'\n' || reason[length - 1] == L' ' ||
                        reason[length - 1] == L'.'))
    reason[--length] = L'\0';
  wchar_t digits[kDecimalUnits];
  boundedCopy(out, units, path);
  boundedConcat(out, units, L": ");
  boundedConcat(out, units, reason[0] != L'\0' ? reason : L"cannot be opened");
  boundedConcat(out, units, L" (error ");
  boundedConcat(out, units, decimalText(error, digits));
  boundedConcat(out, units, L")");
}

DWORD RunLog::open(const wchar_t* path, bool append, bool refuseLinks) {
  file_.reset();
  toPipe_ = false;
  boundedCopy(path_, 260, path);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that it is seen below and nothing
  // is written through it; FILE_FLAG_BACKUP_SEMANTICS is not given, so a folder is refused.
  FileHandle file(CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_OPEN_FAILED;
  }
  if (refuseLinks) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.get(), &information)) return GetLastError();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kErrorReparsePoint;
    if (information.nNumberOfLinks > 1) return ERROR_TOO_MANY_LINKS;
  }
  // Emptied through the handle that was checked, never by opening the path again.
  if (!append && !SetEndOfFile(file.get())) return GetLastError();
  file_.reset(file.release());
  return 0;
}

void RunLog::write(const wchar_t* prefix, const wchar_t* text) {
  if (!file_.valid()) return;
  SYSTEMTIME now;
  GetSystemTime(&now);
  wchar_t units[kLogTimeUnits + kLineUnits + 16];
  wchar_t time[kLogTimeUnits];
  logTime(now, time);
  boundedCopy(units, kLogTimeUnits + 1, time);
  boundedConcat(units, kLogTimeUnits + 1, L" ");
  boundedConcat(units, kLogTimeUnits + kLineUnits, prefix);
  boundedConcat(units, kLogTimeUnits + kLineUnits, text);
  boundedConcat(units, kLogTimeUnits + kLineUnits + 16, L"\r\n");
  char bytes[kLineBytes + kLogTimeUnits * 3];
  const int count = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(stringLength(units)), bytes,
                                        sizeof(bytes), nullptr, nullptr);
  // At the file's end whatever another writer (the parent or child setup.exe, the relay's
  // thread) wrote meanwhile, as FILE_APPEND_DATA would.
  OVERLAPPED atEnd = {};
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  AcquireSRWLockExclusive(&writing_);
  // A pipe gets one message per line, without its break (the parent adds it).
  if (toPipe_ && count > 2) {
    WriteFile(file_.get(), bytes, static_cast<DWORD>(count - 2), &written, nullptr);
  } else if (count > 0 && !toPipe_) {
    WriteFile(file_.get(), bytes, static_cast<DWORD>(count), &written, &atEnd);
  }
  ReleaseSRWLockExclusive(&writing_);
}

void RunLog::line(const wchar_t* text) { write(prefix_, text); }

void RunLog::foreignLine(const wchar_t* text) { write(L"", text); }

void RunLog::format(const wchar_t* pattern, ...) {
  if (!file_.valid()) return;
  wchar_t text[kLineUnits];
  va_list arguments;
  va_start(arguments, pattern);
  fillPattern(text, kLineUnits, pattern, arguments);
  va_end(arguments);
  line(text);
}

