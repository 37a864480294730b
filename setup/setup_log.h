// SetupLog: the UTF-8 install log of /LOG=<file>. Each line is one step of setup.exe, a line
// the installer printed, a percentage change or the result, after the time it was written
// (UTC, ISO 8601: "2027-01-03T01:06:17.123Z "). Without a file every call does nothing, so
// callers log unconditionally. Runtime-free: no std::.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "foundation/handles.h"

// ERROR_REPARSE_POINT_ENCOUNTERED, which mingw-w64's headers lack.
constexpr DWORD kErrorReparsePoint = 4395;

class SetupLog {
 public:
  SetupLog() = default;
  SetupLog(const SetupLog&) = delete;
  SetupLog& operator=(const SetupLog&) = delete;

  // Opens path (created when missing) for writing at its end, shared for reading and
  // writing; append false empties the file first (a relaunched setup.exe appends to its
  // parent's log). refuseLinks (an elevated run opening a file a standard user may have
  // prepared): a symbolic link or other reparse point at path, or a file with more than one
  // hard link, is refused untouched. Returns 0, or the Windows error that kept the file from
  // being opened (kErrorReparsePoint for a link, ERROR_TOO_MANY_LINKS for a
  // file with other names); the log then stays closed.
  DWORD open(const wchar_t* path, bool append, bool refuseLinks);
  bool isOpen() const { return file_.valid(); }
  const wchar_t* path() const { return path_; }

  // Writes the time, "setup: " + text and CRLF as UTF-8 (text longer than 1023 units is cut).
  void line(const wchar_t* text);
  // line() of a text formatted with wsprintfW rules (%s, %u, %d, %lu); at most 1023 units.
  void format(const wchar_t* pattern, ...);
  // Writes the time, text as it is (a line another program printed, without its line break)
  // and CRLF; from any thread.
  void foreignLine(const wchar_t* text);

 private:
  void write(const wchar_t* prefix, const wchar_t* text);

  FileHandle file_;
  wchar_t path_[260] = {};
};

// The time of a log line: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC) into out (25 units).
constexpr size_t kLogTimeUnits = 25;
void logTime(const SYSTEMTIME& time, wchar_t (&out)[kLogTimeUnits]);

// A failure on a file, for the person and the log: "<path>: <the system's text of error>
// (error <n>)" (for the two link refusals of SetupLog::open a text of its own), into out
// (units, cut to fit).
void pathErrorText(const wchar_t* path, DWORD error, wchar_t* out, size_t units);

// SetupOutputRelay: the installer's diagnostic lines, through a file of the clean room that
// the installer gets as its standard output, into the log, each line with the time it was
// read (within a tenth of a second of its writing).
class SetupOutputRelay {
 public:
  SetupOutputRelay() = default;
  ~SetupOutputRelay() { finish(); }
  SetupOutputRelay(const SetupOutputRelay&) = delete;
  SetupOutputRelay& operator=(const SetupOutputRelay&) = delete;

  // Creates the file at path (a new file; false when it exists or cannot be made) and starts
  // the thread that copies its lines into log, which must outlive the relay.
  bool start(SetupLog& log, const wchar_t* path);
  // The file's write handle for the installer's standard output (null before start).
  HANDLE output() const { return output_.get(); }
  // Copies what is left (a last line without its break too), stops the thread and closes the
  // file, which is deleted with its last handle. Does nothing when not started.
  void finish();

 private:
  static DWORD WINAPI relayThread(void* self);
  // Reads what the file holds beyond what was read; logs each whole line (and, when last,
  // what remains). Answers whether anything was read.
  bool relay(bool last);

  SetupLog* log_ = nullptr;
  FileHandle output_, input_;
  KernelHandle stop_, thread_;
  // Below a log line's 1023 units, so that a longer line is logged in pieces, not cut.
  char pending_[1000];
  uint32_t pendingBytes_ = 0;
};
