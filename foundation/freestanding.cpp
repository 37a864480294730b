// The few symbols that the compiler expects from a runtime, for the two deliverables only
// (tools and tests take them from the real runtime). The compiler may turn loops into
// calls to these, so they are written as plain byte loops it will not turn back into calls.
#include <stddef.h>

#include <new>

#include "foundation/memory.h"

extern "C" {

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* dest, const void* src,
                                                                           size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  while (n--) *d++ = *s++;
  return dest;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memmove(void* dest, const void* src,
                                                                            size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dest;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* dest, int value, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  while (n--) *d++ = static_cast<unsigned char>(value);
  return dest;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) int memcmp(const void* a, const void* b,
                                                                         size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void __cxa_pure_virtual() { __builtin_trap(); }

}  // extern "C"

// Allocation failure is a null result, never an exception: every form is noexcept, so the
// compiler tests the pointer before it runs a constructor on it, and callers test it too.
// Shared code writes new (std::nothrow), which means the same here and in the runtime of
// the tools and tests.
void* operator new(size_t size) noexcept { return memoryAlloc(size); }
void* operator new[](size_t size) noexcept { return memoryAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return memoryAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return memoryAlloc(size); }
void operator delete(void* block) noexcept { memoryFree(block); }
void operator delete[](void* block) noexcept { memoryFree(block); }
void operator delete(void* block, size_t) noexcept { memoryFree(block); }
void operator delete[](void* block, size_t) noexcept { memoryFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { memoryFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { memoryFree(block); }

// The tag object that new (std::nothrow) passes; the runtime defines it elsewhere.
namespace std {
const nothrow_t nothrow{};
}  // namespace std
