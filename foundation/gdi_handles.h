// Small owners for the window system's GDI and user objects, as foundation/handles.h keeps
// the kernel's: explicit construction, no copies, release() hands the object over, and the
// destructor frees it on every path.
#pragma once
#include <windows.h>

// A GDI object (font, brush, bitmap), deleted on destruction.
class GdiObject {
 public:
  explicit GdiObject(HGDIOBJ object = nullptr) : object_(object) {}
  ~GdiObject() { reset(); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;

  HGDIOBJ get() const { return object_; }
  HFONT font() const { return static_cast<HFONT>(object_); }
  HBRUSH brush() const { return static_cast<HBRUSH>(object_); }
  HGDIOBJ release() {
    HGDIOBJ object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(HGDIOBJ object = nullptr) {
    if (object_ != nullptr) DeleteObject(object_);
    object_ = object;
  }

 private:
  HGDIOBJ object_;
};

// A loaded or created icon (LoadImageW, CreateIconFromResourceEx), destroyed on destruction.
class IconHandle {
 public:
  explicit IconHandle(HICON icon = nullptr) : icon_(icon) {}
  ~IconHandle() { reset(); }
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;

  HICON get() const { return icon_; }
  HICON release() {
    HICON icon = icon_;
    icon_ = nullptr;
    return icon;
  }
  void reset(HICON icon = nullptr) {
    if (icon_ != nullptr) DestroyIcon(icon_);
    icon_ = icon;
  }

 private:
  HICON icon_;
};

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

// A memory device context (CreateCompatibleDC), deleted on destruction.
class MemoryDc {
 public:
  explicit MemoryDc(HDC dc = nullptr) : dc_(dc) {}
  ~MemoryDc() { reset(); }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;

  HDC get() const { return dc_; }
  bool valid() const { return dc_ != nullptr; }
  HDC release() {
    HDC dc = dc_;
    dc_ = nullptr;
    return dc;
  }
  void reset(HDC dc = nullptr) {
    if (dc_ != nullptr) DeleteDC(dc_);
    dc_ = dc;
  }

 private:
  HDC dc_;
};
