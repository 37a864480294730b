// DLLs loaded ahead of their first use: on a thread of their own while the caller waits for
// something else, so that a later first call into them (through their delay imports,
// foundation/delay_load.h) finds them loaded.
#pragma once
#include <stddef.h>
#include <windows.h>

#include "foundation/handles.h"

// Loads names[0], names[1], ... (at most kMaxLibraries, in that order) on one thread. The
// owner's end waits for the thread and drops the thread's references: a DLL that a call has
// bound meanwhile stays loaded. When the thread cannot start, nothing happens and the first
// calls load the DLLs. names must outlive the owner.
class LibraryPreload {
 public:
  static constexpr size_t kMaxLibraries = 4;
  LibraryPreload(const wchar_t* const* names, size_t count);
  ~LibraryPreload();
  LibraryPreload(const LibraryPreload&) = delete;
  LibraryPreload& operator=(const LibraryPreload&) = delete;

 private:
  static DWORD WINAPI load(void* self);

  const wchar_t* const* names_;
  size_t count_;
  ModuleHandle modules_[kMaxLibraries];
  KernelHandle thread_;  // after modules_: closed before the references are dropped
};
