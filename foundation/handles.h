// Small owning handles for platform handles: explicit construction, no copies, release()
// hands the handle over, and the destructor frees it on every path.
#pragma once
#include "platform/platform.h"
#include <stdint.h>

// A kernel handle whose invalid value is INVALID_HANDLE_VALUE (files, pipes).
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~FileHandle() { reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const { return handle_; }
  // CreateFileW fails with INVALID_HANDLE_VALUE, but null is refused too, so a FileHandle given
  // null never passes it to CloseHandle.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Empties the member before returning, so the destructor finds nothing to close and closing
  // becomes the caller's duty.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes the old handle before storing the new one, so the argument must not be the handle
  // already held: it would be stored closed and then closed a second time.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// A kernel handle whose invalid value is null (processes, threads, tokens, mappings).
class KernelHandle {
 public:
  explicit KernelHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~KernelHandle() { reset(); }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

  HANDLE get() const { return handle_; }
  // A slot for calls that return a handle through a pointer, such as OpenProcessToken. The held
  // handle is closed first, because the call would overwrite it and leak it; use get() to read,
  // since out() empties the object.
  HANDLE* out() { reset(); return &handle_; }
  bool valid() const { return handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

#ifdef _WIN32
// An open registry key.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY key = nullptr) : key_(key) {}
  ~RegistryKey() { reset(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }
  // Serves as the result argument of calls such as RegOpenKeyExW. A key still held is closed
  // first, so it must not also be the parent key of the same call.
  HKEY* out() { reset(); return &key_; }
  bool valid() const { return key_ != nullptr; }
  HKEY release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }
  void reset(HKEY key = nullptr) {
    // Registry keys are closed with RegCloseKey; CloseHandle does not take them.
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = key;
  }

 private:
  HKEY key_;
};

#endif

// A FindFirstFileW search.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~FindHandle() { reset(); }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) FindClose(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// A loaded module (LoadLibraryW / LoadLibraryExW).
class ModuleHandle {
 public:
  explicit ModuleHandle(HMODULE module = nullptr) : module_(module) {}
  ~ModuleHandle() { reset(); }
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;

  HMODULE get() const { return module_; }
  bool valid() const { return module_ != nullptr; }
  HMODULE release() {
    HMODULE module = module_;
    module_ = nullptr;
    return module;
  }
  void reset(HMODULE module = nullptr) {
    // Gives back one reference. The DLL is unmapped when its last reference in the process goes,
    // so function pointers taken from it must not outlive this owner unless something else holds
    // the DLL.
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = module;
  }

 private:
  HMODULE module_;
};

// A block of LocalAlloc.
class LocalBlock {
 public:
  explicit LocalBlock(HLOCAL block = nullptr) : block_(block) {}
  ~LocalBlock() { reset(); }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;

  void* get() const { return block_; }
  HLOCAL release() {
    HLOCAL block = block_;
    block_ = nullptr;
    return block;
  }
  void reset(HLOCAL block = nullptr) {
    if (block_ != nullptr) LocalFree(block_);
    block_ = block;
  }

 private:
  HLOCAL block_;
};

// A view of a file mapping (MapViewOfFile); unmapped on destruction.
class ViewHandle {
 public:
  explicit ViewHandle(void* view = nullptr) : view_(view) {}
  ~ViewHandle() { reset(); }
  ViewHandle(const ViewHandle&) = delete;
  ViewHandle& operator=(const ViewHandle&) = delete;

  uint8_t* get() const { return static_cast<uint8_t*>(view_); }
  bool valid() const { return view_ != nullptr; }
  void* release() {
    void* view = view_;
    view_ = nullptr;
    return view;
  }
  void reset(void* view = nullptr) {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = view;
  }

 private:
  void* view_;
};
