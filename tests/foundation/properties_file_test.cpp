/*
 * Checks the properties reader at three levels: text parsed from memory, text read from a file,
 * and a product description whose fields are filled from such a file. The grammar tests hand bytes
 * straight to parse and look keys up through getValue, while the span test steps through the same
 * syntax by byte offset and line number. The integer test covers the conversion of text to numbers
 * by itself. The file tests write their input under the scratch folder first, then construct the
 * object from the path and look at its loaded state, pair count and fields.
 */
#include "foundation/properties_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

// This program's folder below TEST_SCRATCH.
constexpr wchar_t kScratchSuite[] = L"foundation_tests";

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// One row of the grammar table. The stored pairs and the absent keys are checked separately, so a
// row can also show that a near miss, such as a key in other letter case, is not found.
struct GrammarCase {
  const char* name;
  std::string text;
  Pairs stored;                       // every pair the table must hold (and nothing else)
  std::vector<std::wstring> absent;   // keys that must not be found
};

// These lengths sit on both sides of the limit: 511 units are kept and 512 are too many, with 600
// well past it. They must stay defined above kGrammar, because objects in one source file are
// constructed in order and the table copies from them.
const std::string k600(600, 'k');
const std::string v600(600, 'v');
const std::string k511(511, 'k');
const std::string v511(511, 'v');
const std::string v512(512, 'v');

// An overlong key and an overlong value end differently. With a 600-unit key the whole pair goes
// and only next=1 is counted; with a 512-unit value the key stays and reads as empty.
const GrammarCase kGrammar[] = {
    {"equals sign", "productName=Foo", {{L"productName", L"Foo"}}, {}},
    {"blanks around the sign", "productName = Foo\n", {{L"productName", L"Foo"}}, {}},
    {"blank as separator", "productName Foo\n", {{L"productName", L"Foo"}}, {}},
    {"tab as separator", "productName\tFoo\n", {{L"productName", L"Foo"}}, {}},
    {"two equals signs", "productName==Foo\n", {{L"productName", L"Foo"}}, {}},
    {"mixed separators", "productName \t= =\tFoo\n", {{L"productName", L"Foo"}}, {}},
    {"trailing blanks dropped, inner kept", "productName=Foo Bar  \t\n", {{L"productName", L"Foo Bar"}}, {}},
    {"sign and hash inside value", "key=a=b #c\n", {{L"key", L"a=b #c"}}, {}},
    {"hash after separators is a comment", "key = #comment\n", {{L"key", L""}}, {}},
    {"hash ends the key", "key#comment\nnext=1\n", {{L"key", L""}, {L"next", L"1"}}, {}},
    {"comment line and empty line", "  # only a comment\n\n\t\nkey=v\n", {{L"key", L"v"}}, {}},
    {"key alone", "lonely\n", {{L"lonely", L""}}, {}},
    {"signs before a word", "== word\n", {{L"word", L""}}, {}},
    {"CRLF, CR, LF and no final line end", "a=1\r\nb=2\rc=3\nd=4",
     {{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"d", L"4"}}, {}},
    {"empty lines between CRLF", "a=1\r\n\r\n\r\nb=2\r\n", {{L"a", L"1"}, {L"b", L"2"}}, {}},
    {"bracket line stops reading", "a=1\n[section]\nb=2\n", {{L"a", L"1"}}, {L"b", L"section"}},
    {"bracket after blanks stops reading", "a=1\n  [x]\nb=2\n", {{L"a", L"1"}}, {L"b"}},
    {"bracket first byte", "[x]\na=1\n", {}, {L"a"}},
    {"value starting with bracket", "key=[value] x\nafter=1\n", {{L"key", L"[value] x"}, {L"after", L"1"}}, {}},
    {"600-unit key dropped with its value", k600 + "=v\nnext=1\n", {{L"next", L"1"}}, {}},
    {"511-unit key kept", k511 + "=v\n", {{std::wstring(511, L'k'), L"v"}}, {}},
    {"600-unit value read as empty", "key=" + v600 + "\n", {{L"key", L""}}, {}},
    {"511-unit value kept", "key=" + v511 + "\n", {{L"key", std::wstring(511, L'v')}}, {}},
    {"512-unit value read as empty", "key=" + v512 + "\n", {{L"key", L""}}, {}},
    {"first occurrence wins", "k=first\nk=second\n", {{L"k", L"first"}}, {}},
    {"keys are case-sensitive", "productName=Foo\nKey=1\nkey=2\n",
     {{L"productName", L"Foo"}, {L"Key", L"1"}, {L"key", L"2"}}, {L"productname", L"KEY"}},
    {"UTF-8 value", "name=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n", {{L"name", L"Gr\u00fc\u00dfe \u20ac"}}, {}},
    {"UTF-8 key", "cl\xC3\xA9=1\n", {{L"cl\u00e9", L"1"}}, {}},
    {"empty text", "", {}, {L""}},
    {"blanks only", "  \t \r\n", {}, {}},
};

