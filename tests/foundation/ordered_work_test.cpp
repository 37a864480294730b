#include "foundation/ordered_work.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Records, per job, the thread it ran on and the order of the runs; jobs listed in
// blockers wait on their event (set by the test) before they return.
class RecordingRunner : public OrderedJobRunner {
 public:
  explicit RecordingRunner(uint32_t jobs) : threadOf(jobs, 0), runCount(jobs, 0), started(jobs), release(jobs) {
    InitializeCriticalSection(&lock);
    for (uint32_t i = 0; i < jobs; ++i) {
      started[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      release[i] = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set: the job does not block
    }
  }
  ~RecordingRunner() {
    for (HANDLE event : started) CloseHandle(event);
    for (HANDLE event : release) CloseHandle(event);
    DeleteCriticalSection(&lock);
  }

  void runJob(uint32_t job) override {
    const uint32_t index = job % static_cast<uint32_t>(threadOf.size());
    threadOf[index] = GetCurrentThreadId();
    ++runCount[index];
    EnterCriticalSection(&lock);
    runOrder.push_back(job);
    LeaveCriticalSection(&lock);
    SetEvent(started[index]);
    while (WaitForSingleObject(release[index], 10) == WAIT_TIMEOUT) {
      if (work != nullptr && work->stopping()) break;
    }
  }

  std::vector<DWORD> threadOf;
  std::vector<int> runCount;
  std::vector<HANDLE> started;
  std::vector<HANDLE> release;
  std::vector<uint32_t> runOrder;
  CRITICAL_SECTION lock;
  OrderedWork* work = nullptr;
};

TEST(OrderedWork, TakesEveryJobOnceInSubmissionOrderWhateverTheThreads) {
  constexpr uint32_t kJobs = 200;
  for (uint32_t threads : {0u, 1u, 3u, 8u, 20u}) {
    RecordingRunner runner(kJobs);
    OrderedWork work;
    ASSERT_EQ(work.start(runner, threads, 16, 1000), OrderedWork::kOk);
    uint32_t submitted = 0;
    uint32_t taken = 0;
    while (taken < kJobs) {
      while (submitted < kJobs && work.hasRoom()) {
        // Every fifth job needs no run; priorities mix so that workers pick out of order.
        const uint32_t number = submitted % 5 == 4 ? work.submitDone() : work.submit(10, (submitted * 7) % 13);
        EXPECT_EQ(number, submitted);
        ++submitted;
      }
      EXPECT_LE(work.outstanding(), 16u);
      EXPECT_TRUE(work.takeOldest()) << "job " << taken;
      // Taken in order: the job's run has finished by now.
      if (taken % 5 != 4) {
        EXPECT_EQ(runner.runCount[taken], 1) << "threads " << threads << " job " << taken;
        if (threads == 0) {
          EXPECT_EQ(runner.threadOf[taken], GetCurrentThreadId());
        } else {
          EXPECT_NE(runner.threadOf[taken], GetCurrentThreadId());
        }
      } else {
        EXPECT_EQ(runner.runCount[taken], 0);
      }
      ++taken;
    }
    EXPECT_FALSE(work.takeOldest());
    std::set<DWORD> threadIds(runner.threadOf.begin(), runner.threadOf.end());
    threadIds.erase(0);
    EXPECT_LE(threadIds.size(), threads == 0 ? 1u : std::min(threads, kMaxWorkerThreads));
  }
}

TEST(OrderedWork, BesideTheCallersNextJobStartsTheHighestPriorityFirstAndTheEarlierAmongEquals) {
  RecordingRunner runner(8);
  OrderedWork work;
  ASSERT_EQ(work.start(runner, 2, 8, 1000), OrderedWork::kOk);
  // Job 0, the one the caller takes next, keeps one worker; job 1 the other.
  ResetEvent(runner.release[0]);
  ResetEvent(runner.release[1]);
  work.submit(1, 0);
  ASSERT_EQ(WaitForSingleObject(runner.started[0], 60000), WAIT_OBJECT_0);
  work.submit(1, 0);
  ASSERT_EQ(WaitForSingleObject(runner.started[1], 60000), WAIT_OBJECT_0);
  // These wait and then start by priority on the worker that job 1 gives back, while job 0
  // still runs.
  const uint32_t priorities[] = {3, 9, 1, 9, 5};
  for (uint32_t priority : priorities) work.submit(1, priority);
  SetEvent(runner.release[1]);
  ASSERT_EQ(WaitForSingleObject(runner.started[4], 60000), WAIT_OBJECT_0);
  SetEvent(runner.release[0]);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(work.takeOldest());
  EXPECT_EQ(runner.runOrder, (std::vector<uint32_t>{0, 1, 3, 5, 6, 2, 4}));
}

TEST(OrderedWork, TheJobTheCallerTakesNextStartsFirstWhenItWaits) {
  RecordingRunner runner(8);
  OrderedWork work;
  ASSERT_EQ(work.start(runner, 1, 8, 1000), OrderedWork::kOk);
  ResetEvent(runner.release[0]);
  work.submit(1, 0);
  ASSERT_EQ(WaitForSingleObject(runner.started[0], 60000), WAIT_OBJECT_0);
  // Once job 0 is done, job 1 is the next the caller takes: it goes before the larger job 2.
  work.submit(1, 1);
  work.submit(1, 9);
  SetEvent(runner.release[0]);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(work.takeOldest());
  EXPECT_EQ(runner.runOrder, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(OrderedWork, RunningJobsStayWithinTheBudgetAndALargerJobRunsAlone) {
  // Job 0 (60 bytes) blocks. Job 1 (40) fits beside it; job 2 (30) does not and must wait
  // for job 0, although a worker is free. Job 3 (500) exceeds the budget and runs only when
  // nothing else does.
  RecordingRunner runner(4);
  OrderedWork work;
  runner.work = &work;
  ASSERT_EQ(work.start(runner, 4, 4, 100), OrderedWork::kOk);
  ResetEvent(runner.release[0]);
  ResetEvent(runner.release[1]);
  work.submit(60, 0);
  ASSERT_EQ(WaitForSingleObject(runner.started[0], 60000), WAIT_OBJECT_0);
  work.submit(40, 0);
  ASSERT_EQ(WaitForSingleObject(runner.started[1], 60000), WAIT_OBJECT_0);
  work.submit(30, 0);
  work.submit(500, 0);
  // Time for a wrong start to happen; nothing is asserted about time itself.
  Sleep(100);
  EXPECT_EQ(WaitForSingleObject(runner.started[2], 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(runner.started[3], 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(runner.release[0]);
  ASSERT_EQ(WaitForSingleObject(runner.started[2], 60000), WAIT_OBJECT_0);
  Sleep(100);
  EXPECT_EQ(WaitForSingleObject(runner.started[3], 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(runner.release[1]);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(work.takeOldest());
  EXPECT_EQ(runner.runOrder, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(OrderedWork, StopCancelsWaitingJobsAndWaitsForRunningOnes) {
  RecordingRunner runner(6);
  OrderedWork work;
  runner.work = &work;
  ASSERT_EQ(work.start(runner, 2, 6, 1000), OrderedWork::kOk);
  for (uint32_t i = 0; i < 6; ++i) ResetEvent(runner.release[i]);
  work.submit(1, 0);
  work.submit(1, 0);
  ASSERT_EQ(WaitForSingleObject(runner.started[0], 60000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(runner.started[1], 60000), WAIT_OBJECT_0);
  work.submit(1, 0);
  work.submitDone();
  EXPECT_FALSE(work.stopping());
  // The two running jobs see stopping() and return; the waiting one never runs.
  work.stop();
  EXPECT_TRUE(work.stopping());
  EXPECT_TRUE(work.takeOldest());
  EXPECT_TRUE(work.takeOldest());
  EXPECT_FALSE(work.takeOldest());
  EXPECT_TRUE(work.takeOldest());  // needed no run: counts as run
  EXPECT_FALSE(work.takeOldest());
  EXPECT_EQ(runner.runCount[2], 0);
  EXPECT_EQ(work.outstanding(), 0u);
}

TEST(OrderedWork, DestroyedWithJobsOutstandingEndsItsThreads) {
  RecordingRunner runner(4);
  {
    OrderedWork work;
    ASSERT_EQ(work.start(runner, 3, 4, 1000), OrderedWork::kOk);
    for (int i = 0; i < 4; ++i) work.submit(1, 0);
  }
  // Whatever ran, ran once; the destructor returned, so its threads are gone.
  for (int count : runner.runCount) EXPECT_LE(count, 1);
}

}  // namespace
