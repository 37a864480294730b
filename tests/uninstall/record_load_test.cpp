// Loading "uninstall.info": which files are accepted and what each line makes of the record.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/path.h"
#include "uninstall/uninstall_record.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// "{dir}" stands for the install directory, "{above}" for its parent; "{local}", "{desktop}"
// and "{common-desktop}" for those shell folders with forward slashes.
std::wstring expand(std::wstring text, const std::wstring& dir) {
  const std::pair<std::wstring, std::wstring> names[] = {
      {L"{dir}", dir},
      {L"{above}", forwardSlashes(dir.substr(0, dir.find_last_of(L"\\/")))},
      {L"{local}", forwardSlashes(shellFolder(CSIDL_LOCAL_APPDATA))},
      {L"{desktop}", forwardSlashes(shellFolder(CSIDL_DESKTOPDIRECTORY))},
      {L"{common-desktop}", forwardSlashes(shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY))}};
  for (const auto& name : names) {
    for (size_t at = text.find(name.first); at != std::wstring::npos; at = text.find(name.first, at)) {
      text.replace(at, name.first.size(), name.second);
      at += name.second.size();
    }
  }
  return text;
}

// One record file and what the record must hold after loading it. The marks of expand() may stand
// in bytes, paths and foldersIfEmpty; keys, guid, product and displayName are compared as written
// here.
struct RecordCase {
  const wchar_t* name;
  std::string bytes;
  bool loaded;
  std::wstring displayName;
  std::vector<std::wstring> paths;  // in list order, longest first
  std::vector<std::wstring> keys;
  std::wstring guid;
  std::wstring product;
  std::vector<std::wstring> foldersIfEmpty = {};  // AP lines that are not desktop links
};

// Expected while no NAME line has been taken, and also for a refused file whose later lines hold a
// name. A bare "NAME" line is different: it sets an empty name and does not bring this one back.
const std::wstring kDefaultName = L"this program";

