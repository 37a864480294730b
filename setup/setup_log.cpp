#include "setup/setup_log.h"

namespace {

// How often the relay looks for new lines while the installer runs.
constexpr DWORD kRelayMilliseconds = 100;

}  // namespace

bool SetupOutputRelay::start(SetupLog& log, const wchar_t* path) {
  log_ = &log;
  // Deleted when its last handle closes: nothing of it outlives the run, whatever happens.
  output_.reset(CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!output_.valid()) return false;
  input_.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (input_.valid() && stop_.valid()) thread_.reset(CreateThread(nullptr, 0, relayThread, this, 0, nullptr));
  if (!thread_.valid()) {
    input_.reset();
    output_.reset();
    return false;
  }
  return true;
}

DWORD WINAPI SetupOutputRelay::relayThread(void* self) {
  SetupOutputRelay& relay = *static_cast<SetupOutputRelay*>(self);
  while (true) {
    while (relay.relay(false)) {
    }
    if (WaitForSingleObject(relay.stop_.get(), kRelayMilliseconds) == WAIT_OBJECT_0) break;
  }
  while (relay.relay(true)) {
  }
  return 0;
}

bool SetupOutputRelay::relay(bool last) {
  DWORD got = 0;
  const bool read = ReadFile(input_.get(), pending_ + pendingBytes_, sizeof(pending_) - pendingBytes_, &got, nullptr) &&
                    got > 0;
  pendingBytes_ += got;
  uint32_t begin = 0;
  for (uint32_t i = 0; i < pendingBytes_; ++i) {
    // A line longer than the buffer is logged in pieces.
    const bool full = begin == 0 && i + 1 == sizeof(pending_);
    if (pending_[i] != '\n' && !full && !(last && !read && i + 1 == pendingBytes_)) continue;
    uint32_t end = pending_[i] == '\n' ? i : i + 1;
    if (end > begin && pending_[end - 1] == '\r') --end;
    wchar_t text[sizeof(pending_) + 1];
    const int units = MultiByteToWideChar(CP_UTF8, 0, pending_ + begin, static_cast<int>(end - begin), text,
                                          static_cast<int>(sizeof(pending_)));
    text[units > 0 ? units : 0] = L'\0';
    log_->foreignLine(text);
    begin = i + 1;
  }
  pendingBytes_ -= begin;
  for (uint32_t i = 0; i < pendingBytes_; ++i) pending_[i] = pending_[begin + i];
  return read;
}

void SetupOutputRelay::finish() {
  if (!thread_.valid()) return;
  SetEvent(stop_.get());
  WaitForSingleObject(thread_.get(), INFINITE);
  thread_.reset();
  input_.reset();
  output_.reset();
}
