// BlockPool: scratch blocks of one size that a bounded number of threads borrow and give
// back, so that work repeated for many small items (a file each) reuses memory instead of
// asking the heap or the platform for it every time. Blocks come from the process heap
// when first needed (at most kMaxBlocks), are handed out without a lock, and are freed
// with the pool.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "foundation/thread_count.h"

class BlockPool {
 public:
  // A file of up to 1 MiB with its decoder's tables (16 KiB for the usual properties). Its
  // pages take physical memory only where they have been written.
  static constexpr uint32_t kBlockBytes = (1u << 20) + (64u << 10);
  // One block for each worker thread and one for the thread that runs them.
  static constexpr uint32_t kMaxBlocks = kMaxWorkerThreads + 1;

  BlockPool();
  // Frees every block; all must have been given back.
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of kBlockBytes (aligned as the heap aligns) for the calling thread alone until
  // it gives it back; null when kMaxBlocks are out (or one is just being given back) or the
  // heap refuses one: the caller then does without.
  uint8_t* take();
  // Gives back a block of take; null does nothing.
  void give(uint8_t* block);

 private:
  void* volatile free_[kMaxBlocks];  // blocks given back, null where none
  volatile LONG made_;
};

// Borrows a block of pool (may be null: no block) for one scope.
class BorrowedBlock {
 public:
  explicit BorrowedBlock(BlockPool* pool) : pool_(pool), block_(pool != nullptr ? pool->take() : nullptr) {}
  ~BorrowedBlock() {
    if (pool_ != nullptr) pool_->give(block_);
  }
  BorrowedBlock(const BorrowedBlock&) = delete;
  BorrowedBlock& operator=(const BorrowedBlock&) = delete;

  uint8_t* get() const { return block_; }

 private:
  BlockPool* pool_;
  uint8_t* block_;
};