std::vector<RecordCase> recordCases() {
  const std::string maxLine = "NAME " + std::string(1278, 'x');  // 1283 bytes: fits the buffer
  const std::string overLine = "NAME " + std::string(1279, 'y');  // 1284 bytes: skipped
  return {
      {L"header-only", "VERSION-1", true, kDefaultName, {}, {}, L"", L""},
      {L"header-lf", "VERSION-1\n", true, kDefaultName, {}, {}, L"", L""},
      {L"identity", "VERSION-1\nGUID {6F1A-22}\nPRODUCT Foo\nNAME Foo Suite\n", true, L"Foo Suite", {}, {},
       L"{6F1A-22}", L"Foo"},
      {L"utf8-name", "VERSION-1\nNAME Prod\xC3\xBC" "ct \xE2\x98\x85\n", true, L"Prod\u00FCct \u2605", {}, {}, L"",
       L""},
      {L"bom", "\xEF\xBB\xBFVERSION-1\nNAME Foo\nPF a.txt\n", false, kDefaultName, {}, {}, L"", L""},
      {L"lower-header", "version-1\nNAME Foo\nPF a.txt\n", false, kDefaultName, {}, {}, L"", L""},
      {L"empty-first-line", "\nVERSION-1\nNAME Foo\n", false, kDefaultName, {}, {}, L"", L""},
      // The locale comparison weighs the CR of a CR LF header, so such a record is refused.
      {L"crlf-header", "VERSION-1\r\nNAME Foo\r\nPF a.txt\r\n", false, kDefaultName, {}, {}, L"", L""},
      // After a plain header, a CR before the LF stays in the value.
      {L"crlf-lines", "VERSION-1\nNAME Foo\r\nPF a.txt\r\n", true, L"Foo\r", {L"{dir}\\a.txt\r"}, {}, L"", L""},
      {L"blanks-in-value", "VERSION-1\nPF my dir/a file.txt  \n", true, kDefaultName,
       {L"{dir}\\my dir/a file.txt  "}, {}, L"", L""},
      // PF alone and PF with a blank and nothing else: an empty value names the folder itself.
      {L"bare-pf", "VERSION-1\nPF\nPF \n", true, kDefaultName, {L"{dir}", L"{dir}"}, {}, L"", L""},
      {L"ignored-tags",
       "VERSION-1\nPD a.txt\nUD b.txt\nNA c.txt\nRV d\nVERSION-1\nuninstall.info e\npf f.txt\nPFX g\nXX h\nGUIDX i\n",
       true, kDefaultName, {}, {}, L"", L""},
      {L"repeated-name", "VERSION-1\nNAME First\nNAME Second\n", true, L"Second", {}, {}, L"", L""},
      {L"name-without-value", "VERSION-1\nNAME First\nNAME\n", true, L"", {}, {}, L"", L""},
      {L"empty-lines", "VERSION-1\n\n\nNAME x\n\n", true, L"x", {}, {}, L"", L""},
      {L"ul-before-product", "VERSION-1\nUL early.ini\nPRODUCT Foo\nUL late.ini\n", true, kDefaultName,
       {L"{local}\\Foo\\late.ini", L"{local}\\early.ini"}, {}, L"", L"Foo"},
      // Only a product's own key below the Uninstall key, under HKLM or HKCU, is kept.
      {L"registry-keys-outside",
       "VERSION-1\nRK HKLM\nRK HKLM \nRK hkcu Software\\X\nRK HKLMX Software\\Y\nRK HKCU Software\\Victim\n"
       "RK HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\nRK HKLM "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\nRK HKLM "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\\Sub\nRK HKLMX "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\nRK hklm "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\nRK HKCR "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\nRK HKLM  "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\nRK HKLM "
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UninstallX\\{G}\n",
       true, kDefaultName, {}, {}, L"", L""},
      {L"registry-keys-product",
       "VERSION-1\nRK HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\nRK HKCU "
       "software\\microsoft\\windows\\currentversion\\uninstall\\Name With Blanks \n",
       true, kDefaultName, {},
       {L"HKCU software\\microsoft\\windows\\currentversion\\uninstall\\Name With Blanks ",
        L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}"},
       L"", L""},
      // Equal lengths: P, Q, R end up as Q, R, P; a fourth, S, gives Q, S, R, P.
      {L"equal-length", "VERSION-1\nPF p.txt\nPF q.txt\nPF r.txt\n", true, kDefaultName,
       {L"{dir}\\q.txt", L"{dir}\\r.txt", L"{dir}\\p.txt"}, {}, L"", L""},
      {L"equal-length-four", "VERSION-1\nPF p.txt\nPF q.txt\nPF r.txt\nPF s.txt\n", true, kDefaultName,
       {L"{dir}\\q.txt", L"{dir}\\s.txt", L"{dir}\\r.txt", L"{dir}\\p.txt"}, {}, L"", L""},
      // Values that could leave the folder their tag names are skipped (the rule of package
      // entry names); names that merely begin with or contain dots are joined verbatim.
      {L"escaping-paths",
       "VERSION-1\nPF /etc/passwd\nPF \\Windows\nPF C:\\Windows\nPF C:x\nPF \\\\server\\share\\x\n"
       "PF //server/share/x\nPF ..\nPF ../x\nPF a/../../x\nPF a\\..\\..\\x\nPF .. /x\nPF ...\nPF sub/..\n"
       "PF . .\nPF ./d\nPF con\nPF a/NUL.txt\nPF x:stream\nUL ../x\nUL /x\nUL C:\\x\n"
       "PF ..a\nPF x/..b\nPF a..b\nPF .hidden/x\nPF b/.c\n",
       true, kDefaultName,
       {L"{dir}\\.hidden/x", L"{dir}\\x/..b", L"{dir}\\b/.c", L"{dir}\\a..b", L"{dir}\\..a"}, {}, L"", L""},
      {L"dot-names-ul", "VERSION-1\nUL ..cache/y\nUL ../y\n", true, kDefaultName, {L"{local}\\..cache/y"}, {}, L"",
       L""},
      {L"escaping-product",
       "VERSION-1\nPRODUCT ..\nUL y.ini\nPRODUCT C:\\Windows\nUL z.ini\nPRODUCT \\x\nUL w.ini\nPRODUCT ..Foo\nUL v.ini\n",
       true, kDefaultName, {L"{local}\\..Foo\\v.ini"}, {}, L"", L"..Foo"},
      // AP values are taken as written: a ".lnk" directly in either desktop folder is a file
      // to delete, a folder above the install folder (or a product folder) one to remove when
      // empty; any other folder is none the installer made and stays, and so does a known
      // folder (here the bare local folder, the product folder of an empty productName) or a
      // drive root (the record fuzz target found an empty folder of the user's, and then the
      // all-users data folder, removed through planted AP lines).
      {L"absolute-ap",
       "VERSION-1\nAP {common-desktop}/Foo Suite, the Whole Collection.lnk\nAP {desktop}/Foo.LNK\nAP {desktop}/notes.txt\n"
       "AP {desktop}/sub/Foo.lnk\nAP {desktop}/.lnk\nAP {desktop}/../Foo.lnk\nAP {desktop}\\Foo.lnk\n"
       "AP C:/Program Files/NewCo\nAP Foo.lnk\nAP {above}\nAP {above}/other\nAP {desktop}\nAP {local}\nAP C:/\n",
       true, kDefaultName, {L"{common-desktop}/Foo Suite, the Whole Collection.lnk", L"{desktop}\\Foo.lnk", L"{desktop}/Foo.LNK"}, {}, L"",
       L"", {L"{above}"}},
      {L"longest-line-fits", "VERSION-1\n" + maxLine + "\n", true, std::wstring(259, L'x'), {}, {}, L"", L""},
      {L"overlong-line-skipped", "VERSION-1\nNAME short\n" + overLine + "\nGUID after\n" + overLine, true,
       L"short", {}, {}, L"after", L""},
      {L"overlong-header", "VERSION-1" + std::string(2000, ' ') + "\nNAME Foo\n", false, kDefaultName, {}, {}, L"",
       L""},
      {L"values-cut", "VERSION-1\nGUID " + std::string(300, 'g') + "\n", true, kDefaultName, {}, {},
       std::wstring(259, L'g'), L""},
      // A joined path beyond 259 units cannot be formed and is skipped.
      {L"path-too-long", "VERSION-1\nPF " + std::string(255, 'a') + "\nPF short.txt\n", true, kDefaultName,
       {L"{dir}\\short.txt"}, {}, L"", L""},
  };
}

