// InstallRecord: the bytes of "uninstall.info" as the install sequence feeds the record.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>

#include "foundation/path.h"
#include "foundation/properties_file.h"
#include "record/install_record.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Builds an install directory and an install.properties in a fresh folder, loads ProductProperties
// from it, and hands an InstallRecord the calls an installer would make. The identity lines exist
// once the record is constructed; addPath and addRegistryKey append lines in memory, and finish
// appends a line for the record file itself before writing everything out as UTF-8. Most checks
// compare that file byte for byte. Others ask the record directly how it maps roots to tags and
// back. The limits on line length are tested at their edges, in UTF-16 units and in bytes.
const char kGuid[] = "{6A1F3C52-9B0D-4E27-8C11-2F5D7A9E4B30}";

// The root the record computes for a shell folder: knownFolderPath with the product name.
std::wstring knownRoot(int folder, const wchar_t* productName) {
  // Expected roots come from the same call the record is said to use, so the tests hold on
  // whatever folders the machine and user have. Returning a std::wstring copies the text out of
  // this local buffer.
  wchar_t buffer[kPathUnits];
  knownFolderPath(folder, buffer, productName);
  return buffer;
}

// A folder holding an install.properties of the given UTF-8 text and an install directory.
struct Fixture {
  std::wstring dir;
  std::wstring installDir;   // with backslashes, as the controller sends it
  // Only the path: makeFixture does not create this file, so a test that finds it knows that
  // finish, or the test itself, wrote it.
  std::wstring recordPath;
};

Fixture makeFixture(const std::wstring& name, const std::string& properties) {
  Fixture f;
  f.dir = freshFolder(L"record", name);
  f.installDir = f.dir + L"\\Product Dir";
  // finish does not create missing directories (see the last test), so the install directory has
  // to exist beforehand.
  CreateDirectoryW(f.installDir.c_str(), nullptr);
  f.recordPath = f.installDir + L"\\uninstall.info";
  writeFile(f.dir + L"\\install.properties", properties);
  return f;
}

// The uninstallExe property gives no line of its own; an uninstall.exe line appears only when a
// test adds that path.
std::string standardProperties() {
  return std::string("productGUID=") + kGuid +
         "\nproductName=Foo\nproductDisplayName=Foo Suite\nuninstallExe=uninstall.exe\n";
}

// The head of the expected file. VERSION-1 stands only in the file and is not counted by
// lineCount: lineAt(0) is already the GUID line.
std::string identityLines(const std::string& name, const std::string& displayName) {
  return std::string("VERSION-1\nGUID ") + kGuid + "\nPRODUCT " + name + "\nNAME " + displayName +
         "\n";
}

}  // namespace

// The five lines are VERSION-1, GUID, PRODUCT, NAME and the record's own PF line; in memory there
// are four, as VERSION-1 is not held there.
TEST(InstallRecord, FinishedRightAfterCreationWritesFiveLines) {
  Fixture f = makeFixture(L"fresh", standardProperties());
  // An older, longer record is truncated, not overwritten in place.
  writeFile(f.recordPath, std::string(3000, 'x'));
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  ASSERT_TRUE(product.properties.isLoaded());

  InstallRecord record(f.installDir.c_str(), product);
  ASSERT_EQ(record.lineCount(), 3u);
  // The ASCII GUID is widened character by character; the - 1 keeps the terminating null out of
  // the string.
  EXPECT_EQ(std::wstring(record.lineAt(0)), std::wstring(L"GUID ") +
                                                 std::wstring(kGuid, kGuid + sizeof kGuid - 1) +
                                                 L"\n");
  EXPECT_TRUE(record.finish(f.installDir.c_str(), L"uninstall.info"));

  EXPECT_EQ(readFile(f.recordPath), identityLines("Foo", "Foo Suite") + "PF uninstall.info\n");
  ASSERT_EQ(record.lineCount(), 4u);
  EXPECT_EQ(std::wstring(record.lineAt(3)), L"PF uninstall.info\n");
}

