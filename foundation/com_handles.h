// Small owners for COM: an interface pointer released on destruction, and the thread's
// single-threaded apartment entered for a scope (at once, or at the first step that needs it)
// and left on every path (only when entered).
#pragma once
#ifdef _WIN32
#include <objbase.h>
#else
#include "platform/platform.h"
#endif

#include "foundation/timeline.h"

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  void** out() { return reinterpret_cast<void**>(&pointer_); }
  T** typedOut() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

// With kOnFirstUse the apartment is entered by the first enter(): a run that never needs COM
// neither loads ole32 nor pays for the apartment (tens of milliseconds under Wine).
class ComApartment {
 public:
  enum class Start { kNow, kOnFirstUse };
  // flags: CoInitializeEx's (the default is CoInitialize's apartment).
  explicit ComApartment(Start start = Start::kNow, DWORD flags = COINIT_APARTMENTTHREADED) : flags_(flags) {
    if (start == Start::kNow) enter();
  }
  ~ComApartment() {
    if (initialized_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // CoInitializeEx once; later calls do nothing.
  void enter() {
    if (entered_) return;
    entered_ = true;
    initialized_ = SUCCEEDED(CoInitializeEx(nullptr, flags_));
    timelineMark("com-ready");
  }

 private:
  DWORD flags_;
  bool entered_ = false;
  bool initialized_ = false;
};
