// Process-heap memory: the one allocator of both programs, the tools' system parts and
// the LZMA library (g_Alloc / g_BigAlloc are defined over it in memory.cpp).
#pragma once
#include <stddef.h>
#include <stdint.h>

// In: bytes. Returns a block from HeapAlloc(GetProcessHeap(), 0, bytes), or null when the
// heap refuses. The caller frees it with memoryFree.
void* memoryAlloc(size_t bytes);

// Frees a block of memoryAlloc; null does nothing.
void memoryFree(void* block);

// count * elementSize, or 0xFFFFFFFF (which the heap refuses) when the product overflows
// 32 bits.
size_t checkedSize(size_t count, size_t elementSize);

// Allocates count elements of T (uninitialised), with the overflow rule of checkedSize.
template <typename T>
T* memoryAllocArray(size_t count) {
  return static_cast<T*>(memoryAlloc(checkedSize(count, sizeof(T))));
}

// Owns one heap block of memoryAlloc; frees it on destruction.
template <typename T>
class HeapBlock {
 public:
  explicit HeapBlock(T* block = nullptr) : block_(block) {}
  ~HeapBlock() { memoryFree(block_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  T* get() const { return block_; }
  T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }
  void reset(T* block = nullptr) {
    memoryFree(block_);
    block_ = block;
  }

 private:
  T* block_;
};

// Owns one object made with new (null allowed); deletes it on destruction or reset.
template <typename T>
class HeapObject {
 public:
  explicit HeapObject(T* object = nullptr) : object_(object) {}
  ~HeapObject() { delete object_; }
  HeapObject(const HeapObject&) = delete;
  HeapObject& operator=(const HeapObject&) = delete;

  T* get() const { return object_; }
  void reset(T* object = nullptr) {
    delete object_;
    object_ = object;
  }
  // Hands the object to the caller, who deletes it.
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  T* object_;
};
