#include "foundation/run_lock.h"

#include "foundation/bounded_string.h"

int RunLock::claim(const wchar_t* productGUID) {
  release();
  wchar_t name[kPathUnits];
  if (productGUID == nullptr || productGUID[0] == L'\0' ||
      boundedCopy(name, kPathUnits, L"Global\\SetupRun-") != kBoundedOk ||
      boundedConcat(name, kPathUnits, productGUID) != kBoundedOk) {
    return kRunLockFailed;
  }
  mutex_.reset(CreateMutexW(nullptr, FALSE, name));
  if (!mutex_.valid()) {
    // A mutex made by a process of other rights exists: someone holds the product.
    return GetLastError() == ERROR_ACCESS_DENIED ? kRunLockHeld : kRunLockFailed;
  }
  const DWORD waited = WaitForSingleObject(mutex_.get(), 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    owned_ = true;
    return kRunLockClaimed;
  }
  mutex_.reset();
  return kRunLockHeld;
}

void RunLock::release() {
  if (owned_) ReleaseMutex(mutex_.get());
  owned_ = false;
  mutex_.reset();
}

bool isProductPipeServed(const wchar_t* productGUID) {
  wchar_t name[kPathUnits];
  if (productGUID == nullptr || productGUID[0] == L'\0' || boundedCopy(name, kPathUnits, L"\\\\.\\pipe\\") != kBoundedOk ||
      boundedConcat(name, kPathUnits, productGUID) != kBoundedOk) {
    return false;
  }
  // An instance waiting for its installer answers at once; one connected to it times out.
  if (WaitNamedPipeW(name, 1)) return true;
  return GetLastError() == ERROR_SEM_TIMEOUT;
}
