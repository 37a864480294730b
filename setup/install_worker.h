// InstallWorker: the thread that runs one install (or the elevated relaunch) for one of
// setup.exe's windows and reports to it by posted messages. Runtime-free: no std::.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/handles.h"
#include "setup/setup_session.h"

// Posted to the window the worker reports to: wParam the percentage (0..100).
constexpr UINT kMsgInstallPercent = WM_APP + 1;
// Posted once when the run is over: wParam the exit code of install / relaunchElevated.
constexpr UINT kMsgInstallDone = WM_APP + 2;
// Posted when the programs in use were asked to close and the wait is over, before the install.
constexpr UINT kMsgProgramsClosed = WM_APP + 3;

// Runs SetupSession::install (or relaunchElevated for an install that needs administrative
// rights) on a thread of its own, first closing the programs in use when asked to (the wait
// for them would freeze the window). The window gets kMsgProgramsClosed after the closing,
// kMsgInstallPercent for each percentage and kMsgInstallDone once at the end; the window
// must live until then. The destructor waits for
// the thread, so a worker is never left running on a gone session.
class InstallWorker : private SetupProgress {
 public:
  InstallWorker() = default;
  ~InstallWorker() { wait(); }
  InstallWorker(const InstallWorker&) = delete;
  InstallWorker& operator=(const InstallWorker&) = delete;

  // Starts the run; false (nothing started, nothing posted) when the thread cannot be made.
  // elevate: run relaunchElevated(choices, true) instead of install. closePrograms: the
  // session's closePrograms first.
  bool start(HWND window, SetupSession& session, const SetupChoices& choices, bool elevate, bool closePrograms);
  // Waits for the thread to end (after kMsgInstallDone it ends at once).
  void wait();
  // Asks the running install to stop and take itself back (SetupProgress::stopEvent); the
  // thread still ends with kMsgInstallDone. An elevated copy's install has its own Cancel.
  void requestStop();

 private:
  static DWORD WINAPI threadMain(void* self);
  void onPercent(uint32_t percent) override;
  HANDLE stopEvent() override { return elevate_ ? nullptr : stop_.get(); }

  HWND window_ = nullptr;
  SetupSession* session_ = nullptr;
  SetupChoices choices_ = {};
  bool elevate_ = false;
  bool closePrograms_ = false;
  KernelHandle thread_;
  KernelHandle stop_;  // manual reset, set by requestStop
};
