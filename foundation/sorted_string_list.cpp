#include "foundation/sorted_string_list.h"

#include "platform/platform.h"

#include "foundation/bounded_string.h"
#include "foundation/memory.h"

int32_t compareText(const wchar_t* first, const wchar_t* second) { return lstrcmpW(first, second); }

int32_t compareOrdinal(const wchar_t* first, const wchar_t* second) {
  if (first == nullptr) first = L"";
  if (second == nullptr) second = L"";
  while (*first != L'\0' && *first == *second) {
    ++first;
    ++second;
  }
  // The loop needs no end test for second, since its terminator differs from a non-zero unit. "ab"
  // against "abc" gives 0 - 99 = -99.
  return static_cast<int32_t>(static_cast<uint16_t>(*first)) - static_cast<int32_t>(static_cast<uint16_t>(*second));
}

// The constant 1 sends search to the end, so add keeps the order of insertion and find matches
// nothing.
int32_t compareAppend(const wchar_t*, const wchar_t*) { return 1; }

int32_t compareLongerFirst(const wchar_t* first, const wchar_t* second) {
  if (first == nullptr) first = L"";
  if (second == nullptr) second = L"";
  // Walk both together: whichever ends first is the shorter one.
  while (*first != L'\0' && *second != L'\0') {
    ++first;
    ++second;
  }
  // Strings of equal length count as equal whatever their text, so addUnique would keep just one
  // of them.
  if (*first != L'\0') return -1;
  if (*second != L'\0') return 1;
  return 0;
}

wchar_t* duplicateString(const wchar_t* text) {
  if (text == nullptr) text = L"";
  size_t length = stringLength(text);
  wchar_t* copy = memoryAllocArray<wchar_t>(length + 1);
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i <= length; ++i) copy[i] = text[i];
  return copy;
}

SortedStringList::SortedStringList(uint32_t initialCapacity, bool ownsItems, StringComparator comparator)
    : items_(nullptr),
      count_(0),
      capacity_(0),
      ownsItems_(ownsItems),
      comparator_(comparator != nullptr ? comparator : compareText) {
  items_ = memoryAllocArray<wchar_t*>(initialCapacity);
  // The list stays usable with capacity 0: the next insertion tries to allocate again.
  if (items_ == nullptr) return;
  capacity_ = initialCapacity;
  for (uint32_t i = 0; i < capacity_; ++i) items_[i] = nullptr;
}

SortedStringList::~SortedStringList() {
  if (items_ == nullptr) return;
  for (uint32_t i = 0; i < count_; ++i) {
    if (ownsItems_) memoryFree(items_[i]);
    items_[i] = nullptr;
  }
  memoryFree(items_);
}

void SortedStringList::dispose(wchar_t* text) const {
  if (ownsItems_) memoryFree(text);
}

uint32_t SortedStringList::search(const wchar_t* text) const {
  uint32_t lo = 0;
  uint32_t hi = count_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int32_t r = comparator_(text, items_[mid]);
    if (r == 0) return mid;
    if (r < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // No match: lo is where text belongs. Among b, d, f a search for e ends at 2.
  return lo;
}

uint32_t SortedStringList::find(const wchar_t* text) const {
  if (text == nullptr) return NotFound;
  uint32_t index = search(text);
  // search answers an insertion point as well as a match, so the item has to be compared again.
  if (index < count_ && comparator_(text, items_[index]) == 0) return index;
  return NotFound;
}

bool SortedStringList::reserve(uint32_t needed) {
  if (capacity_ >= needed) return true;
  if (needed > 0xFFFFFFFFu - 10) return false;
  uint32_t newCapacity = needed + 10;
  wchar_t** grown = memoryAllocArray<wchar_t*>(newCapacity);
  if (grown == nullptr) return false;
  for (uint32_t i = 0; i < count_; ++i) grown[i] = items_[i];
  for (uint32_t i = count_; i < newCapacity; ++i) grown[i] = nullptr;
  // The old array goes only after the new one is filled, so a failed allocation leaves the list
  // intact. Just the pointers move; the strings keep their addresses.
  memoryFree(items_);
  items_ = grown;
  capacity_ = newCapacity;
  return true;
}

void SortedStringList::insertAt(uint32_t index, wchar_t* text) {
  // A full list grows by half its count (and the 10 of reserve), so that a list of n items
  // is copied O(n) times in all and the heap is not left with a trail of slightly smaller
  // freed arrays that the strings allocated meanwhile split.
  const uint32_t half = count_ == capacity_ && count_ < 0xAAAAAAA0u ? count_ / 2 : 0;
  // A full list of 50 asks for 76 slots and reserve makes it 86. On failure text is disposed of
  // here, as the caller gets no result to act on.
  if (count_ == 0xFFFFFFFFu || !reserve(count_ + 1 + half)) {
    dispose(text);
    return;
  }
  // An index past the end would leave a hole of null slots among the items.
  if (index > count_) index = count_;
  // Runs from the top down so that no pointer is overwritten before it has moved.
  for (uint32_t i = count_; i > index; --i) items_[i] = items_[i - 1];
  items_[index] = text;
  ++count_;
}

void SortedStringList::add(wchar_t* text) {
  if (text == nullptr) return;
  insertAt(search(text), text);
}

void SortedStringList::addUnique(wchar_t* text) {
  if (text == nullptr) return;
  uint32_t index = search(text);
  if (index < count_ && comparator_(text, items_[index]) == 0) {
    dispose(text);
    return;
  }
  insertAt(index, text);
}
