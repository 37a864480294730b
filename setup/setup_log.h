// SetupLog: setup.exe's /LOG=<file> (RunLog with the prefix "setup: "): each step of
// setup.exe, a line the installer printed, a percentage change or the result. And the relay
// that brings the installer's lines into it. Runtime-free: no std::.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/handles.h"
#include "foundation/run_log.h"

class SetupLog : public RunLog {
 public:
  SetupLog() : RunLog(L"setup: ") {}
};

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