TEST(InstallRecord, RecordsTheInstallSequenceInOrder) {
  Fixture f = makeFixture(L"sequence", standardProperties());
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  std::wstring commonRoot = knownRoot(35, L"Foo");
  std::wstring localRoot = knownRoot(28, L"Foo");
  std::wstring documentsRoot = knownRoot(5, L"Foo");
  // The three known roots must differ, or one path could match two roots and the expected tag
  // would depend on the order of the comparisons.
  ASSERT_NE(commonRoot, localRoot);
  ASSERT_NE(localRoot, documentsRoot);
  ASSERT_NE(commonRoot, documentsRoot);
  std::wstring installForward = forwardSlashes(f.installDir);
  std::wstring installUpper = installForward;
  for (wchar_t& c : installUpper) c = static_cast<wchar_t>(std::towupper(c));
  // Without a letter to change, the upper-case root would equal the real one and case.txt would
  // rightly be PF, not NA.
  ASSERT_NE(installUpper, installForward);
  // The same local root spelled with backslashes: addPath must convert a root before comparing it,
  // so settings.ini is still expected as UL.
  std::wstring localBackslashes = localRoot;
  std::replace(localBackslashes.begin(), localBackslashes.end(), L'/', L'\\');
  const std::wstring key =
      L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6A1F3C52-9B0D-4E27-8C11-2F5D7A9E4B30}";

  InstallRecord record(f.installDir.c_str(), product);
  record.addPath(f.installDir.c_str(), L"bin");
  record.addPath(f.installDir.c_str(), L"bin\\foo.exe");
  record.addPath(commonRoot.c_str(), L"data\\shared.dat");
  // A package for the temporary directory: nothing of it is recorded.
  record.setRecording(false);
  // While recording is off, all forms of call are tried: a foreign root, the install directory
  // itself, a null root and a registry key. None may leave a line or a gap in the order.
  record.addPath(L"C:\\Temp\\setup", L"helper.dll");
  record.addPath(f.installDir.c_str(), L"skipped.txt");
  record.addPath(nullptr, L"C:\\skipped.lnk");
  record.addRegistryKey(L"HKCU SOFTWARE\\skipped");
  record.setRecording(true);
  record.addPath(localBackslashes.c_str(), L"settings.ini");
  record.addPath(documentsRoot.c_str(), L"Samples/readme.txt");
  record.addPath(installUpper.c_str(), L"case.txt");
  // No known root matches, so the line is NA with only the relative part; the root D:\Elsewhere is
  // not kept in the record.
  record.addPath(L"D:\\Elsewhere", L"other\\file.txt");
  record.addPath(installForward.c_str(), L"uninstall.exe");
  // Registry keys keep their backslashes, unlike paths, whose separators are written as forward
  // slashes.
  record.addRegistryKey(key.c_str());
  // A null root marks a full path, recorded under AP.
  record.addPath(nullptr, L"C:\\Users\\Public\\Desktop\\Foo Suite.lnk");
  EXPECT_TRUE(record.finish(f.installDir.c_str(), L"uninstall.info"));

  const std::string expected = identityLines("Foo", "Foo Suite") +
                               "PF bin\n"
                               "PF bin/foo.exe\n"
                               "PD data/shared.dat\n"
                               "UL settings.ini\n"
                               "UD Samples/readme.txt\n"
                               "NA case.txt\n"
                               "NA other/file.txt\n"
                               "PF uninstall.exe\n"
                               "RK " + utf8(key) + "\n"
                               "AP C:/Users/Public/Desktop/Foo Suite.lnk\n"
                               "PF uninstall.info\n";
  EXPECT_EQ(readFile(f.recordPath), expected);

  // The in-memory lines are the same, for a caller that rolls back.
  ASSERT_EQ(record.lineCount(), 14u);
  // Three identity lines take indexes 0 to 2, so the first recorded path is at 3. Ten recorded
  // lines follow up to 12, and finish adds index 13, 14 in all.
  EXPECT_EQ(std::wstring(record.lineAt(3)), L"PF bin\n");
  EXPECT_EQ(std::wstring(record.lineAt(11)), L"RK " + key + L"\n");
  EXPECT_EQ(std::wstring(record.lineAt(13)), L"PF uninstall.info\n");
}

