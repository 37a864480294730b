// RecordReader: which files load, and how each line after the header comes back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "record/record_reader.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// The lines a reader gives for a file of these bytes, as "tag-index|value"; "not loaded"
// when the file is rejected.
std::vector<std::string> readBack(const wchar_t* name, const std::string& bytes) {
  const std::wstring path = freshFolder(L"record_reader", name) + L"\\uninstall.info";
  if (!bytes.empty()) writeFile(path, bytes);
  RecordReader reader(path.c_str());
  std::vector<std::string> lines;
  if (!reader.loaded()) {
    lines.push_back("not loaded");
    return lines;
  }
  RecordTagIndex tag;
  wchar_t value[kRecordLineUnits];
  while (reader.next(tag, value)) lines.push_back(std::to_string(tag) + "|" + utf8(value));
  EXPECT_FALSE(reader.next(tag, value));
  EXPECT_STREQ(value, L"");
  return lines;
}

TEST(RecordReader, AcceptsOnlyTheWritersHeader) {
  const std::pair<const char*, std::string> rejected[] = {
      {"missing", ""},
      {"lower", "version-1\nPF a\n"},
      {"bom", "\xEF\xBB\xBFVERSION-1\nPF a\n"},
      {"cr", "VERSION-1\r\nPF a\n"},
      {"longer", "VERSION-12\nPF a\n"},
      {"shorter", "VERSION-\nPF a\n"},
  };
  for (const auto& row : rejected) {
    EXPECT_EQ(readBack(fromUtf8(row.first).c_str(), row.second), std::vector<std::string>{"not loaded"})
        << row.first;
  }
  EXPECT_EQ(readBack(L"bare", "VERSION-1"), std::vector<std::string>{});
  EXPECT_EQ(readBack(L"bare-lf", "VERSION-1\n"), std::vector<std::string>{});
}

TEST(RecordReader, SplitsEachLineAtItsFirstBlankAndPassesOverWhatTheWriterNeverWrites) {
  const std::string longValue(1030, 'x');  // 1034 bytes with "PF " and LF, but 1033 units
  const std::string tooLong(1036, 'y');    // with "PF " and LF: 1040 bytes, never written
  const std::string bytes = "VERSION-1\n"
                            "GUID {X}\n"
                            "\n"
                            "PF dir with blanks/file name.txt\n"
                            "PF\n"
                            "PF \n"
                            "AP C:/Users/u/Desktop/P.lnk\n"
                            "RK HKLM SOFTWARE\\x\n"
                            "ZZ unknown word\n"
                            "PF " + tooLong + "\n"
                            "UL " + std::string("r\xC3\xA9sum\xC3\xA9.txt") + "\n"
                            "PF " + longValue + "\n"
                            "PF last without LF";
  const std::vector<std::string> expected = {
      std::to_string(kTagGUID) + "|{X}",
      std::to_string(kTagPF) + "|dir with blanks/file name.txt",
      std::to_string(kRecordTagCount) + "|",
      std::to_string(kTagPF) + "|",
      std::to_string(kTagAP) + "|C:/Users/u/Desktop/P.lnk",
      std::to_string(kTagRK) + "|HKLM SOFTWARE\\x",
      std::to_string(kRecordTagCount) + "|unknown word",
      std::to_string(kTagUL) + "|r\xC3\xA9sum\xC3\xA9.txt",
  };
  std::vector<std::string> lines = readBack(L"lines", bytes);
  ASSERT_EQ(lines.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // A 1030-unit value does not fit the 520-unit line buffer: passed over, not cut.
  EXPECT_EQ(lines[expected.size()], std::to_string(kTagPF) + "|last without LF");
}

}  // namespace
