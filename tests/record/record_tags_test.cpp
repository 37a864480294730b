// The tag table: its thirteen words in order, narrow and wide forms alike, and the exact lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "record/record_tags.h"

// Checks the tag table against one literal word list, and the lookup against words given with
// explicit lengths. The table test walks the indices from 0, so the order of the words is part of
// the contract. The lookup must match a whole word within the given length, and kRecordTagCount
// serves both as the table's size and as the answer for no match.
TEST(RecordTags, TableHoldsTheThirteenWordsInOrder) {
  const char* expected[] = {"VERSION-1", "uninstall.info", "NA", "GUID", "PRODUCT",
                            "NAME",      "AP",             "PF", "PD",   "UL",
                            "UD",        "RK",             "RV"};
  // Stops on a changed count: with more tags than words the loop would index past the list.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), static_cast<size_t>(kRecordTagCount));
  for (uint32_t i = 0; i < kRecordTagCount; ++i) {
    const RecordTag& tag = recordTag(static_cast<RecordTagIndex>(i));
    SCOPED_TRACE(expected[i]);
    EXPECT_STREQ(tag.text, expected[i]);
    EXPECT_EQ(tag.length, std::strlen(expected[i]));
    std::wstring wide(expected[i], expected[i] + std::strlen(expected[i]));
    EXPECT_EQ(std::wstring(tag.wide), wide);
    EXPECT_EQ(std::wstring(recordTagText(static_cast<RecordTagIndex>(i))), wide);
  }
  // The loop casts plain numbers; these three tie named constants to their words.
  EXPECT_STREQ(recordTag(kTagPF).text, "PF");
  EXPECT_STREQ(recordTag(kTagRK).text, "RK");
  EXPECT_STREQ(recordTag(kTagFileName).text, "uninstall.info");
}

TEST(RecordTags, LookupIsExactAndCaseSensitive) {
  struct Case {
    const wchar_t* word;
    uint32_t length;
    RecordTagIndex expected;
  } cases[] = {
      {L"PF", 2, kTagPF},          {L"GUID", 4, kTagGUID},        {L"VERSION-1", 9, kTagVersion},
      {L"RV", 2, kTagRV},          {L"NAME", 4, kTagNAME},        {L"PF bin", 2, kTagPF},
      {L"pf", 2, kRecordTagCount}, {L"PFX", 3, kRecordTagCount},  {L"P", 1, kRecordTagCount},
      {L"PRODUC", 6, kRecordTagCount}, {L"", 0, kRecordTagCount}, {nullptr, 0, kRecordTagCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word ? std::string(c.word, c.word + c.length) : std::string("(null)"));
    // The length rules, not the terminator: "PF bin" with length 2 gives kTagPF.
    EXPECT_EQ(findRecordTag(c.word, c.length), c.expected);
  }
}
