/*
 * Checks the pool's lending limit and reuse on one thread, then its exclusiveness under
 * contention. The threaded test hands one shared pool and counter to its workers, which borrow
 * through BorrowedBlock, and the main thread reads the counter only after all of them have ended.
 */
#include "foundation/block_pool.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <vector>

namespace {

// kMaxBlocks distinct, writable blocks; then none until one comes back, which is the one
// handed out next.
TEST(BlockPool, LendsAtMostItsBlocksAndReusesThoseGivenBack) {
  BlockPool pool;
  std::vector<uint8_t*> taken;
  for (uint32_t i = 0; i < BlockPool::kMaxBlocks; ++i) {
    uint8_t* block = pool.take();
    ASSERT_NE(block, nullptr);
    block[0] = static_cast<uint8_t>(i);
    // Touching the last byte as well as the first shows that the full kBlockBytes is writable.
    block[BlockPool::kBlockBytes - 1] = static_cast<uint8_t>(i);
    taken.push_back(block);
  }
  EXPECT_EQ(std::set<uint8_t*>(taken.begin(), taken.end()).size(), taken.size());
  EXPECT_EQ(pool.take(), nullptr);
  pool.give(taken[3]);
  EXPECT_EQ(pool.take(), taken[3]);
  EXPECT_EQ(pool.take(), nullptr);
  // The block at index 3 was lent again above, so each block goes back exactly once here.
  for (uint8_t* block : taken) pool.give(block);
  pool.give(nullptr);
}

struct Borrowers {
  BlockPool* pool;
  volatile LONG overlaps;
};

// Threads borrowing and writing blocks at once never share one.
DWORD WINAPI borrowMany(void* context) {
  Borrowers& borrowers = *static_cast<Borrowers*>(context);
  const uint8_t mark = static_cast<uint8_t>(GetCurrentThreadId());
  for (int round = 0; round < 2000; ++round) {
    BorrowedBlock block(borrowers.pool);
    if (block.get() == nullptr) continue;  // one was just being given back
    for (uint32_t i = 0; i < 64; ++i) block.get()[i] = mark;
    // Yielding between the fill and the check gives another thread time to overwrite a block lent
    // twice.
    SwitchToThread();
    for (uint32_t i = 0; i < 64; ++i) {
      if (block.get()[i] != mark) {
        InterlockedIncrement(&borrowers.overlaps);
        break;
      }
    }
  }
  return 0;
}

TEST(BlockPool, ThreadsBorrowingAtOnceNeverShareABlock) {
  BlockPool pool;
  Borrowers borrowers = {&pool, 0};
  HANDLE threads[BlockPool::kMaxBlocks];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, borrowMany, &borrowers, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  // The pool and the counter live on this stack, so every thread must end first. One wait takes at
  // most MAXIMUM_WAIT_OBJECTS (64) handles, which also bounds kMaxBlocks here.
  WaitForMultipleObjects(BlockPool::kMaxBlocks, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ(borrowers.overlaps, 0);
}

}  // namespace
