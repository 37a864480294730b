// runGuarded: a fault of a guarded view's memory ends the guarded code and only that; faults
// elsewhere and other exceptions reach the handlers after it as before.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "foundation/view_guard.h"

namespace {

constexpr DWORD kPage = 4096;
constexpr DWORD kPages = 4;

// A view of a page-file-backed section; page 2 made inaccessible, as a page whose backing
// cannot be read or allocated behaves.
class FaultingView {
 public:
  FaultingView() {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPage * kPages, nullptr);
    view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, kPage * kPages));
    DWORD old = 0;
    protectedOk_ = view_ != nullptr && VirtualProtect(view_ + 2 * kPage, kPage, PAGE_NOACCESS, &old);
  }
  ~FaultingView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }
  bool ok() const { return protectedOk_; }
  uint8_t* data() const { return view_; }
  uint8_t* badPage() const { return view_ + 2 * kPage; }

 private:
  HANDLE mapping_ = nullptr;
  uint8_t* view_ = nullptr;
  bool protectedOk_ = false;
};

// A last handler of the test's own: makes the bad page accessible again so that the
// faulting access is retried and succeeds, and continues past a test exception.
constexpr DWORD kTestException = 0xE0001234;
std::atomic<uint8_t*> repairablePage{nullptr};
std::atomic<int> reachedLastHandler{0};
LONG CALLBACK lastHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == kTestException) {
    ++reachedLastHandler;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  uint8_t* page = repairablePage.load();
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && page != nullptr &&
      record->ExceptionInformation[1] >= reinterpret_cast<ULONG_PTR>(page) &&
      record->ExceptionInformation[1] < reinterpret_cast<ULONG_PTR>(page) + kPage) {
    DWORD old = 0;
    VirtualProtect(page, kPage, PAGE_READWRITE, &old);
    ++reachedLastHandler;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class ViewGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.ok());
    reachedLastHandler = 0;
    repairablePage = nullptr;
    handler_ = AddVectoredExceptionHandler(0, lastHandler);
    ASSERT_NE(handler_, nullptr);
  }
  void TearDown() override { RemoveVectoredExceptionHandler(handler_); }
  FaultingView view;

 private:
  void* handler_ = nullptr;
};

TEST_F(ViewGuard, FaultsInsideTheRangeEndTheGuardedCode) {
  struct Case {
    const char* title;
    bool write;
    size_t offset;  // into the view, where the access goes after the good pages
  };
  const Case cases[] = {
      {"a write into the bad page", true, 2 * kPage + 100},
      {"a read of the bad page", false, 2 * kPage},
      {"a read of the bad page's last byte", false, 3 * kPage - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    volatile uint8_t* bytes = view.data();
    size_t reached = 0;
    auto body = [&]() {
      // The good pages first, then the access that faults; nothing after it runs.
      for (size_t i = 0; i < 2 * kPage; ++i) bytes[i] = static_cast<uint8_t>(i);
      reached = 1;
      if (c.write) {
        bytes[c.offset] = 1;
      } else {
        reached += bytes[c.offset];
      }
      reached = 99;
    };
    EXPECT_FALSE(runGuarded(view.data(), kPage * kPages, body));
    EXPECT_EQ(reached, 1u);
    EXPECT_EQ(view.data()[kPage + 7], 7) << "the writes before the fault stay";
    EXPECT_EQ(reachedLastHandler.load(), 0);
  }
  // The thread guards again afterwards, and unguarded code runs as before.
  int ran = 0;
  auto plain = [&]() { ran = view.data()[5] + 1; };
  EXPECT_TRUE(runGuarded(view.data(), kPage * kPages, plain));
  EXPECT_EQ(ran, 6);
}

TEST_F(ViewGuard, NestedCallsEachCatchTheirOwnRange) {
  FaultingView other;
  ASSERT_TRUE(other.ok());
  volatile uint8_t* outerBytes = view.data();
  volatile uint8_t* innerBytes = other.data();
  bool inner = true;
  bool afterInner = false;
  auto innerBody = [&]() { innerBytes[2 * kPage] = 1; };
  auto outerBody = [&]() {
    inner = runGuarded(other.data(), kPage * kPages, innerBody);
    afterInner = true;
    outerBytes[2 * kPage] = 1;
  };
  EXPECT_FALSE(runGuarded(view.data(), kPage * kPages, outerBody));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(afterInner);
}

TEST_F(ViewGuard, OtherFaultsAndExceptionsGoOnToTheNextHandler) {
  FaultingView other;
  ASSERT_TRUE(other.ok());
  // A fault in a view that the call does not name: the test's handler repairs it, and the
  // guarded code carries on.
  repairablePage = other.badPage();
  volatile uint8_t* otherBytes = other.data();
  bool finished = false;
  auto faultElsewhere = [&]() {
    otherBytes[2 * kPage + 3] = 42;
    finished = true;
  };
  EXPECT_TRUE(runGuarded(view.data(), kPage * kPages, faultElsewhere));
  EXPECT_TRUE(finished);
  EXPECT_EQ(other.data()[2 * kPage + 3], 42);
  EXPECT_EQ(reachedLastHandler.load(), 1);

  // An exception of another kind raised inside the guard.
  bool returned = false;
  auto raise = [&]() {
    RaiseException(kTestException, 0, 0, nullptr);
    returned = true;
  };
  EXPECT_TRUE(runGuarded(view.data(), kPage * kPages, raise));
  EXPECT_TRUE(returned);
  EXPECT_EQ(reachedLastHandler.load(), 2);
}

// 50 rounds of a guarded fault and a guarded good access on one view.
struct FaultWork {
  FaultingView* view;
  bool faulted;
  bool completed;
};
DWORD WINAPI faultRounds(void* argument) {
  FaultWork& w = *static_cast<FaultWork*>(argument);
  for (int round = 0; round < 50; ++round) {
    volatile uint8_t* bytes = w.view->data();
    auto bad = [&]() { bytes[2 * kPage + round] = 1; };
    auto good = [&]() { bytes[round] = static_cast<uint8_t>(round); };
    if (runGuarded(w.view->data(), kPage * kPages, bad)) return 0;
    if (!runGuarded(w.view->data(), kPage * kPages, good)) return 0;
  }
  w.faulted = true;
  w.completed = true;
  return 0;
}

// Each thread has its own recovery point: faults on several threads at once each end their
// own call.
TEST_F(ViewGuard, ThreadsRecoverIndependently) {
  constexpr int kThreads = 4;
  FaultingView views[kThreads];
  FaultWork work[kThreads];
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(views[i].ok());
    work[i] = {&views[i], false, false};
    threads[i] = CreateThread(nullptr, 0, faultRounds, &work[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (int i = 0; i < kThreads; ++i) {
    CloseHandle(threads[i]);
    EXPECT_TRUE(work[i].faulted && work[i].completed) << "thread " << i;
    EXPECT_EQ(views[i].data()[49], 49);
  }
}

}  // namespace