// Runs each case through a real file and compares all that the record offers afterwards. Refused
// files go through the same checks, which shows that no line behind a bad header has been applied.
TEST(UninstallRecordLoad, ReadsRecordFilesAsTheFormatSays) {
  for (const RecordCase& c : recordCases()) {
    // A failed EXPECT does not end the loop, so the trace is what tells which case a message
    // belongs to.
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    const std::wstring dir = freshFolder(L"uninstall_tests", std::wstring(L"load\\") + c.name);
    // The bytes become wide text for expand() and then UTF-8 again, so a case has to hold valid
    // UTF-8 to reach the file unchanged.
    writeFile(dir + L"\\uninstall.info", utf8(expand(fromUtf8(c.bytes), dir)));

    UninstallRecord record(dir.c_str());
    EXPECT_EQ(record.load(), c.loaded);
    // The return value of load() and the state kept for later callers must agree, for refused
    // files too.
    EXPECT_EQ(record.loaded(), c.loaded);
    EXPECT_EQ(std::wstring(record.displayName()), c.displayName);
    EXPECT_EQ(std::wstring(record.guid()), c.guid);
    EXPECT_EQ(std::wstring(record.productName()), c.product);
    std::vector<std::wstring> paths;
    for (const std::wstring& path : c.paths) paths.push_back(expand(path, dir));
    // The comparison includes the order, so a change in how paths of equal length are placed fails
    // here even when the same paths are found.
    EXPECT_EQ(itemsOf(record.paths()), paths);
    // Keys keep their root name and blank in front, such as "HKLM SOFTWARE\\...", which is the
    // form splitRegistryKey takes apart.
    EXPECT_EQ(itemsOf(record.registryKeys()), c.keys);
    std::vector<std::wstring> folders;
    for (const std::wstring& folder : c.foldersIfEmpty) folders.push_back(expand(folder, dir));
    EXPECT_EQ(itemsOf(record.foldersIfEmpty()), folders);
  }
}

// Three ways to have no header line: no file in an existing folder, a file of zero bytes, and a
// folder that does not exist. Each must give false from load().
TEST(UninstallRecordLoad, MissingOrEmptyFileIsNotARecord) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"load\\missing");
  UninstallRecord missing(dir.c_str());
  EXPECT_FALSE(missing.load());
  EXPECT_FALSE(missing.loaded());

  writeFile(dir + L"\\uninstall.info", "");
  UninstallRecord empty(dir.c_str());
  EXPECT_FALSE(empty.load());

  UninstallRecord noDirectory((dir + L"\\not-there").c_str());
  EXPECT_FALSE(noDirectory.load());
}

