#include "setup/install_worker.h"

bool InstallWorker::start(HWND window, SetupSession& session, const SetupChoices& choices, bool elevate,
                          bool closePrograms) {
  wait();
  window_ = window;
  session_ = &session;
  choices_ = choices;
  elevate_ = elevate;
  closePrograms_ = closePrograms;
  if (!stop_.valid()) stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ResetEvent(stop_.get());
  thread_.reset(CreateThread(nullptr, 0, threadMain, this, 0, nullptr));
  return thread_.valid();
}

void InstallWorker::wait() {
  if (!thread_.valid()) return;
  WaitForSingleObject(thread_.get(), INFINITE);
  thread_.reset();
}

void InstallWorker::requestStop() {
  if (stop_.valid()) SetEvent(stop_.get());
}

DWORD WINAPI InstallWorker::threadMain(void* self) {
  InstallWorker& worker = *static_cast<InstallWorker*>(self);
  if (worker.closePrograms_) {
    worker.session_->closePrograms();
    PostMessageW(worker.window_, kMsgProgramsClosed, 0, 0);
  }
  const int result = worker.elevate_ ? worker.session_->relaunchElevated(worker.choices_, true)
                                     : worker.session_->install(worker.choices_, worker);
  PostMessageW(worker.window_, kMsgInstallDone, static_cast<WPARAM>(result), 0);
  return 0;
}

void InstallWorker::onPercent(uint32_t percent) {
  PostMessageW(window_, kMsgInstallPercent, percent <= 100 ? percent : 100, 0);
}
