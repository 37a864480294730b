/*
 * Exercises a pointer list whose comparator decides both where an item goes and which items count
 * as equal. Most tests build an owning list from duplicated strings, add to it and compare the
 * stored order through itemsOf. Others pin down lookup, capacity growth, duplicate handling and a
 * list that merely borrows its items. The last two tests cover the string copier and the
 * comparators that the list tests rest on.
 */
#include "foundation/sorted_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory.h"
#include "test_support.h"

using testsupport::itemsOf;

namespace {

// Each text is copied first, because the lists filled here own their items and the literals cannot
// be freed.
void addAll(SortedStringList& list, const std::vector<const wchar_t*>& texts) {
  for (const wchar_t* text : texts) list.add(duplicateString(text));
}

struct OrderCase {
  const char* name;
  StringComparator comparator;
  std::vector<const wchar_t*> added;
  std::vector<std::wstring> stored;
};

// With compareLongerFirst, equal lengths do not keep their order of arrival. RR is placed at index
// 1 of {QQ, PP}, giving {QQ, RR, PP}, and SS then goes to index 1 of that, giving {QQ, SS, RR,
// PP}.
TEST(SortedStringList, ComparatorDecidesTheOrder) {
  const OrderCase cases[] = {
      {"text", compareText, {L"m", L"d", L"t"}, {L"d", L"m", L"t"}},
      {"null comparator means text", nullptr, {L"m", L"d", L"t"}, {L"d", L"m", L"t"}},
      {"append", compareAppend, {L"z", L"a", L"m"}, {L"z", L"a", L"m"}},
      {"longer first", compareLongerFirst, {L"bb", L"dddd", L"a", L"ccc"}, {L"dddd", L"ccc", L"bb", L"a"}},
      {"same length goes before the one met", compareLongerFirst, {L"xx", L"yy"}, {L"yy", L"xx"}},
      {"three of one length", compareLongerFirst, {L"PP", L"QQ", L"RR"}, {L"QQ", L"RR", L"PP"}},
      {"four of one length", compareLongerFirst, {L"PP", L"QQ", L"RR", L"SS"}, {L"QQ", L"SS", L"RR", L"PP"}},
      {"text keeps equal copies", compareText, {L"same", L"same"}, {L"same", L"same"}},
      // By unit value: upper case (0x41..) before lower, a prefix before its extensions, a
      // unit above 0x7FFF after every smaller one.
      {"ordinal", compareOrdinal, {L"b", L"a\x00E9", L"B", L"ab", L"a", L"a\xFF21"},
       {L"B", L"a", L"ab", L"a\x00E9", L"a\xFF21", L"b"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    SortedStringList list(10, true, c.comparator);
    addAll(list, c.added);
    EXPECT_EQ(itemsOf(list), c.stored);
  }
}

// search answers the position where a text would be inserted, and find answers an index only for
// an equal item. In {d, m, t}, "e" belongs at 1 and "z" at 3, which is the count.
TEST(SortedStringList, FindAndSearch) {
  SortedStringList empty(10, true, compareText);
  EXPECT_EQ(empty.search(L"a"), 0u);
  EXPECT_EQ(empty.find(L"a"), SortedStringList::NotFound);

  SortedStringList text(10, true, compareText);
  addAll(text, {L"m", L"d", L"t"});
  EXPECT_EQ(text.find(L"m"), 1u);
  EXPECT_EQ(text.find(L"t"), 2u);
  EXPECT_EQ(text.find(L"mm"), SortedStringList::NotFound);
  EXPECT_EQ(text.find(L"M"), SortedStringList::NotFound);
  EXPECT_EQ(text.find(nullptr), SortedStringList::NotFound);
  EXPECT_EQ(text.search(L"e"), 1u);
  EXPECT_EQ(text.search(L"z"), 3u);

  SortedStringList append(10, true, compareAppend);
  addAll(append, {L"z", L"a", L"m"});
  // compareAppend answers 1 even for equal texts, so the search runs to the end and find has no
  // match to report, although "a" is stored.
  EXPECT_EQ(append.search(L"a"), 3u);
  EXPECT_EQ(append.find(L"a"), SortedStringList::NotFound);
}

TEST(SortedStringList, NullItemsAreIgnored) {
  SortedStringList list(0, true, compareText);
  list.add(nullptr);
  list.addUnique(nullptr);
  EXPECT_EQ(list.count(), 0u);
}

TEST(SortedStringList, GrowsByHalfItsCountAndElevenWhenFull) {
  SortedStringList list(100, true, compareAppend);
  for (int i = 0; i < 100; ++i) list.add(duplicateString(L"x"));
  EXPECT_EQ(list.capacity(), 100u);
  list.add(duplicateString(L"x"));
  // A full list of 100 grows to 100 + 50 + 11 = 161.
  EXPECT_EQ(list.capacity(), 161u);
  EXPECT_EQ(list.count(), 101u);
  // Sixty more items bring the count from 101 to exactly 161, which still fits. The next one
  // forces the second growth.
  for (int i = 0; i < 60; ++i) list.add(duplicateString(L"x"));
  EXPECT_EQ(list.capacity(), 161u);
  list.add(duplicateString(L"x"));
  EXPECT_EQ(list.capacity(), 161u + 1 + 80 + 10);
  EXPECT_EQ(list.count(), 162u);

  SortedStringList none(0, true, compareAppend);
  EXPECT_EQ(none.capacity(), 0u);
  none.add(duplicateString(L"first"));
  // With a count of 0 the half adds nothing, which leaves the 11.
  EXPECT_EQ(none.capacity(), 11u);
  EXPECT_EQ(itemsOf(none), std::vector<std::wstring>{L"first"});

  EXPECT_TRUE(none.reserve(5));
  EXPECT_EQ(none.capacity(), 11u);
  EXPECT_TRUE(none.reserve(30));
  // A request within the capacity changes nothing. Asking for 30 gives 30 plus half the count of
  // 1, rounded down to 0, plus 10.
  EXPECT_EQ(none.capacity(), 40u);
  EXPECT_EQ(itemsOf(none), std::vector<std::wstring>{L"first"});
}

TEST(SortedStringList, AddUniqueKeepsTheFirstOccurrence) {
  // Items shaped like the properties table: key, terminator, value.
  auto pair = [](const wchar_t* key, const wchar_t* value) {
    // The terminator is added as a single character, so it stays inside the string and size()
    // counts it along with the value.
    std::wstring block = std::wstring(key) + L'\0' + value;
    wchar_t* item = memoryAllocArray<wchar_t>(block.size() + 1);
    block.copy(item, block.size());
    item[block.size()] = L'\0';
    return item;
  };
  SortedStringList list(2, true, compareText);
  list.addUnique(pair(L"k", L"one"));
  list.addUnique(pair(L"a", L"zero"));
  list.addUnique(pair(L"k", L"two"));
  ASSERT_EQ(list.count(), 2u);
  uint32_t index = list.find(L"k");
  ASSERT_EQ(index, 1u);
  // Comparison ends at the first terminator, so the two "k" blocks are equal whatever their
  // values. Adding 2 steps over the key and its terminator to reach the value.
  EXPECT_EQ(std::wstring(list.at(index) + 2), L"one");
}

// These arrays live on the stack, so a list that freed them would corrupt memory. The inner block
// destroys the list before the texts are checked again.
TEST(SortedStringList, BorrowingListLeavesItemsAlone) {
  wchar_t first[] = L"bb";
  wchar_t second[] = L"bb";
  wchar_t third[] = L"a";
  {
    SortedStringList list(1, false, compareLongerFirst);
    list.add(first);
    list.addUnique(second);  // equal length: not stored, and not freed
    list.add(third);
    ASSERT_EQ(list.count(), 2u);
    // Compares addresses: first and second hold the same text, and the stored item must be first.
    EXPECT_EQ(list.at(0), first);
    EXPECT_EQ(list.at(1), third);
  }
  EXPECT_EQ(std::wstring(first), L"bb");
  EXPECT_EQ(std::wstring(second), L"bb");
}

// The comparator is not consulted here. The list goes from {b} to {c, b}, then {c, a, b}, and
// index 9 is past the count of 3, so z lands at the end.
TEST(SortedStringList, InsertAtPlacesWhereTold) {
  SortedStringList list(0, true, compareText);
  list.insertAt(0, duplicateString(L"b"));
  list.insertAt(0, duplicateString(L"c"));
  list.insertAt(1, duplicateString(L"a"));
  // An index past the end appends rather than leaving a hole.
  list.insertAt(9, duplicateString(L"z"));
  EXPECT_EQ(itemsOf(list), (std::vector<std::wstring>{L"c", L"a", L"b", L"z"}));
}

TEST(DuplicateString, CopiesAndTakesNullAsEmpty) {
  // Null yields an allocated empty string, so the caller has something to free in this case too.
  wchar_t* empty = duplicateString(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], L'\0');
  memoryFree(empty);

  const wchar_t* text = L"Gr\u00fc\u00dfe";
  wchar_t* copy = duplicateString(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::wstring(copy), text);
  memoryFree(copy);
}

// For compareText just the sign matters, while the other two are held to exact values.
// compareLongerFirst looks at length alone, so "ab" and "xy" are equal to it.
TEST(Comparators, Answers) {
  EXPECT_LT(compareText(L"a", L"b"), 0);
  EXPECT_EQ(compareText(L"a", L"a"), 0);
  EXPECT_GT(compareText(L"b", L"a"), 0);
  EXPECT_EQ(compareAppend(L"a", L"a"), 1);
  EXPECT_EQ(compareLongerFirst(L"abc", L"ab"), -1);
  EXPECT_EQ(compareLongerFirst(L"ab", L"xy"), 0);
  EXPECT_EQ(compareLongerFirst(L"a", L"ab"), 1);
  EXPECT_EQ(compareLongerFirst(L"", L""), 0);
}

}  // namespace
