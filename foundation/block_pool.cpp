#include "foundation/block_pool.h"

#include "foundation/memory.h"

BlockPool::BlockPool() : made_(0) {
  for (void* volatile& slot : free_) slot = nullptr;
}

BlockPool::~BlockPool() {
  for (void* volatile& slot : free_) memoryFree(slot);
}

uint8_t* BlockPool::take() {
  for (void* volatile& slot : free_) {
    void* block = InterlockedExchangePointer(const_cast<void**>(&slot), nullptr);
    if (block != nullptr) return static_cast<uint8_t*>(block);
  }
  // None free: a new one while fewer than kMaxBlocks exist, so that every block has a slot
  // to go back to.
  if (InterlockedIncrement(&made_) > static_cast<LONG>(kMaxBlocks)) {
    InterlockedDecrement(&made_);
    return nullptr;
  }
  uint8_t* block = static_cast<uint8_t*>(memoryAlloc(kBlockBytes));
  if (block == nullptr) InterlockedDecrement(&made_);
  return block;
}

void BlockPool::give(uint8_t* block) {
  if (block == nullptr) return;
  for (void* volatile& slot : free_) {
    if (InterlockedCompareExchangePointer(const_cast<void**>(&slot), block, nullptr) == nullptr) return;
  }
}
