#include "foundation/thread_count.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Restores PACKAGE_THREADS and the process affinity as they were before the test.
class ThreadCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hadVariable_ = GetEnvironmentVariableW(L"PACKAGE_THREADS", saved_, 64) != 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &affinity_, &system);
    SetEnvironmentVariableW(L"PACKAGE_THREADS", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PACKAGE_THREADS", hadVariable_ ? saved_ : nullptr);
    SetProcessAffinityMask(GetCurrentProcess(), affinity_);
  }
  static uint32_t processorsInMask() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    uint32_t count = 0;
    for (; process != 0; process >>= 1) count += process & 1;
    return count;
  }

  wchar_t saved_[64] = {};
  bool hadVariable_ = false;
  DWORD_PTR affinity_ = 0;
};

TEST_F(ThreadCountTest, FollowsTheAffinityMaskCappedAtEight) {
  uint32_t processors = processorsInMask();
  ASSERT_GT(processors, 0u);
  const uint32_t capped = processors < 8 ? processors : 8;
  EXPECT_EQ(workerThreadCount(), capped);
  EXPECT_EQ(extractionWorkerCount(), capped < kMinExtractionWorkers ? kMinExtractionWorkers : capped);
  // One processor in the mask (as `start /affinity 1` leaves it): one worker, but four that
  // unpack files. Two processors: two, and four that unpack files.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));
  EXPECT_EQ(workerThreadCount(), 1u);
  EXPECT_EQ(extractionWorkerCount(), 4u);
  if (processors >= 2) {
    const DWORD_PTR lowest = affinity_ & (~affinity_ + 1);
    const DWORD_PTR rest = affinity_ & ~lowest;
    const DWORD_PTR two = lowest | (rest & (~rest + 1));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), two));
    EXPECT_EQ(workerThreadCount(), 2u);
    EXPECT_EQ(extractionWorkerCount(), 4u);
  }
}

TEST_F(ThreadCountTest, EnvironmentOverridesOnlyWithOneToThirtyTwo) {
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));
  struct Case {
    const wchar_t* value;
    uint32_t expected;
  };
  const Case kCases[] = {
      {L"1", 1}, {L"3", 3}, {L"8", 8}, {L"9", 9}, {L"16", 16}, {L"32", 32},
      // Not a count from 1 to 32: the affinity mask (one processor) decides.
      {L"0", 1}, {L"33", 1}, {L"99", 1}, {L"100", 1}, {L"08", 1}, {L"1x", 1}, {L"", 1}, {L"x", 1}, {L" 4", 1},
      {L"4 ", 1}, {L"-2", 1}, {L"123456789", 1},
  };
  for (const Case& c : kCases) {
    SetEnvironmentVariableW(L"PACKAGE_THREADS", c.value);
    EXPECT_EQ(workerThreadCount(), c.expected) << "PACKAGE_THREADS=\"" << testing::PrintToString(c.value) << "\"";
    // The extraction's own floor of four holds only where the processors decide.
    EXPECT_EQ(extractionWorkerCount(), c.expected == 1 && wcscmp(c.value, L"1") != 0 ? 4u : c.expected)
        << "PACKAGE_THREADS=\"" << testing::PrintToString(c.value) << "\"";
  }
}

}  // namespace
