#include "foundation/ordered_work.h"

#include "foundation/memory.h"
#include "foundation/timeline.h"

namespace {

constexpr uint32_t kWaiting = 0;
constexpr uint32_t kRunning = 1;
constexpr uint32_t kDone = 2;
constexpr uint32_t kCancelled = 3;

// Reserved, not committed: a worker only runs the caller's job, which keeps its buffers on
// the heap.
constexpr SIZE_T kThreadStackReserve = 256 * 1024;

// Holds the critical section for a scope.
class Locked {
 public:
  explicit Locked(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Locked() { LeaveCriticalSection(&lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

}  // namespace

OrderedWork::OrderedWork()
    : runner_(nullptr),
      jobs_(nullptr),
      capacity_(0),
      oldest_(0),
      next_(0),
      firstUnrun_(0),
      budget_(0),
      held_(0),
      running_(0),
      waiting_(0),
      maxThreads_(0),
      threadCount_(0),
      awaited_(kNone),
      awaitingIdle_(false),
      earlyCount_(0),
      quit_(false),
      stopping_(0) {}

OrderedWork::~OrderedWork() {
  if (jobs_ == nullptr) return;  // never started: no lock, no threads
  stop();
  {
    Locked locked(lock_);
    quit_ = true;
    WakeAllConditionVariable(&workAvailable_);
  }
  if (threadCount_ > 0) WaitForMultipleObjects(threadCount_, threads_, TRUE, INFINITE);
  for (uint32_t i = 0; i < threadCount_; ++i) CloseHandle(threads_[i]);
  DeleteCriticalSection(&lock_);
  memoryFree(jobs_);
}

int OrderedWork::start(OrderedJobRunner& runner, uint32_t threads, uint32_t capacity, size_t budget) {
  if (capacity == 0) capacity = 1;
  jobs_ = memoryAllocArray<Job>(capacity);
  if (jobs_ == nullptr) return kNoMemory;
  runner_ = &runner;
  capacity_ = capacity;
  budget_ = budget;
  maxThreads_ = threads < kMaxWorkerThreads ? threads : kMaxWorkerThreads;
  InitializeCriticalSection(&lock_);
  InitializeConditionVariable(&workAvailable_);
  InitializeConditionVariable(&jobFinished_);
  return kOk;
}

void OrderedWork::startThread() {
  HANDLE thread = CreateThread(nullptr, kThreadStackReserve, threadMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                               nullptr);
  // Without a thread the jobs still run: on the caller's, inside takeOldest.
  if (thread == nullptr) {
    maxThreads_ = threadCount_;
    return;
  }
  threads_[threadCount_++] = thread;
}

uint32_t OrderedWork::submit(size_t bytes, uint32_t priority) {
  const uint32_t number = next_;
  bool wantThread = false;
  {
    Locked locked(lock_);
    Job& added = job(number);
    added.bytes = bytes;
    added.priority = priority;
    added.state = kWaiting;
    ++next_;
    ++waiting_;
    // One more thread while there is more work waiting than threads to take it.
    wantThread = threadCount_ < maxThreads_ && threadCount_ < waiting_ + running_;
    WakeConditionVariable(&workAvailable_);
  }
  if (wantThread) startThread();
  return number;
}

uint32_t OrderedWork::submitDone() {
  const uint32_t number = next_;
  Locked locked(lock_);
  Job& added = job(number);
  added.bytes = 0;
  added.priority = 0;
  added.state = kDone;
  ++next_;
  return number;
}

uint32_t OrderedWork::submitEarly(size_t bytes, uint32_t priority) {
  if (earlyCount_ == kMaxEarlyJobs) return kNoEarlyJob;
  const uint32_t number = kEarlyJob + earlyCount_;
  bool wantThread = false;
  {
    Locked locked(lock_);
    Job& added = early_[earlyCount_++];
    added.bytes = bytes;
    added.priority = priority;
    added.state = kWaiting;
    ++waiting_;
    wantThread = threadCount_ < maxThreads_ && threadCount_ < waiting_ + running_;
    WakeConditionVariable(&workAvailable_);
  }
  if (wantThread) startThread();
  return number;
}

bool OrderedWork::takeEarly(uint32_t number) {
  if (number < kEarlyJob || number - kEarlyJob >= earlyCount_) return false;
  Locked locked(lock_);
  return awaitJob(number);
}

bool OrderedWork::awaitJob(uint32_t number) {
  Job& taken = anyJob(number);
  if (threadCount_ == 0 && taken.state == kWaiting) {
    taken.state = kRunning;
    --waiting_;
    LeaveCriticalSection(&lock_);
    runner_->runJob(number);
    EnterCriticalSection(&lock_);
    taken.state = kDone;
  }
  while (taken.state == kWaiting || taken.state == kRunning) {
    timelineMark("wait-begin", number);
    awaited_ = number;
    SleepConditionVariableCS(&jobFinished_, &lock_, INFINITE);
    timelineMark("wait-end", number);
  }
  awaited_ = kNone;
  return taken.state == kDone;
}

bool OrderedWork::takeOldest() {
  if (oldest_ == next_) return false;
  Locked locked(lock_);
  const bool done = awaitJob(oldest_);
  ++oldest_;
  return done;
}

void OrderedWork::stop() {
  if (jobs_ == nullptr) return;  // never started: no lock, no threads
  Locked locked(lock_);
  InterlockedExchange(&stopping_, 1);
  for (uint32_t number = oldest_; number != next_; ++number) {
    if (job(number).state == kWaiting) job(number).state = kCancelled;
  }
  for (uint32_t i = 0; i < earlyCount_; ++i) {
    if (early_[i].state == kWaiting) early_[i].state = kCancelled;
  }
  waiting_ = 0;
  awaitingIdle_ = true;
  while (running_ > 0) SleepConditionVariableCS(&jobFinished_, &lock_, INFINITE);
  awaitingIdle_ = false;
}

bool OrderedWork::stopping() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&stopping_), 0, 0) != 0;
}

uint32_t OrderedWork::pickJob() {
  if (waiting_ == 0) return kNone;
  // The search starts past the jobs at the front that have run and wait to be taken in order,
  // passing each of them once (behind a job that runs long, thousands can); the ones taken
  // meanwhile lie behind oldest_.
  if (firstUnrun_ - oldest_ > next_ - oldest_) firstUnrun_ = oldest_;
  while (firstUnrun_ != next_ && job(firstUnrun_).state != kWaiting && job(firstUnrun_).state != kRunning)
    ++firstUnrun_;
  uint32_t best = kNone;
  // The first job in order that has not run is the one the caller waits for next: when it
  // waits, it goes first, so that the caller's in-order work goes on beside the larger jobs
  // instead of piling up behind them.
  bool head = true;
  for (uint32_t number = firstUnrun_; number != next_; ++number) {
    const Job& candidate = job(number);
    if (candidate.state == kDone) continue;
    if (candidate.state != kWaiting) {
      head = false;
      continue;
    }
    if (head) {
      best = number;
      break;
    }
    if (best == kNone || candidate.priority > job(best).priority) best = number;
  }
  // Early jobs beside the numbered ones, unless the caller waits for the first of those.
  const bool headWaits = best != kNone && head;
  for (uint32_t i = 0; i < earlyCount_ && !headWaits; ++i) {
    if (early_[i].state == kWaiting && (best == kNone || early_[i].priority > anyJob(best).priority))
      best = kEarlyJob + i;
  }
  if (best == kNone) return kNone;
  const size_t bytes = anyJob(best).bytes;
  const bool fits = held_ <= budget_ && bytes <= budget_ - held_;
  return fits || running_ == 0 ? best : kNone;
}

DWORD WINAPI OrderedWork::threadMain(void* self) {
  static_cast<OrderedWork*>(self)->workLoop();
  return 0;
}

void OrderedWork::workLoop() {
  Locked locked(lock_);
  while (!quit_) {
    const uint32_t number = pickJob();
    if (number == kNone) {
      SleepConditionVariableCS(&workAvailable_, &lock_, INFINITE);
      continue;
    }
    Job& picked = anyJob(number);
    picked.state = kRunning;
    held_ += picked.bytes;
    ++running_;
    --waiting_;
    LeaveCriticalSection(&lock_);
    timelineMark("job-begin", number);
    runner_->runJob(number);
    timelineMark("job-end", number);
    EnterCriticalSection(&lock_);
    picked.state = kDone;
    held_ -= picked.bytes;
    --running_;
    // Every other job's end would wake the caller only to find its job still running.
    if (number == awaited_ || awaitingIdle_) WakeAllConditionVariable(&jobFinished_);
    // The bytes given back may let a waiting job start on another worker.
    if (waiting_ > 0) WakeAllConditionVariable(&workAvailable_);
  }
}