// Lines are given as bytes and a count, so the count must decide where a line ends, not a
// terminating zero. No load() comes first: lines can be applied to a record that has read no file.
TEST(UninstallRecordLoad, ApplyLineIgnoresBytesBeyondItsLength) {
  UninstallRecord record(L"C:\\Product");
  const char line[] = "NAME Foo Suite and more";
  // 14 is 5 for "NAME " plus 9 for "Foo Suite"; " and more" still lies in the buffer behind it and
  // must not get into the name.
  record.applyLine(reinterpret_cast<const uint8_t*>(line), 14);
  EXPECT_STREQ(record.displayName(), L"Foo Suite");
  // Neither an empty line nor a null pointer with a nonzero length may change the name set above.
  record.applyLine(reinterpret_cast<const uint8_t*>(line), 0);
  record.applyLine(nullptr, 5);
  EXPECT_STREQ(record.displayName(), L"Foo Suite");
}

// The root comes from a case-sensitive prefix, the subkey from what follows the first blank, and
// the two are found independently. "HKLMX Software\\Y" therefore still gives HKEY_LOCAL_MACHINE
// here, although loading a record refuses such an entry. "hkcu Software\\X" gives a subkey but no
// root, so a caller has to check the root.
TEST(RecordHelpers, SplitRegistryKey) {
  struct SplitCase {
    const wchar_t* entry;
    HKEY root;
    const wchar_t* subKey;
  };
  const SplitCase cases[] = {
      {L"HKCU Software\\Foo", HKEY_CURRENT_USER, L"Software\\Foo"},
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}"},
      {L"HKLM", nullptr, L""},  // equal to the prefix: not a proper prefix
      {L"HKLM ", HKEY_LOCAL_MACHINE, L""},
      {L"HKCU", nullptr, L""},
      {L"hkcu Software\\X", nullptr, L"Software\\X"},
      {L"HKLMX Software\\Y", HKEY_LOCAL_MACHINE, L"Software\\Y"},
      {L"HKCUHKLM Software\\Z", HKEY_CURRENT_USER, L"Software\\Z"},
      {L"HKCU Software\\A B ", HKEY_CURRENT_USER, L"Software\\A B "},
      {L"HKCR Software\\X", nullptr, L"Software\\X"},
      {L"", nullptr, L""},
  };
  for (const SplitCase& c : cases) {
    // A value that is no real root shows that the function writes null itself when it finds none,
    // instead of leaving the variable alone.
    HKEY root = reinterpret_cast<HKEY>(1);
    const wchar_t* subKey = splitRegistryKey(c.entry, &root);
    EXPECT_EQ(root, c.root) << testing::PrintToString(std::wstring(c.entry));
    EXPECT_STREQ(subKey, c.subKey) << testing::PrintToString(std::wstring(c.entry));
  }
  HKEY root = reinterpret_cast<HKEY>(1);
  // A null entry gives an empty string, not a null pointer, so the result can be read without a
  // check.
  EXPECT_STREQ(splitRegistryKey(nullptr, &root), L"");
  EXPECT_EQ(root, nullptr);
}

// The text must be longer than the prefix and match it with case. An empty prefix thus fits "abc"
// but not an empty text, and null on either side gives false, even when both are null.
TEST(RecordHelpers, HasProperPrefix) {
  EXPECT_TRUE(hasProperPrefix(L"HKCU ", L"HKCU"));
  EXPECT_TRUE(hasProperPrefix(L"abc", L""));
  EXPECT_FALSE(hasProperPrefix(L"HKCU", L"HKCU"));
  EXPECT_FALSE(hasProperPrefix(L"HKC", L"HKCU"));
  EXPECT_FALSE(hasProperPrefix(L"hkcu x", L"HKCU"));
  EXPECT_FALSE(hasProperPrefix(L"", L""));
  EXPECT_FALSE(hasProperPrefix(nullptr, nullptr));
  EXPECT_FALSE(hasProperPrefix(nullptr, L"HKCU"));
  EXPECT_FALSE(hasProperPrefix(L"HKCU x", nullptr));
}

TEST(RecordHelpers, DirectoryExists) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"exists");
  // A file under the tested name shows that existing is not enough: the path must be a directory.
  writeFile(dir + L"\\file.txt", "x");
  EXPECT_TRUE(directoryExists(dir.c_str()));
  EXPECT_FALSE(directoryExists((dir + L"\\file.txt").c_str()));
  EXPECT_FALSE(directoryExists((dir + L"\\missing").c_str()));
  EXPECT_FALSE(directoryExists(nullptr));
}

}  // namespace
