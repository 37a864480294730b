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

  // Sends every line to the message pipe pipeName instead of a file (an elevated relaunch,
  // whose unelevated parent owns the log file, serves it), after checking that the process
  // serverProcessId serves it; the pipe is opened for identification only. Returns 0, or the
  // Windows error (ERROR_ACCESS_DENIED when another process serves the pipe); the log then
  // stays closed.
  DWORD connect(const wchar_t* pipeName, DWORD serverProcessId);
  // Writes count bytes (UTF-8, a line a child process sent, its time included) as one line:
  // control characters become blanks, CRLF is added.
  void writeLine(const char* bytes, uint32_t count);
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

// SetupLogServer: the unelevated setup.exe's side of the log across the elevation boundary.
// The elevated relaunch never opens the log file (a standard user could swap it for a link
// between the two opens); it sends its lines over a message pipe that this process serves
// for its own user only, and this process writes them into the file it owns.
class SetupLogServer {
 public:
  SetupLogServer() = default;
  ~SetupLogServer() { finish(); }
  SetupLogServer(const SetupLogServer&) = delete;
  SetupLogServer& operator=(const SetupLogServer&) = delete;

  // Creates "\\.\pipe\setup-log-<this process id>-<n>" as its first instance (so that no
  // process that made the name first is served), inbound, local clients only, with a
  // protected DACL that lets only this process's user in. log must outlive the server.
  // False when it cannot be made (lastError says why).
  bool serve(SetupLog& log);
  const wchar_t* name() const { return name_; }
  DWORD lastError() const { return lastError_; }
  // Starts the thread that accepts a connection only from the process child (its process
  // id, GetNamedPipeClientProcessId; any other is logged and cut off) and writes each
  // message it sends into the log as one line, until the pipe breaks or child ends.
  bool start(HANDLE child);
  // Waits for that thread (after child has ended) and closes the pipe.
  void finish();

 private:
  static DWORD WINAPI serveThread(void* self);
  void serveChild();
  // Waits for an overlapped operation on the pipe or for the child's end; false on the end.
  bool await(OVERLAPPED& operation, DWORD& transferred);

  SetupLog* log_ = nullptr;
  FileHandle pipe_;
  KernelHandle event_, thread_;
  HANDLE child_ = nullptr;
  DWORD lastError_ = 0;
  wchar_t name_[80] = {};
};

// pathErrorText, with a text of its own for the two link refusals of RunLog::open.
void logFailureText(const wchar_t* path, DWORD error, wchar_t* out, size_t units);

// The process id in a name made by SetupLogServer (the server the relaunch must find at the
// other end); 0 when name has not that form.
DWORD logServerProcessId(const wchar_t* name);
