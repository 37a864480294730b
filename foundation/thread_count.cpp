#include "foundation/thread_count.h"

#include "platform/platform.h"

namespace {

// PACKAGE_THREADS as 1..kMaxWorkerThreads, or 0 when it is unset or holds anything else.
uint32_t threadsFromEnvironment() {
  wchar_t value[4];
  DWORD length = GetEnvironmentVariableW(L"PACKAGE_THREADS", value, 4);
  // One or two digits, the first not 0: longer values (or one that does not fit, where the
  // call answers the size it needs) are not a count in range.
  if (length < 1 || length > 2 || value[0] < L'1' || value[0] > L'9') return 0;
  uint32_t count = static_cast<uint32_t>(value[0] - L'0');
  if (length == 2) {
    if (value[1] < L'0' || value[1] > L'9') return 0;
    count = count * 10 + static_cast<uint32_t>(value[1] - L'0');
  }
  return count <= kMaxWorkerThreads ? count : 0;
}

// The processors in the process affinity mask, from 1 to kDefaultWorkerThreads (1 when the
// call fails).
uint32_t processorsUpToDefault() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 1;
  uint32_t count = 0;
  for (; processMask != 0 && count < kDefaultWorkerThreads; processMask &= processMask - 1) ++count;
  return count == 0 ? 1 : count;
}

}  // namespace

uint32_t workerThreadCount() {
  const uint32_t fromEnvironment = threadsFromEnvironment();
  return fromEnvironment != 0 ? fromEnvironment : processorsUpToDefault();
}

uint32_t extractionWorkerCount() {
  const uint32_t fromEnvironment = threadsFromEnvironment();
  if (fromEnvironment != 0) return fromEnvironment;
  const uint32_t processors = processorsUpToDefault();
  return processors < kMinExtractionWorkers ? kMinExtractionWorkers : processors;
}
