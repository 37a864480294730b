// InstallController: the setup controller's side of one install, shared by setup.exe and
// setupctl. It serves the pipe "\\.\pipe\" + productGUID (for this process's user alone, no
// remote clients), starts the installer with the module path unquoted after its own quoted
// path, takes only that installer's connection, writes the handshake and reads the
// percentages until the final 100 or the pipe closing. Runtime-free: no std::, no globals.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "installer/stop_request.h"

// Results of InstallController::serve and InstallController::run.
using ControllerResult = uint32_t;
constexpr ControllerResult kControllerOk = 0;             // serve: listening; run: the installer sent 100
constexpr ControllerResult kControllerPipeTaken = 1;      // serve: another process serves this pipe
constexpr ControllerResult kControllerPipeFailed = 2;     // serve: the pipe could not be created (lastError)
constexpr ControllerResult kControllerNotServing = 3;     // run: serve did not succeed first
constexpr ControllerResult kControllerStartFailed = 4;    // run: CreateProcessW failed (lastError)
constexpr ControllerResult kControllerNotConnected = 5;   // run: the installer exited before connecting (installerExitCode)
constexpr ControllerResult kControllerIncomplete = 6;     // run: the pipe closed without 100
// The installer's exit code when the rollback of a killed run's journal could only schedule
// a step for the next restart (0 otherwise, whatever the pipe said).
constexpr DWORD kInstallerRestartRequired = 3010;
// The installer's exit code after it stopped on the stop request (ControllerRequest::stop).
constexpr DWORD kInstallerStopped = kStopRequestExitCode;

// What run needs. The strings are borrowed for the call.
struct ControllerRequest {
  const wchar_t* installer;         // full path of installer.exe
  const wchar_t* module;            // the setup module's path, passed unquoted
  const wchar_t* currentDirectory;  // the installer's current directory; null: this process's
  HANDLE output;                    // the installer's standard output and error; null for none
  const wchar_t* installDir;        // handshake: at most 259 units
  uint32_t bits;                    // handshake: 32 or 64
  bool shortcut;                    // handshake
  // An event the caller sets (from any thread) to have the installer stop and take the run
  // back: run then writes the stop request (installer/stop_request.h) once, after the
  // handshake; null: never.
  HANDLE stop;
};

// In: token, a token opened with TOKEN_QUERY. Out: descriptor holds a security descriptor
// whose protected DACL has one entry, full access for the token's user. Returns false (and
// descriptor empty) when the user cannot be read or the descriptor made.
bool pipeSecurityFor(HANDLE token, LocalBlock& descriptor);

// Told about the run as it goes, on the thread that called run.
class ControllerListener {
 public:
  // The installer process was started; process is valid until run returns.
  virtual void onStarted(HANDLE process) = 0;
  // The installer connected to the pipe and the handshake was written.
  virtual void onConnected() = 0;
  // Each 4-byte value the installer wrote, in order (100 is the last).
  virtual void onValue(int32_t value) = 0;
  // The installer has exited; process is still open (Windows keeps its counters for the
  // handle's holders).
  virtual void onExited(HANDLE process) = 0;
  virtual ~ControllerListener() {}
};

class InstallController {
 public:
  InstallController() = default;
  ~InstallController();  // stops a pending connection; closes the pipe
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  // Creates the pipe as its first and only instance (so a second controller of the same
  // product is refused), with a DACL that lets only this process's user open it
  // (pipeSecurityFor) and refusing remote clients, and starts listening, so that the
  // installer's open cannot miss it.
  // Returns kControllerOk, kControllerPipeTaken or kControllerPipeFailed.
  ControllerResult serve(const wchar_t* productGUID);
  // The pipe's name, formed as the installer forms it (cut at 259 units).
  const wchar_t* pipeName() const { return pipeName_; }

  // Starts the installer, waits for its connection (or its exit; a client whose process id,
  // GetNamedPipeClientProcessId, is not the installer's is disconnected and the pipe listens
  // again), writes the handshake and
  // reads values until 100 or the pipe closing, then waits for the installer to exit.
  // Returns kControllerOk, kControllerNotServing, kControllerStartFailed,
  // kControllerNotConnected or kControllerIncomplete.
  ControllerResult run(const ControllerRequest& request, ControllerListener& listener);

  // The clients cut off because they were not the installer started (another process of the
  // same user that opened the pipe first).
  uint32_t foreignClients() const { return foreignClients_; }
  // The pipe's server end, valid while serving (for reading its security back).
  HANDLE pipe() const { return pipe_.get(); }

  // Whether run wrote the stop request to the installer.
  bool stopSent() const { return stopSent_; }

  // The platform error of the last failed step (serve, start), 0 when none.
  DWORD lastError() const { return lastError_; }
  // The installer's exit code once it has exited, else STILL_ACTIVE.
  DWORD installerExitCode() const { return exitCode_; }

 private:
  bool listen();
  bool isInstaller(HANDLE process);
  bool awaitConnection(HANDLE process);
  bool transfer(bool write, void* buffer, DWORD count, DWORD& transferred);
  bool writeAll(const void* bytes, DWORD count);
  bool readValue(int32_t& value, HANDLE stop);
  void sendStop();
  void stopListening();

  FileHandle pipe_;
  KernelHandle event_;
  OVERLAPPED connect_ = {};
  bool pending_ = false;
  bool connected_ = false;
  bool stopSent_ = false;
  DWORD lastError_ = 0;
  uint32_t foreignClients_ = 0;
  DWORD exitCode_ = STILL_ACTIVE;
  wchar_t pipeName_[kPathUnits] = {};
};
