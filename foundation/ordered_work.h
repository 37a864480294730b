// OrderedWork: runs numbered jobs on worker threads while the calling thread takes them back
// in the order in which they were submitted; a byte budget bounds what running jobs hold.
//
// The caller keeps each job's input and result in storage of its own, indexed by the job's
// number modulo the capacity, and fills it before submit. A job's storage belongs to the
// worker from submit until takeOldest has answered for it; after that, to the caller again.
// Everything that must happen in order (output, notifications) stays with the caller, which
// does it after takeOldest. Platform: CreateThread, a critical section and two condition
// variables (Windows Vista and later); no runtime library.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "platform/platform.h"

#include "foundation/thread_count.h"

class OrderedJobRunner {
 public:
  // Runs job number job, on a worker thread or (without threads) on the caller's thread
  // inside takeOldest. Touches only what belongs to that job; long work may poll
  // OrderedWork::stopping() and return early.
  virtual void runJob(uint32_t job) = 0;

 protected:
  ~OrderedJobRunner() {}
};

class OrderedWork {
 public:
  static constexpr int kOk = 0;
  static constexpr int kNoMemory = 1;  // the job table could not be allocated

  OrderedWork();
  // stop(), then ends the worker threads and frees the job table.
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // runner is borrowed and must outlive this object. threads: worker threads to use (cut at
  // kMaxWorkerThreads), started one by one as submitted jobs wait; 0 runs every job on the calling
  // thread inside takeOldest, and so does a machine where no thread can be created.
  // capacity (at least 1): jobs submitted and not yet taken. budget: bytes that running jobs
  // may hold together. Call once. Returns kOk, or kNoMemory with nothing started.
  int start(OrderedJobRunner& runner, uint32_t threads, uint32_t capacity, size_t budget);

  // Whether a job may be submitted now: fewer than capacity are outstanding.
  bool hasRoom() const { return next_ - oldest_ < capacity_; }
  // Jobs submitted and not yet taken.
  uint32_t outstanding() const { return next_ - oldest_; }

  // Submits the next job (only with room) and answers its number: 0, 1, 2, ... bytes: what
  // it holds while it runs. The first job in submission order that has not run yet starts
  // first when it waits (the caller takes it next); otherwise the waiting job of highest
  // priority (the earlier among equals). Either starts once its bytes fit in the budget
  // beside the running jobs' or when no job runs (so a job larger than the budget runs
  // alone). A job that does not fit keeps the ones behind it waiting.
  uint32_t submit(size_t bytes, uint32_t priority);
  // Submits a job that needs no run: it counts as run at once. Answers its number.
  uint32_t submitDone();

  // Early jobs: up to kMaxEarlyJobs jobs beside the numbered ones, never taken in order but
  // one by one with takeEarly. They start as submit's jobs do (within the budget; the first
  // numbered job not run yet still goes first when it waits), the highest priority first.
  // runJob gets kEarlyJob + n for the n-th (from 0). Answers that number, or kNoEarlyJob
  // when kMaxEarlyJobs are submitted already.
  static constexpr uint32_t kMaxEarlyJobs = 4;
  static constexpr uint32_t kEarlyJob = 0x80000000u;
  static constexpr uint32_t kNoEarlyJob = 0xFFFFFFFFu;
  uint32_t submitEarly(size_t bytes, uint32_t priority);
  // Waits until the early job has run (running it here when there are no threads) and
  // answers true; false when stop cancelled it before it ran. Once per early job.
  bool takeEarly(uint32_t job);

  // Waits until the oldest job not yet taken has run (running it here when there are no
  // threads), takes it, and answers true; answers false, taking it too, when stop cancelled
  // it before it ran, and false when nothing is outstanding.
  bool takeOldest();

  // Cancels every job that has not started and waits until the running ones have returned.
  // Jobs already run stay to be taken. Submitting after stop is not allowed.
  void stop();
  // True once stop has begun.
  bool stopping() const;

 private:
  struct Job {
    size_t bytes;
    uint32_t priority;
    uint32_t state;
  };

  static DWORD WINAPI threadMain(void* self);
  // Under the lock: waits until job number has run (running it here when there are no
  // threads); answers whether it ran (false: cancelled).
  bool awaitJob(uint32_t number);
  void workLoop();
  // The job that may start now, or kNone. Under the lock.
  uint32_t pickJob();
  Job& job(uint32_t number) const { return jobs_[number % capacity_]; }
  // A numbered or an early job.
  Job& anyJob(uint32_t number) {
    return number >= kEarlyJob ? early_[number - kEarlyJob] : jobs_[number % capacity_];
  }
  void startThread();

  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  OrderedJobRunner* runner_;
  Job* jobs_;  // null until start succeeds; the lock and the threads exist only with it
  uint32_t capacity_;
  uint32_t oldest_;  // number of the oldest job not yet taken
  uint32_t next_;    // number the next submission gets
  // No job from oldest_ up to this one is waiting or running (under the lock): the search for
  // the next job starts here, past the run ones that wait to be taken in order.
  uint32_t firstUnrun_;
  size_t budget_;
  size_t held_;       // bytes of the running jobs
  uint32_t running_;  // jobs running on workers
  uint32_t waiting_;  // jobs submitted, not started, not cancelled
  uint32_t maxThreads_;
  uint32_t threadCount_;
  // What the caller sleeps for (under the lock): the job it takes next (kNone when it does
  // not wait for one), or every running job's end. A worker wakes it only for that.
  uint32_t awaited_;
  bool awaitingIdle_;
  Job early_[kMaxEarlyJobs];
  uint32_t earlyCount_;
  HANDLE threads_[kMaxWorkerThreads];
  bool quit_;
  volatile LONG stopping_;
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE workAvailable_;
  CONDITION_VARIABLE jobFinished_;
};
