// The product's run lock: one claim at a time, on any thread of any process; a holder that
// ends without giving it up leaves it to the next claim; and the look for a served pipe.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/run_lock.h"

namespace {

const wchar_t kGuid[] = L"{5D6E7F80-9A1B-4C2D-8E3F-405162738495}";

// Runs work on a thread of its own and waits for it.
template <typename Work>
void onOtherThread(Work work) {
  struct Start {
    static DWORD WINAPI run(void* parameter) {
      (*static_cast<Work*>(parameter))();
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, Start::run, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(RunLock, OneClaimAtATimeUntilReleasedOrItsHolderEnds) {
  RunLock setup;
  ASSERT_EQ(setup.claim(kGuid), kRunLockClaimed);
  EXPECT_TRUE(setup.owned());
  // A second run (another thread stands for another process: the mutex is a thread's).
  int second = -1;
  onOtherThread([&second] {
    RunLock other;
    second = other.claim(kGuid);
  });
  EXPECT_EQ(second, kRunLockHeld);
  EXPECT_FALSE(isUninstallRunning(kGuid));
  // Another product is not held.
  onOtherThread([&second] {
    RunLock other;
    second = other.claim(L"{another product}");
  });
  EXPECT_EQ(second, kRunLockClaimed);
  setup.release();
  EXPECT_FALSE(setup.owned());
  onOtherThread([&second] {
    RunLock other;
    second = other.claim(kGuid);
  });
  EXPECT_EQ(second, kRunLockClaimed);

  // The uninstaller's claim says who holds the lock, until it is released.
  RunLock uninstall;
  ASSERT_EQ(uninstall.claim(kGuid, true), kRunLockClaimed);
  onOtherThread([&second] {
    RunLock other;
    second = other.claim(kGuid);
  });
  EXPECT_EQ(second, kRunLockHeld);
  EXPECT_TRUE(isUninstallRunning(kGuid));
  uninstall.release();
  EXPECT_FALSE(isUninstallRunning(kGuid));

  // A holder that ends without releasing (a killed setup): the next claim takes it over.
  RunLock* kept = nullptr;
  onOtherThread([&kept] {
    RunLock* killed = new RunLock();
    if (killed->claim(kGuid) == kRunLockClaimed) kept = killed;  // never released nor freed
  });
  ASSERT_NE(kept, nullptr);
  RunLock next;
  EXPECT_EQ(next.claim(kGuid), kRunLockClaimed);
  // No lock for a name the platform refuses or none at all.
  RunLock none;
  EXPECT_EQ(none.claim(L""), kRunLockFailed);
  EXPECT_EQ(none.claim(L"a\\b"), kRunLockFailed);
}

TEST(RunLock, SeesAServedPipeWithoutConnectingToIt) {
  EXPECT_FALSE(isProductPipeServed(kGuid));
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + kGuid;
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(isProductPipeServed(kGuid));
  // The instance is still free for the installer.
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  // Connected to its installer, it is still served.
  EXPECT_TRUE(isProductPipeServed(kGuid));
  CloseHandle(client);
  CloseHandle(pipe);
  EXPECT_FALSE(isProductPipeServed(kGuid));
}

}  // namespace
