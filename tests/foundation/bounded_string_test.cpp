/*
 * Runs bounded copying and appending through one table of cases, then checks length counting and
 * the path-sized buffer apart. Each case starts from a buffer full of the fill unit, so the result
 * code, the text and the untouched tail can all be checked after a single call.
 */
#include "foundation/bounded_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Buffers are filled with this unit so that a write past the capacity shows.
constexpr wchar_t kFill = L'#';
// Larger than any capacity or initial text in the table, so every case leaves a tail of fill to
// check.
constexpr size_t kBufferUnits = 16;

struct BoundedCase {
  const char* name;
  bool concat;
  const wchar_t* initial;  // destination text before the call (null: a buffer of kFill only)
  size_t capacity;
  const wchar_t* source;
  int32_t result;
  const wchar_t* expected;  // destination text afterwards
};

// The capacity counts the terminator: with 4 units, "abcd" is cut to "abc", and "ab" plus "cd"
// also ends as "abc". A null source acts as empty text, so a copy clears the destination and a
// concat keeps it.
const BoundedCase kCases[] = {
    {"copy fits", false, L"", 4, L"abc", kBoundedOk, L"abc"},
    {"copy cut at capacity - 1", false, L"", 4, L"abcd", kBoundedTruncated, L"abc"},
    {"copy into one unit", false, L"", 1, L"a", kBoundedTruncated, L""},
    {"copy empty into one unit", false, L"", 1, L"", kBoundedOk, L""},
    {"copy null source", false, L"xy", 4, nullptr, kBoundedOk, L""},
    {"copy capacity 0 leaves destination", false, L"xy", 0, L"abc", kBoundedInvalidArg, L"xy"},
    {"concat fits", true, L"ab", 5, L"cd", kBoundedOk, L"abcd"},
    {"concat cut", true, L"ab", 4, L"cd", kBoundedTruncated, L"abc"},
    {"concat onto full text", true, L"abc", 4, L"d", kBoundedTruncated, L"abc"},
    {"concat empty onto full text", true, L"abc", 4, L"", kBoundedOk, L"abc"},
    {"concat null source", true, L"ab", 4, nullptr, kBoundedOk, L"ab"},
    {"concat capacity 0", true, L"ab", 0, L"cd", kBoundedInvalidArg, L"ab"},
    {"concat without terminator in capacity", true, nullptr, 4, L"cd", kBoundedInvalidArg, nullptr},
};

TEST(BoundedString, CopyAndConcatCutAndAnswerAsTheTableSays) {
  for (const BoundedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    wchar_t buffer[kBufferUnits];
    for (wchar_t& unit : buffer) unit = kFill;
    // The initial text is laid down with boundedCopy itself, so the concat rows also rely on
    // copying being right.
    if (c.initial != nullptr) boundedCopy(buffer, kBufferUnits, c.initial);
    int32_t result = c.concat ? boundedConcat(buffer, c.capacity, c.source) : boundedCopy(buffer, c.capacity, c.source);
    EXPECT_EQ(result, c.result);
    if (c.expected != nullptr) {
      EXPECT_EQ(std::wstring(buffer), c.expected);
    } else {
      // Only the row without a terminator expects null; 4 is its capacity, and no unit of it may
      // change.
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], kFill);
    }
    // Nothing beyond the capacity (or beyond the initial text) is touched.
    size_t untouchedFrom = c.capacity;
    // With capacity 0 and "xy", the start moves from 0 to 3, past the two letters and their
    // terminator, which the setup wrote.
    if (c.initial != nullptr && stringLength(c.initial) + 1 > untouchedFrom) untouchedFrom = stringLength(c.initial) + 1;
    for (size_t i = untouchedFrom; i < kBufferUnits; ++i) EXPECT_EQ(buffer[i], kFill) << "unit " << i;
  }
}

TEST(BoundedString, LengthOfNullIsZero) {
  EXPECT_EQ(stringLength(nullptr), 0u);
  EXPECT_EQ(stringLength(L""), 0u);
  EXPECT_EQ(stringLength(L"abc"), 3u);
}

TEST(BoundedString, PathBufferKeeps259Units) {
  std::wstring longPath(300, L'p');
  // The extra unit sits just past the capacity passed below and catches a write one too far.
  wchar_t buffer[kPathUnits + 1];
  buffer[kPathUnits] = kFill;
  EXPECT_EQ(boundedCopy(buffer, kPathUnits, longPath.c_str()), kBoundedTruncated);
  EXPECT_EQ(stringLength(buffer), kPathUnits - 1);
  EXPECT_EQ(buffer[kPathUnits], kFill);
}

}  // namespace
