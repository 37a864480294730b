// The POSIX side of foundation/view_guard.h: a fault of a mapped view's memory is SIGBUS (the
// file shrank, or its volume went away) or SIGSEGV; inside a guarded range it ends the
// guarded call on the same thread through siglongjmp. Other faults get the handler that was
// there before (or the default action).
#include "foundation/view_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>

namespace {

struct GuardFrame {
  sigjmp_buf resume;
  const ViewRange* ranges;
  uint32_t count;
  GuardFrame* outer;
};

thread_local GuardFrame* innermost = nullptr;
struct sigaction previousBus;
struct sigaction previousSegv;
pthread_once_t installed = PTHREAD_ONCE_INIT;
bool handlerReady = false;

bool covers(const GuardFrame& frame, const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (uint32_t i = 0; i < frame.count; ++i) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(frame.ranges[i].begin);
    if (at >= begin && at - begin < frame.ranges[i].length) return true;
  }
  return false;
}

void onFault(int signal, siginfo_t* info, void* context) {
  GuardFrame* frame = innermost;
  if (frame != nullptr && info != nullptr && covers(*frame, info->si_addr)) siglongjmp(frame->resume, 1);
  const struct sigaction& previous = signal == SIGBUS ? previousBus : previousSegv;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: put it back and let the fault happen again.
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
}

void install() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  handlerReady = sigaction(SIGBUS, &action, &previousBus) == 0 && sigaction(SIGSEGV, &action, &previousSegv) == 0;
}

__attribute__((noinline)) bool enter(GuardFrame& frame, void (*body)(void*), void* context) {
  if (sigsetjmp(frame.resume, 1) == 0) {
    body(context);
    return true;
  }
  return false;
}

}  // namespace

bool runGuardedCall(const ViewRange* ranges, uint32_t count, void (*body)(void*), void* context) {
  pthread_once(&installed, install);
  if (!handlerReady) return false;
  GuardFrame frame;
  frame.ranges = ranges;
  frame.count = count;
  frame.outer = innermost;
  innermost = &frame;
  const bool completed = enter(frame, body, context);
  innermost = frame.outer;
  return completed;
}
