// Guarded access to memory-mapped views. Memory of a mapped file can fault long after the
// mapping was made: the space behind a written page cannot be allocated (a full drive, a
// quota), or the volume under a read page goes away (a network drive, removable media).
// Code that reads or writes through views runs inside runGuarded; a fault there
// (EXCEPTION_IN_PAGE_ERROR, or an access violation) at an address inside one of the given
// ranges ends that code on the same thread, and runGuarded answers false. Every other
// exception, and every fault outside the ranges, goes on to the next handler as before.
//
// The first call adds one process-wide vectored exception handler and takes one thread
// local slot (where each thread keeps its innermost guarded call); they stay for the
// process's life. Guarded calls nest; each thread has its own.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ViewRange {
  const void* begin;
  size_t length;
};

// Runs body(context). Answers true when it returned, false when a fault in the ranges ended
// it (body's frames are abandoned then: it must hold nothing that needs releasing, no
// lock and no heap block of its own). Also false, without running body, when the handler
// cannot be installed.
bool runGuardedCall(const ViewRange* ranges, uint32_t count, void (*body)(void*), void* context);

// The same for any callable (a lambda), called without arguments.
template <typename Body>
bool runGuarded(const ViewRange* ranges, uint32_t count, Body& body) {
  return runGuardedCall(ranges, count, [](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

// One range.
template <typename Body>
bool runGuarded(const void* begin, size_t length, Body& body) {
  const ViewRange range = {begin, length};
  return runGuarded(&range, 1, body);
}
