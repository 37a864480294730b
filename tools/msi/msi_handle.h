// An owner of one Windows Installer handle (database, view, record, summary information):
// closed with MsiCloseHandle on every path. Used by the custom action and by mksetup.
#pragma once
#include <windows.h>
#include <msi.h>

class MsiHandle {
 public:
  MsiHandle() = default;
  ~MsiHandle() { reset(); }
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;

  MSIHANDLE get() const { return handle_; }
  // The handle's place for a call that opens one; what it held before is closed.
  MSIHANDLE* out() {
    reset();
    return &handle_;
  }
  void reset() {
    if (handle_ != 0) MsiCloseHandle(handle_);
    handle_ = 0;
  }

 private:
  MSIHANDLE handle_ = 0;
};
