// Small owners for the window system's GDI and user objects, as foundation/handles.h keeps
// the kernel's: explicit construction, no copies, release() hands the object over, and the
// destructor frees it on every path.
#pragma once
#include <windows.h>

// The owner of one object of type Handle (null: none), freed by Free::free(handle).
template <typename Handle, typename Free>
class GdiOwner {
 public:
  explicit GdiOwner(Handle handle = nullptr) : handle_(handle) {}
  ~GdiOwner() { reset(); }
  GdiOwner(const GdiOwner&) = delete;
  GdiOwner& operator=(const GdiOwner&) = delete;

  Handle get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  Handle release() {
    Handle handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(Handle handle = nullptr) {
    if (handle_ != nullptr) Free::free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_;
};

struct DeleteGdiObject {
  static void free(HGDIOBJ object) { DeleteObject(object); }
};
struct DestroyIconHandle {
  static void free(HICON icon) { DestroyIcon(icon); }
};
struct DeleteMemoryDc {
  static void free(HDC dc) { DeleteDC(dc); }
};

// A GDI object (font, brush, bitmap), deleted on destruction.
class GdiObject : public GdiOwner<HGDIOBJ, DeleteGdiObject> {
 public:
  using GdiOwner::GdiOwner;
  HFONT font() const { return static_cast<HFONT>(get()); }
  HBRUSH brush() const { return static_cast<HBRUSH>(get()); }
};

// A loaded or created icon (LoadImageW, CreateIconFromResourceEx), destroyed on destruction.
using IconHandle = GdiOwner<HICON, DestroyIconHandle>;

// A memory device context (CreateCompatibleDC), deleted on destruction.
using MemoryDc = GdiOwner<HDC, DeleteMemoryDc>;

// A window's device context (GetDC; null: the screen's), released to that window.
class WindowDc {
 public:
  explicit WindowDc(HWND window = nullptr) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() { reset(); }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const { return dc_; }
  bool valid() const { return dc_ != nullptr; }
  HDC release() {
    HDC dc = dc_;
    dc_ = nullptr;
    return dc;
  }
  void reset() {
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
    dc_ = nullptr;
  }

 private:
  HWND window_;
  HDC dc_;
};