TEST(InstallRecord, ClassifiesRootsTextually) {
  Fixture f = makeFixture(L"classify", standardProperties());
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  InstallRecord record(f.installDir.c_str(), product);
  std::wstring install = forwardSlashes(f.installDir);
  std::wstring common = knownRoot(35, L"Foo");
  std::wstring local = knownRoot(28, L"Foo");
  std::wstring documents = knownRoot(5, L"Foo");
  std::wstring localLower = local;
  for (wchar_t& c : localLower) c = static_cast<wchar_t>(std::towlower(c));
  // Guards the letter-case row below: a root already in lower case would classify as UL.
  ASSERT_NE(localLower, local);

  // The null flag is separate because a std::wstring cannot hold a null pointer, and the two
  // differ: a null root is AP, an empty one NA.
  struct Case {
    std::wstring root;
    bool null;
    const wchar_t* tag;
  } cases[] = {
      {L"", true, L"AP"},
      {install, false, L"PF"},
      {common, false, L"PD"},
      {local, false, L"UL"},
      {documents, false, L"UD"},
      {install + L"/", false, L"NA"},          // trailing separator
      {f.installDir, false, L"NA"},            // classifyRoot takes converted roots only
      {localLower, false, L"NA"},              // another letter case
      {knownRoot(28, L"Bar"), false, L"NA"},   // another product's folder
      {L"", false, L"NA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.root));
    EXPECT_EQ(std::wstring(record.classifyRoot(c.null ? nullptr : c.root.c_str())), c.tag);
  }
}

// rootOf answers the four roots for their tags, each classified back to the same tag, and
// no root for AP or any other tag.
TEST(InstallRecord, RootOfIsTheInverseOfClassifyRoot) {
  Fixture f = makeFixture(L"rootof", standardProperties());
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  InstallRecord record(f.installDir.c_str(), product);
  const std::pair<RecordTagIndex, std::wstring> roots[] = {
      {kTagPF, forwardSlashes(f.installDir)},
      {kTagPD, knownRoot(35, L"Foo")},
      {kTagUL, knownRoot(28, L"Foo")},
      {kTagUD, knownRoot(5, L"Foo")},
  };
  // Runs over the whole tag range, so a tag added later without an entry in roots is expected to
  // have no root.
  for (uint32_t index = 0; index < kRecordTagCount; ++index) {
    const RecordTagIndex tag = static_cast<RecordTagIndex>(index);
    SCOPED_TRACE(utf8(recordTagText(tag)));
    const wchar_t* root = record.rootOf(tag);
    const std::wstring* expected = nullptr;
    for (const auto& entry : roots) {
      if (entry.first == tag) expected = &entry.second;
    }
    if (expected == nullptr) {
      EXPECT_EQ(root, nullptr);
      continue;
    }
    // Stops here on null, since building a std::wstring from a null pointer is undefined.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::wstring(root), *expected);
    EXPECT_EQ(std::wstring(record.classifyRoot(root)), recordTagText(tag));
  }
}

TEST(InstallRecord, KeepsRecordingOrderAndEmptyValues) {
  // No GUID, name or display name: the identity lines are still there, with empty values.
  Fixture f = makeFixture(L"order", "companyName=Acme\n");
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  ASSERT_EQ(product.productName, nullptr);
  InstallRecord record(f.installDir.c_str(), product);
  // Added out of alphabetical order, so that sorting the lines would show up in the file.
  record.addPath(f.installDir.c_str(), L"z");
  record.addPath(f.installDir.c_str(), L"a");
  record.addPath(f.installDir.c_str(), L"m");
  record.addPath(f.installDir.c_str(), L"");
  // A null relative path is treated like an empty one: both give "PF " with nothing after it.
  record.addPath(f.installDir.c_str(), nullptr);
  record.addRegistryKey(L"");
  record.addPath(nullptr, std::wstring(300, L'q').c_str());  // cut at 259 units
  EXPECT_TRUE(record.finish(f.installDir.c_str(), L"uninstall.info"));

  EXPECT_EQ(readFile(f.recordPath), "VERSION-1\nGUID \nPRODUCT \nNAME \n"
                                    "PF z\nPF a\nPF m\nPF \nPF \nRK \n"
                                    "AP " + std::string(259, 'q') + "\n"
                                    "PF uninstall.info\n");
}

TEST(InstallRecord, NonAsciiValuesAreWrittenAsUtf8) {
  // NAME "Föö Suite €"; product "Ωmega".
  Fixture f = makeFixture(L"utf8", std::string("productGUID=") + kGuid +
                                       "\nproductName=\xCE\xA9mega\n"
                                       "productDisplayName=F\xC3\xB6\xC3\xB6 Suite \xE2\x82\xAC\n");
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  InstallRecord record(f.installDir.c_str(), product);
  // "données\ü😀.txt" below the install directory; the local root of "Ωmega".
  record.addPath(f.installDir.c_str(), L"donn\u00E9es\\\u00FC\U0001F600.txt");
  // Matches only if the product name was decoded from UTF-8 before the known folder was built from
  // it; otherwise the tag would be NA.
  record.addPath(knownRoot(28, L"\u03A9mega").c_str(), L"\u20AC.ini");
  EXPECT_TRUE(record.finish(f.installDir.c_str(), L"uninstall.info"));

  // The emoji is two UTF-16 units but must come out as one four-byte sequence. The literal is
  // split after \xA9 because the following "e" would otherwise be read as another hex digit.
  EXPECT_EQ(readFile(f.recordPath),
            std::string("VERSION-1\nGUID ") + kGuid +
                "\nPRODUCT \xCE\xA9mega\nNAME F\xC3\xB6\xC3\xB6 Suite \xE2\x82\xAC\n"
                "PF donn\xC3\xA9""es/\xC3\xBC\xF0\x9F\x98\x80.txt\n"
                "UL \xE2\x82\xAC.ini\n"
                "PF uninstall.info\n");
}

TEST(InstallRecord, OverLongLinesAreCutOrLeftOut) {
  const std::string euro = "\xE2\x82\xAC";    // U+20AC: 1 unit, 3 bytes
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600: 2 units, 4 bytes
  std::string euros, grins;
  for (int i = 0; i < 511; ++i) euros += euro;
  // 255 pairs are 510 units; the leading "x" in the case table makes 511 and shifts the pairs, so
  // a cut at 510 units falls inside the last one: x, 254 whole pairs (509 units) and half a pair.
  for (int i = 0; i < 255; ++i) grins += grin;
  std::string grinsCut;  // the line buffer keeps 510 value units: one pair less than given
  for (int i = 0; i < 254; ++i) grinsCut += grin;

  struct Case {
    const char* label;
    std::string productName;    // 511 UTF-16 units each, the most the properties reader keeps
    std::string productLine;    // the PRODUCT line in the file, or empty when left out
  } cases[] = {
      // 8 + 511 + 1 units would exceed 519: the value is cut by one unit and the LF stays.
      {"ascii", std::string(511, 'x'), "PRODUCT " + std::string(510, 'x') + "\n"},
      // 8 + 510 * 3 + 1 bytes exceed 1039: the line is left out, the others are written.
      {"three-byte", euros, ""},
      // The cut would split a surrogate pair: the lone half is dropped, not written as U+FFFD.
      {"surrogates", "x" + grins, "PRODUCT x" + grinsCut + "\n"},
  };
  // Numbers the folders, so each case gets its own.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f = makeFixture(L"long" + std::to_wstring(n++),
                            std::string("productGUID=") + kGuid + "\nproductName=" + c.productName +
                                "\nproductDisplayName=Foo Suite\n");
    ProductProperties product((f.dir + L"\\install.properties").c_str());
    ASSERT_NE(product.productName, nullptr);
    // Proves the reader kept the full 511 units; a shorter value would never reach the cut being
    // tested.
    ASSERT_EQ(lstrlenW(product.productName), 511);
    InstallRecord record(f.installDir.c_str(), product);
    record.addPath(f.installDir.c_str(), L"bin");
    // Leaving out an over-long line is no failure: finish still returns true.
    EXPECT_TRUE(record.finish(f.installDir.c_str(), L"uninstall.info"));

    std::string bytes = readFile(f.recordPath);
    // In the three-byte case productLine is empty, so NAME must follow GUID directly, without a
    // blank line.
    EXPECT_EQ(bytes, std::string("VERSION-1\nGUID ") + kGuid + "\n" + c.productLine +
                         "NAME Foo Suite\nPF bin\nPF uninstall.info\n");
    if (!c.productLine.empty()) {
      EXPECT_LE(c.productLine.size(), 1039u);
      // These bytes are U+FFFD, which a UTF-8 conversion would put in place of a lone surrogate.
      EXPECT_EQ(bytes.find("\xEF\xBF\xBD"), std::string::npos);
    }
  }
}

