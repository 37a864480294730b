// SortedStringList: a growable array of pointers to terminated UTF-16 strings kept in the
// order of a comparator, with binary search for lookup and insertion. The comparator alone
// decides its use: a keyed table (compareText, or compareOrdinal where only equality matters),
// insertion order (compareAppend), or longest first (compareLongerFirst).
#pragma once
#include <stdint.h>
#include <wchar.h>

// Answers < 0 when first belongs before second, 0 when equal, > 0 when after. First is the
// string searched for or inserted, second the stored item.
typedef int32_t (*StringComparator)(const wchar_t* first, const wchar_t* second);

// lstrcmpW of the two strings.
int32_t compareText(const wchar_t* first, const wchar_t* second);
// Unit by unit by their values (null as the empty string): 0 only for the same text. For a
// table looked up by exact text: under Wine lstrcmpW takes about 3 microseconds a call, and
// a lookup among tens of thousands of paths makes a dozen calls.
int32_t compareOrdinal(const wchar_t* first, const wchar_t* second);
// Always 1: every insertion is an append, nothing is ever found.
int32_t compareAppend(const wchar_t* first, const wchar_t* second);
// -1 when first is longer, 0 when both have the same length, 1 when first is shorter.
int32_t compareLongerFirst(const wchar_t* first, const wchar_t* second);

// Heap copy (memoryAlloc) of text with its terminator; null is taken as the empty string.
// Returns null when the heap refuses. The caller frees it with memoryFree (or hands it to
// an owning list).
wchar_t* duplicateString(const wchar_t* text);

class SortedStringList {
 public:
  static constexpr uint32_t NotFound = 0x7FFFFFFF;

  // Allocates initialCapacity null slots. ownsItems: the list frees its items with
  // memoryFree. A null comparator means compareText. When the heap refuses the slot
  // array the list starts with capacity 0 and grows on first insertion.
  SortedStringList(uint32_t initialCapacity, bool ownsItems, StringComparator comparator);
  // Frees every item when ownsItems, then the slot array.
  ~SortedStringList();
  SortedStringList(const SortedStringList&) = delete;
  SortedStringList& operator=(const SortedStringList&) = delete;

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  // Item at index; index must be below count (not validated).
  const wchar_t* at(uint32_t index) const { return items_[index]; }

  // Binary search: the index of an equal item met first, else the insertion point.
  uint32_t search(const wchar_t* text) const;
  // Index of an equal item, or NotFound; null gives NotFound.
  uint32_t find(const wchar_t* text) const;
  // Makes room for at least needed items: grows to needed + 10 slots. Returns false when
  // the heap refused (the list is unchanged).
  bool reserve(uint32_t needed);
  // Places text at index (at most count; a larger index appends), moving the tail up. The
  // list takes the string. A full list grows as reserve(count + 1 + count / 2) does.
  // When the slot array cannot grow the string is not stored (and freed when ownsItems).
  void insertAt(uint32_t index, wchar_t* text);
  // Inserts at search(text), equal items allowed. Null is ignored. Takes the string.
  void add(wchar_t* text);
  // Inserts unless an equal item is present; then the stored item stays and text is freed
  // when ownsItems (the first occurrence wins). Null is ignored.
  void addUnique(wchar_t* text);

 private:
  void dispose(wchar_t* text) const;

  wchar_t** items_;
  uint32_t count_;
  uint32_t capacity_;
  bool ownsItems_;
  StringComparator comparator_;
};
