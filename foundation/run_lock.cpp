#include "foundation/run_lock.h"

#include "foundation/bounded_string.h"

namespace {

// prefix and productGUID into name (260 units); false when there is no GUID or it does not fit.
bool objectName(const wchar_t* prefix, const wchar_t* productGUID, wchar_t (&name)[kPathUnits]) {
  return productGUID != nullptr && productGUID[0] != L'\0' && boundedCopy(name, kPathUnits, prefix) == kBoundedOk &&
         boundedConcat(name, kPathUnits, productGUID) == kBoundedOk;
}

constexpr wchar_t kLockPrefix[] = L"Global\\SetupRun-";
constexpr wchar_t kUninstallPrefix[] = L"Global\\SetupUninstall-";

}  // namespace

int RunLock::claim(const wchar_t* productGUID, bool uninstall) {
  release();
  wchar_t name[kPathUnits];
  if (!objectName(kLockPrefix, productGUID, name)) return kRunLockFailed;
  mutex_.reset(CreateMutexW(nullptr, FALSE, name));
  if (!mutex_.valid()) {
    // A mutex made by a process of other rights exists: someone holds the product.
    return GetLastError() == ERROR_ACCESS_DENIED ? kRunLockHeld : kRunLockFailed;
  }
  const DWORD waited = WaitForSingleObject(mutex_.get(), 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    owned_ = true;
    if (uninstall && objectName(kUninstallPrefix, productGUID, name))
      uninstallMarker_.reset(CreateMutexW(nullptr, FALSE, name));
    return kRunLockClaimed;
  }
  mutex_.reset();
  return kRunLockHeld;
}

void RunLock::release() {
  uninstallMarker_.reset();
  if (owned_) ReleaseMutex(mutex_.get());
  owned_ = false;
  mutex_.reset();
}

bool isUninstallRunning(const wchar_t* productGUID) {
  wchar_t name[kPathUnits];
  if (!objectName(kUninstallPrefix, productGUID, name)) return false;
  KernelHandle marker(OpenMutexW(SYNCHRONIZE, FALSE, name));
  return marker.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

bool isProductPipeServed(const wchar_t* productGUID) {
  wchar_t name[kPathUnits];
  if (!objectName(L"\\\\.\\pipe\\", productGUID, name)) return false;
  // An instance waiting for its installer answers at once; one connected to it times out.
  if (WaitNamedPipeW(name, 1)) return true;
  return GetLastError() == ERROR_SEM_TIMEOUT;
}
