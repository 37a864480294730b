#include "foundation/view_guard.h"

#include <windows.h>

namespace {

// One guarded call in progress on a thread: where to resume after a fault, and which
// addresses it covers.
struct GuardFrame {
  void* resume[5];  // __builtin_setjmp's buffer
  const ViewRange* ranges;
  uint32_t count;
  GuardFrame* outer;
};

// The thread local slot that holds each thread's innermost GuardFrame; set once.
DWORD guardSlot = TLS_OUT_OF_INDEXES;
INIT_ONCE guardInstalled = INIT_ONCE_STATIC_INIT;

bool covers(const GuardFrame& frame, ULONG_PTR address) {
  for (uint32_t i = 0; i < frame.count; ++i) {
    const ULONG_PTR begin = reinterpret_cast<ULONG_PTR>(frame.ranges[i].begin);
    if (address >= begin && address - begin < frame.ranges[i].length) return true;
  }
  return false;
}

// Where a faulting thread continues: outside the exception dispatch, on its own stack, so
// that the jump back to runGuardedCall is an ordinary one.
__attribute__((noreturn, used)) void resumeAfterFault() {
  GuardFrame* frame = static_cast<GuardFrame*>(TlsGetValue(guardSlot));
  __builtin_longjmp(frame->resume, 1);
}

LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR && record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  // Both codes carry the kind of access and the address.
  if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD lastError = GetLastError();
  GuardFrame* frame = static_cast<GuardFrame*>(TlsGetValue(guardSlot));
  SetLastError(lastError);
  if (frame == nullptr || !covers(*frame, record->ExceptionInformation[1])) return EXCEPTION_CONTINUE_SEARCH;
  // Continue in resumeAfterFault as if it had been called well below the faulting frame,
  // on a 16-byte aligned stack.
  CONTEXT* context = pointers->ContextRecord;
#if defined(__x86_64__)
  context->Rsp = ((context->Rsp - 256) & ~static_cast<DWORD64>(15)) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&resumeAfterFault);
#else
  context->Esp = ((context->Esp - 256) & ~static_cast<DWORD>(15)) - 4;
  context->Eip = reinterpret_cast<DWORD>(&resumeAfterFault);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK install(PINIT_ONCE, PVOID, PVOID*) {
  const DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) return FALSE;
  if (AddVectoredExceptionHandler(1, onException) == nullptr) {
    TlsFree(slot);
    return FALSE;
  }
  guardSlot = slot;
  return TRUE;
}

// Holds what the frame needs across the jump: the call that set it up is still active.
__attribute__((noinline)) bool enter(GuardFrame& frame, void (*body)(void*), void* context) {
  if (__builtin_setjmp(frame.resume) == 0) {
    body(context);
    return true;
  }
  return false;
}

}  // namespace

bool runGuardedCall(const ViewRange* ranges, uint32_t count, void (*body)(void*), void* context) {
  if (!InitOnceExecuteOnce(&guardInstalled, install, nullptr, nullptr)) return false;
  GuardFrame frame;
  frame.ranges = ranges;
  frame.count = count;
  frame.outer = static_cast<GuardFrame*>(TlsGetValue(guardSlot));
  TlsSetValue(guardSlot, &frame);
  const bool completed = enter(frame, body, context);
  TlsSetValue(guardSlot, frame.outer);
  return completed;
}
