#include "foundation/memory.h"

#include "platform/platform.h"

extern "C" {
#include "7zTypes.h"
}

void* memoryAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void memoryFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

size_t checkedSize(size_t count, size_t elementSize) {
  // Widened before multiplying: in 32 bits, 0x40000001 elements of 4 bytes would wrap to 4 and
  // yield a tiny block.
  uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
  return bytes > 0xFFFFFFFFu ? static_cast<size_t>(0xFFFFFFFFu) : static_cast<size_t>(bytes);
}

// The LZMA library's allocators, over the process heap instead of the SDK's malloc.
static void* lzmaAlloc(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : memoryAlloc(size); }
static void lzmaFree(ISzAllocPtr, void* address) { memoryFree(address); }

extern "C" {
extern const ISzAlloc g_Alloc = {lzmaAlloc, lzmaFree};
extern const ISzAlloc g_BigAlloc = {lzmaAlloc, lzmaFree};
extern const ISzAlloc g_MidAlloc = {lzmaAlloc, lzmaFree};
#ifndef _WIN32
// Outside Windows the SDK's Alloc.h names the big and mid allocators g_AlignedAlloc.
extern const ISzAlloc g_AlignedAlloc = {lzmaAlloc, lzmaFree};
#endif
}