// All rows run in one test, each with a new PropertiesFile so that no pair carries over. A failed
// ASSERT leaves the test at once, and the rows after it are then not run.
TEST(PropertiesGrammar, ReadsEachCaseAsTheTableSays) {
  for (const GrammarCase& c : kGrammar) {
    // Adds the row's name to failure messages, which would otherwise show only the shared line in
    // this loop.
    SCOPED_TRACE(c.name);
    PropertiesFile properties;
    properties.parse(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<uint32_t>(c.text.size()));
    // Parsing from memory stores pairs but does not set the loaded state, even when the text is
    // good.
    EXPECT_FALSE(properties.isLoaded());
    // Together with the lookups below, this shows that nothing extra was stored. It works because
    // each row lists a key once: k=first followed by k=second counts as one pair.
    EXPECT_EQ(properties.count(), c.stored.size());
    for (const auto& pair : c.stored) {
      const wchar_t* value = properties.getValue(pair.first.c_str(), nullptr);
      // Must stop here on null, since building a std::wstring from a null pointer is undefined.
      ASSERT_NE(value, nullptr) << "key missing";
      EXPECT_EQ(std::wstring(value), pair.second);
    }
    for (const std::wstring& key : c.absent) {
      // The std::wstring operand makes this a comparison of characters; two bare pointers would be
      // compared by address.
      EXPECT_EQ(properties.getValue(key.c_str(), L"default"), std::wstring(L"default"));
    }
  }
}

TEST(PropertiesGrammar, NullKeyAnswersDefault) {
  PropertiesFile properties;
  const std::string text = "a=1\n";
  properties.parse(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  const wchar_t* fallback = L"fallback";
  // Both sides are pointers, so this asks for the very pointer passed in, not just equal text.
  EXPECT_EQ(properties.getValue(nullptr, fallback), fallback);
}

TEST(PropertiesGrammar, ParseStopsAtTheGivenSize) {
  // The size, not a terminator, bounds the text: the line is cut inside its value.
  const std::string text = "key=abcdef\nother=1\n";
  PropertiesFile properties;
  // Seven bytes are the four of "key=" and the three of "abc", so the rest of the value and the
  // second line are out of reach.
  properties.parse(reinterpret_cast<const uint8_t*>(text.data()), 7);
  EXPECT_EQ(properties.count(), 1u);
  EXPECT_EQ(std::wstring(properties.getValue(L"key", nullptr)), L"abc");
}

// The spans the reader parses from, as a vendor tool sees them: each key and value where it
// lies (the value without its trailing blanks) and its line, comments and blank lines
// skipped, CR, LF and CRLF each ending a line, a "[" line ending the text.
TEST(PropertiesGrammar, SpansNameEachPairAndItsLine) {
  const std::string text = "# comment\r\n  a = one # two  \r\n\nb\rc ==three\n d\n[section]\ne = after\n";
  struct Expected {
    std::string key, value;
    uint32_t line;
  };
  const Expected expected[] = {{"a", "one # two", 2}, {"b", "", 4}, {"c", "three", 5}, {"d", "", 6}};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Both carry the position from one call to the next, so they are set once, before the loop.
  // Lines count from 1.
  uint32_t cursor = 0, line = 1;
  PropertySpan span;
  for (const Expected& pair : expected) {
    ASSERT_TRUE(nextPropertySpan(bytes, static_cast<uint32_t>(text.size()), &cursor, &line, span)) << pair.key;
    // Offsets count from the start of the text and the end is exclusive. For the first pair the
    // key is 13 to 14 and the value 17 to 26, which leaves out the two trailing blanks.
    EXPECT_EQ(text.substr(span.keyStart, span.keyEnd - span.keyStart), pair.key);
    EXPECT_EQ(text.substr(span.valueStart, span.valueEnd - span.valueStart), pair.value) << pair.key;
    EXPECT_EQ(span.line, pair.line) << pair.key;
  }
  // The cursor now stands before the "[section]" line, so the pair "e" after it is never handed
  // out.
  EXPECT_FALSE(nextPropertySpan(bytes, static_cast<uint32_t>(text.size()), &cursor, &line, span));
}

// Leading blanks and a minus sign are accepted, a plus sign is not, and reading ends at the first
// non-digit. Large values wrap to 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648
// gives INT32_MIN.
TEST(ParseInteger, Cases) {
  const struct {
    const wchar_t* text;
    int32_t value;
  } cases[] = {
      {L"7", 7},
      {L"  12", 12},
      {L"\t 12", 12},
      {L"-3", -3},
      {L"  -3", -3},
      {L"+3", 0},
      {L"1.5", 1},
      {L"12abc", 12},
      {L"", 0},
      {L"   ", 0},
      {L"-", 0},
      {L"abc", 0},
      {nullptr, 0},
      {L"2147483647", INT32_MAX},
      {L"2147483648", INT32_MIN},
      {L"4294967297", 1},
      {L"-4294967295", 1},
  };
  for (const auto& c : cases) {
    // The message narrows each wide character to a char, which suits these ASCII inputs; null is
    // tested first because wcslen cannot take it.
    EXPECT_EQ(parseInteger(c.text), c.value) << (c.text != nullptr ? std::string(c.text, c.text + wcslen(c.text)) : "null");
  }
}

TEST(PropertiesFile, LoadsFromFiles) {
  {
    PropertiesFile missing(scratchPath(kScratchSuite, L"no-such.properties").c_str());
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.count(), 0u);
    EXPECT_EQ(missing.getValue(L"productName", nullptr), nullptr);
  }
  {
    // An empty file counts as not loaded, just like a missing one.
    writeFile(scratchPath(kScratchSuite, L"empty.properties"), "");
    PropertiesFile empty(scratchPath(kScratchSuite, L"empty.properties").c_str());
    EXPECT_FALSE(empty.isLoaded());
    EXPECT_EQ(empty.count(), 0u);
  }
  {
    writeFile(scratchPath(kScratchSuite, L"bracket.properties"), "[x]\nproductName=Foo\n");
    PropertiesFile bracket(scratchPath(kScratchSuite, L"bracket.properties").c_str());
    // Loaded does not mean that pairs were found: this file has content, but its first line stops
    // the reading.
    EXPECT_TRUE(bracket.isLoaded());
    EXPECT_EQ(bracket.count(), 0u);
  }
}