TEST(InstallRecord, LeavesOutALineOverTheByteBoundAndWritesTheRest) {
  Fixture f = makeFixture(L"bytebound", standardProperties());
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  InstallRecord record(f.installDir.c_str(), product);
  // "RK HKLM " + 344 * 3 bytes + LF = 1041 bytes: over the bound; 343 euros and an "x" give
  // exactly 1039 bytes, which fit.
  std::wstring tooLong = L"HKLM " + std::wstring(344, L'\u20AC');
  // 3 + 5 + 343 * 3 + 1 + 1 = 1039 bytes, yet only 353 units, far below the unit limit, so the
  // byte bound alone decides here.
  std::wstring fits = L"HKLM " + std::wstring(343, L'\u20AC') + L"x";
  // Checks the arithmetic of the two inputs, so a failure below points at the record and not at
  // the test data.
  ASSERT_EQ(utf8(L"RK " + tooLong + L"\n").size(), 1041u);
  ASSERT_EQ(utf8(L"RK " + fits + L"\n").size(), 1039u);
  record.addRegistryKey(tooLong.c_str());
  record.addRegistryKey(fits.c_str());
  EXPECT_TRUE(record.finish(f.installDir.c_str(), L"uninstall.info"));
  EXPECT_EQ(readFile(f.recordPath), identityLines("Foo", "Foo Suite") + "RK " + utf8(fits) +
                                        "\nPF uninstall.info\n");
}

TEST(InstallRecord, WritesNoFileWhenItCannotBeCreatedOrIsNeverFinished) {
  Fixture f = makeFixture(L"missing", standardProperties());
  ProductProperties product((f.dir + L"\\install.properties").c_str());
  std::wstring missingDir = f.dir + L"\\not there\\sub";
  {
    InstallRecord record(missingDir.c_str(), product);
    record.addPath(missingDir.c_str(), L"bin");
    // The missing parent makes finish fail, and it must not create "not there" on the way.
    EXPECT_FALSE(record.finish(missingDir.c_str(), L"uninstall.info"));
  }
  EXPECT_FALSE(pathExists(missingDir + L"\\uninstall.info"));
  EXPECT_FALSE(pathExists(f.dir + L"\\not there"));

  {
    // Destroyed without finish: the lines are dropped and the destructor writes nothing.
    InstallRecord record(f.installDir.c_str(), product);
    record.addPath(f.installDir.c_str(), L"bin");
  }
  EXPECT_FALSE(pathExists(f.recordPath));
}
