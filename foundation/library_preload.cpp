/*
 * Starts the loading thread as the last step of construction, because load at once reads the
 * names, the count and the module slots through this; the destructor joins the thread before those
 * members go.
 */
#include "foundation/library_preload.h"

LibraryPreload::LibraryPreload(const wchar_t* const* names, size_t count)
    : names_(names),
      count_(count < kMaxLibraries ? count : kMaxLibraries),
      thread_(CreateThread(nullptr, 0, load, this, 0, nullptr)) {}

LibraryPreload::~LibraryPreload() {
  if (thread_.valid()) WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI LibraryPreload::load(void* self) {
  LibraryPreload* preload = static_cast<LibraryPreload*>(self);
  // A failed load leaves null in its slot and the loop goes on.
  for (size_t i = 0; i < preload->count_; ++i) preload->modules_[i].reset(LoadLibraryW(preload->names_[i]));
  return 0;
}