TEST(ProductProperties, TakesEveryKey) {
  const std::wstring path = scratchPath(kScratchSuite, L"full.properties");
  writeFile(path,
             "# product description\r\n"
             "companyName=Acme\r\n"
             "companyDisplayName = Acme Corporation\r\n"
             "productName=Foo\r\n"
             "productDisplayName=Foo Deluxe\r\n"
             "productGUID={12345678-1234-1234-1234-123456789ABC}\r\n"
             "mainExe=foo.exe\r\n"
             "uninstallExe=uninstall.exe\r\n"
             "displayVersion=7.12.1\r\n"
             "postInstallExe=setup-plugin.exe\r\n"
             "versionMajor=7\r\n"
             "versionMinor=  12\r\n");
  ProductProperties product(path.c_str());
  EXPECT_TRUE(product.properties.isLoaded());
  // Eleven keys are written; the comment line adds no pair.
  EXPECT_EQ(product.properties.count(), 11u);
  EXPECT_STREQ(product.companyName, L"Acme");
  EXPECT_STREQ(product.companyDisplayName, L"Acme Corporation");
  EXPECT_STREQ(product.productName, L"Foo");
  EXPECT_STREQ(product.productDisplayName, L"Foo Deluxe");
  EXPECT_STREQ(product.productGUID, L"{12345678-1234-1234-1234-123456789ABC}");
  EXPECT_STREQ(product.mainExe, L"foo.exe");
  EXPECT_STREQ(product.uninstallExe, L"uninstall.exe");
  EXPECT_STREQ(product.displayVersion, L"7.12.1");
  EXPECT_STREQ(product.postInstallExe, L"setup-plugin.exe");
  EXPECT_EQ(product.versionMajor, 7);
  // The blanks after the sign in the file do not disturb the number.
  EXPECT_EQ(product.versionMinor, 12);
}

TEST(ProductProperties, AbsentKeysAreNullAndZero) {
  const std::wstring path = scratchPath(kScratchSuite, L"partial.properties");
  // versionMinor is present with an empty value and versionMajor is absent; both end as 0, so the
  // number alone cannot tell the two apart.
  writeFile(path, "productName=Foo\nversionMinor=\n");
  ProductProperties product(path.c_str());
  EXPECT_TRUE(product.properties.isLoaded());
  EXPECT_STREQ(product.productName, L"Foo");
  // Text fields do show absence: they are null, not empty strings, so code that uses them has to
  // test for null first.
  for (const wchar_t* field : {product.companyName, product.companyDisplayName, product.productDisplayName,
                               product.productGUID, product.mainExe, product.uninstallExe, product.displayVersion,
                               product.postInstallExe}) {
    EXPECT_EQ(field, nullptr);
  }
  EXPECT_EQ(product.versionMajor, 0);
  EXPECT_EQ(product.versionMinor, 0);

  // A missing file gives the same nulls and zeros as absent keys; only isLoaded tells the cases
  // apart.
  ProductProperties missing(scratchPath(kScratchSuite, L"no-such.properties").c_str());
  EXPECT_FALSE(missing.properties.isLoaded());
  EXPECT_EQ(missing.productName, nullptr);
  EXPECT_EQ(missing.versionMajor, 0);
}

}  // namespace
