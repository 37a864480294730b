// SetupLog: the UTF-8 install log of /LOG=<file>. Each line is one step of setup.exe, a line
// the installer printed, a percentage change or the result. Without a file every call does
// nothing, so callers log unconditionally. Runtime-free: no std::.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "foundation/handles.h"

class SetupLog {
 public:
  SetupLog() = default;
  SetupLog(const SetupLog&) = delete;
  SetupLog& operator=(const SetupLog&) = delete;

  // Opens path for appending, shared for reading and writing so that the installer can
  // append its own lines through an inherited handle; append false empties the file first
  // (a relaunched setup.exe appends to its parent's log). False when the file cannot be
  // opened; the log then stays closed.
  bool open(const wchar_t* path, bool append);
  bool isOpen() const { return file_.valid(); }
  // The file's handle, for handing to the installer as its standard output; null when
  // closed. The handle stays owned by the log.
  HANDLE handle() const { return file_.valid() ? file_.get() : nullptr; }
  const wchar_t* path() const { return path_; }

  // Writes "setup: " + text + CRLF as UTF-8 (text longer than 1023 units is cut).
  void line(const wchar_t* text);
  // line() of a text formatted with wsprintfW rules (%s, %u, %d, %lu); at most 1023 units.
  void format(const wchar_t* pattern, ...);

 private:
  FileHandle file_;
  wchar_t path_[260] = {};
};
