// A DLL loaded ahead of its first use: on a thread of its own while the caller waits for
// something else, so that a later first call into it (through its delay import,
// foundation/delay_load.h) finds it loaded.
#pragma once
#include <windows.h>

#include "foundation/handles.h"

// The owner's end waits for the thread and drops the thread's reference: a DLL that a call
// has bound meanwhile stays loaded. When the thread cannot start, nothing happens and the
// first call loads the DLL. name must outlive the owner.
class LibraryPreload {
 public:
  explicit LibraryPreload(const wchar_t* name);
  ~LibraryPreload();
  LibraryPreload(const LibraryPreload&) = delete;
  LibraryPreload& operator=(const LibraryPreload&) = delete;

 private:
  static DWORD WINAPI load(void* self);

  const wchar_t* name_;
  ModuleHandle module_;
  KernelHandle thread_;  // after module_: closed before the reference is dropped
};
