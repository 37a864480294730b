#include "foundation/library_preload.h"

LibraryPreload::LibraryPreload(const wchar_t* name)
    : name_(name), thread_(CreateThread(nullptr, 0, load, this, 0, nullptr)) {}

LibraryPreload::~LibraryPreload() {
  if (thread_.valid()) WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI LibraryPreload::load(void* self) {
  LibraryPreload* preload = static_cast<LibraryPreload*>(self);
  preload->module_.reset(LoadLibraryW(preload->name_));
  return 0;
}
