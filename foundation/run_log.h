// RunLog: the UTF-8 log a deliverable writes for an administrator (setup.exe's and the
// uninstaller's /LOG=<file>). Each line begins with the time it was written (UTC, ISO 8601:
// "2027-01-03T01:06:17.123Z ") and the program's prefix ("setup: "). Without a file every
// call does nothing, so callers log unconditionally. Runtime-free: no std::.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "foundation/handles.h"

// ERROR_REPARSE_POINT_ENCOUNTERED, which mingw-w64's headers lack.
constexpr DWORD kErrorReparsePoint = 4395;

class RunLog {
 public:
  // prefix (borrowed, static) begins every line of the program's own after the time.
  explicit RunLog(const wchar_t* prefix) : prefix_(prefix) {}
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens path (created when missing) for writing at its end, shared for reading and
  // writing; append false empties the file first (a relaunched process appends to its
  // parent's log). refuseLinks (an elevated run opening a file a standard user may have
  // prepared): a symbolic link or other reparse point at path, or a file with more than one
  // hard link, is refused untouched. Returns 0, or the Windows error that kept the file from
  // being opened (kErrorReparsePoint for a link, ERROR_TOO_MANY_LINKS for a file with other
  // names); the log then stays closed.
  DWORD open(const wchar_t* path, bool append, bool refuseLinks);
  bool isOpen() const { return file_.valid(); }
  const wchar_t* path() const { return path_; }

  // Writes the time, the prefix, text and CRLF as UTF-8 (text longer than 1023 units is cut).
  void line(const wchar_t* text);
  // line() of a text formatted with wsprintfW rules (%s, %u, %d, %lu); at most 1023 units.
  void format(const wchar_t* pattern, ...);
  // Writes the time, text as it is (a line another program printed, without its line break)
  // and CRLF; from any thread.
  void foreignLine(const wchar_t* text);

 protected:
  void write(const wchar_t* prefix, const wchar_t* text);

  const wchar_t* prefix_;
  FileHandle file_;
  bool toPipe_ = false;  // file_ is a pipe to the process that owns the log (SetupLog::connect)
  // One append at a time: the main thread, the output relay and the log server's thread all
  // write at the file's end, and Wine's append is a size read and a write, not one step.
  SRWLOCK writing_ = SRWLOCK_INIT;
  wchar_t path_[260] = {};
};

// The time of a log line: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC) into out (25 units).
constexpr size_t kLogTimeUnits = 25;
// The most bytes of one line in the file: its time and 1023 units of UTF-8 (3 bytes each).
constexpr uint32_t kLogLineBytes = (kLogTimeUnits + 1024) * 3 + 8;
void logTime(const SYSTEMTIME& time, wchar_t (&out)[kLogTimeUnits]);

// A failure on a file, for the person and the log: "<path>: <the system's text of error>
// (error <n>)", into out (units, cut to fit).
void pathErrorText(const wchar_t* path, DWORD error, wchar_t* out, size_t units);
