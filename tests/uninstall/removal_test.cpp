// Removal of what a record lists: files, recorded directories, the directories left empty
// under the install directory, and registry keys, each in its order.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "uninstall/directory_collector.h"
#include "foundation/directory_walker.h"
#include "uninstall/uninstall_record.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Registry keys of one test run live under a name of their own.
std::wstring testKeyBase() {
  return processUniqueName(L"Software\\UninstallRemovalTest-");
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void createKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegistryCleanup {
 public:
  ~RegistryCleanup() {
    RegDeleteTreeW(HKEY_CURRENT_USER, testKeyBase().c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, testKeyBase().c_str());
  }
};

TEST(UninstallRemoval, FilesFirstThenRecordedDirectoriesDeepestFirst) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\files");
  makeDirectories(dir + L"\\D\\E");
  makeDirectories(dir + L"\\keep");
  writeFile(dir + L"\\D\\E\\f.txt", "f");
  writeFile(dir + L"\\D\\g.txt", "g");
  writeFile(dir + L"\\keep\\listed.txt", "l");
  writeFile(dir + L"\\keep\\unlisted.txt", "u");
  writeFile(dir + L"\\top.txt", "t");
  // Directories come before their contents and parents before children, as an install
  // records them; removal must not depend on that order.
  writeFile(dir + L"\\uninstall.info",
            "VERSION-1\nPF D\nPF D/E\nPF D/E/f.txt\nPF D/g.txt\nPF keep\nPF keep/listed.txt\nPF top.txt\n"
            "PF missing.txt\nPF uninstall.info\n");

  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeFiles();

  EXPECT_FALSE(pathExists(dir + L"\\D"));
  EXPECT_FALSE(pathExists(dir + L"\\top.txt"));
  EXPECT_FALSE(pathExists(dir + L"\\uninstall.info"));
  EXPECT_FALSE(pathExists(dir + L"\\keep\\listed.txt"));
  // A directory holding a file the record does not list stays, and so does that file.
  EXPECT_TRUE(pathExists(dir + L"\\keep\\unlisted.txt"));
  EXPECT_TRUE(pathExists(dir));
}

TEST(UninstallRemoval, PathsAreProcessedLongestFirst) {
  const std::wstring dir = L"C:\\Prod";
  UninstallRecord record(dir.c_str());
  const std::string lines[] = {"PF b", "PF bin/foo.exe", "PF p.txt", "PF q.txt", "PF bin", "PF r.txt", "PF x"};
  for (const std::string& line : lines) {
    record.applyLine(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()));
  }
  const std::vector<std::wstring> expected = {L"C:\\Prod\\bin/foo.exe", L"C:\\Prod\\q.txt", L"C:\\Prod\\r.txt",
                                              L"C:\\Prod\\p.txt",       L"C:\\Prod\\bin",   L"C:\\Prod\\x",
                                              L"C:\\Prod\\b"};
  EXPECT_EQ(itemsOf(record.paths()), expected);
}

TEST(UninstallRemoval, EmptyDirectoriesGoBottomUpAndTheInstallDirectoryLast) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\empty");
  makeDirectories(dir + L"\\a\\b\\c");
  makeDirectories(dir + L"\\a\\b2");
  makeDirectories(dir + L"\\full\\inner");
  writeFile(dir + L"\\full\\inner\\data.bin", "d");
  writeFile(dir + L"\\uninstall.info", "VERSION-1\n");

  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeEmptyDirectories();
  EXPECT_FALSE(pathExists(dir + L"\\a"));
  EXPECT_TRUE(pathExists(dir + L"\\full\\inner\\data.bin"));
  EXPECT_TRUE(pathExists(dir + L"\\uninstall.info"));

  // Once nothing is left, the walk removes the install directory itself, last.
  DeleteFileW((dir + L"\\full\\inner\\data.bin").c_str());
  DeleteFileW((dir + L"\\uninstall.info").c_str());
  record.removeEmptyDirectories();
  EXPECT_FALSE(pathExists(dir));
}

TEST(UninstallRemoval, NamesStartingWithTwoDotsStayInsideTheTree) {
  // Path canonicalization would take "..outside" as a step up to the sibling "outside".
  const std::wstring base = freshFolder(L"uninstall_tests", L"remove\\dots");
  const std::wstring dir = base + L"\\inst";
  makeDirectories(dir + L"\\..outside");
  makeDirectories(dir + L"\\sub\\..inner");
  makeDirectories(base + L"\\outside");

  DirectoryCollector collector;
  DirectoryWalker walker(&collector);
  walker.walk(dir.c_str());
  std::wstring forward = dir;
  for (wchar_t& c : forward) {
    if (c == L'\\') c = L'/';
  }
  const std::vector<std::wstring> expected = {forward + L"/sub/..inner", forward + L"/..outside", forward + L"/sub",
                                              dir};
  EXPECT_EQ(itemsOf(collector.directories()), expected);

  writeFile(dir + L"\\uninstall.info", "VERSION-1\nPF uninstall.info\n");
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeAll();
  EXPECT_FALSE(pathExists(dir));
  EXPECT_TRUE(pathExists(base + L"\\outside"));
}

TEST(UninstallRemoval, HeaderOnlyRecordTouchesNoFileOrKey) {
  RegistryCleanup cleanup;
  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\header-only");
  makeDirectories(dir + L"\\empty");
  writeFile(dir + L"\\data.txt", "x");
  writeFile(dir + L"\\uninstall.info", "VERSION-1\n");
  createKey(HKEY_CURRENT_USER, testKeyBase() + L"\\Untouched");

  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeAll();
  EXPECT_TRUE(pathExists(dir + L"\\data.txt"));
  EXPECT_TRUE(pathExists(dir + L"\\uninstall.info"));
  EXPECT_FALSE(pathExists(dir + L"\\empty"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, testKeyBase() + L"\\Untouched"));
}

TEST(UninstallRemoval, RegistryKeysLongestFirstUnderTheirRoot) {
  RegistryCleanup cleanup;
  const std::wstring base = testKeyBase();
  createKey(HKEY_CURRENT_USER, base + L"\\Product\\Child");
  createKey(HKEY_CURRENT_USER, base + L"\\Lower");
  createKey(HKEY_CURRENT_USER, base + L"\\Trailing ");
  createKey(HKEY_CURRENT_USER, base + L"\\Extra");
  createKey(HKEY_CURRENT_USER, base + L"\\Unlisted");
  createKey(HKEY_LOCAL_MACHINE, base + L"\\Machine");
  createKey(HKEY_LOCAL_MACHINE, base + L"\\Suffixed");

  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\registry");
  // The parent is listed before its subkey; RegDeleteKeyW only removes keys without
  // subkeys, so the parent goes only because the longer entry comes first.
  const std::string b = utf8(base);
  writeFile(dir + L"\\uninstall.info", "VERSION-1\nRK HKCU " + b + "\\Product\nRK HKCU " + b +
                                           "\\Product\\Child\nRK hkcu " + b + "\\Lower\nRK HKCU " + b +
                                           "\\Trailing \nRK HKCUX " + b + "\\Extra\nRK HKLM " + b +
                                           "\\Machine\nRK HKLMX " + b + "\\Suffixed\nRK HKCU\nRK HKCU \n");
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeRegistryKeys();

  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base + L"\\Product"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base + L"\\Lower"));  // root name in lower case: skipped
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base + L"\\Trailing "));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base + L"\\Extra"));  // only the first four units decide
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base + L"\\Unlisted"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, base + L"\\Machine"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, base + L"\\Suffixed"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base));
}

TEST(UninstallRemoval, RemoveAllTakesAWholeInstallation) {
  RegistryCleanup cleanup;
  const std::wstring base = testKeyBase();
  const std::wstring product = processUniqueName(L"UninstallRemovalTest-");
  wchar_t local[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local);
  const std::wstring localDir = std::wstring(local) + L"\\" + product;
  makeDirectories(localDir);
  writeFile(localDir + L"\\settings.ini", "s");
  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\whole");
  const std::wstring shortcut = freshFolder(L"uninstall_tests", L"remove\\desktop") + L"\\Foo Suite.lnk";
  writeFile(shortcut, "lnk");
  makeDirectories(dir + L"\\bin");
  writeFile(dir + L"\\bin\\foo.exe", "exe");
  writeFile(dir + L"\\uninstall.exe", "uninstaller");
  createKey(HKEY_CURRENT_USER, base + L"\\{GUID}");

  std::wstring shortcutForward = shortcut;
  for (wchar_t& c : shortcutForward) {
    if (c == L'\\') c = L'/';
  }
  writeFile(dir + L"\\uninstall.info", "VERSION-1\nGUID {GUID}\nPRODUCT " + utf8(product) +
                                           "\nNAME Foo Suite\nPF bin\nPF bin/foo.exe\nUL settings.ini\n"
                                           "PF uninstall.exe\nRK HKCU " + utf8(base) + "\\{GUID}\nAP " +
                                           utf8(shortcutForward) + "\nPF uninstall.info\n");
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  EXPECT_STREQ(record.displayName(), L"Foo Suite");
  record.removeAll();

  EXPECT_FALSE(pathExists(dir));
  EXPECT_FALSE(pathExists(shortcut));
  EXPECT_FALSE(pathExists(localDir + L"\\settings.ini"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base + L"\\{GUID}"));
  // The product's folder in local application data was not recorded, so it stays.
  EXPECT_TRUE(pathExists(localDir));
  RemoveDirectoryW(localDir.c_str());
}

TEST(DirectoryCollector, GathersDirectoriesLongestFirst) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"collect");
  makeDirectories(dir + L"\\S\\T");
  makeDirectories(dir + L"\\U");
  writeFile(dir + L"\\f.txt", "f");
  writeFile(dir + L"\\S\\g.txt", "g");

  DirectoryCollector collector;
  DirectoryWalker walker(&collector);
  walker.walk(dir.c_str());
  std::wstring forward = dir;
  for (wchar_t& c : forward) {
    if (c == L'\\') c = L'/';
  }
  // The root keeps its backslashes; everything below uses forward slashes.
  const std::vector<std::wstring> items = itemsOf(collector.directories());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], forward + L"/S/T");
  EXPECT_TRUE((items[1] == forward + L"/S" && items[2] == forward + L"/U") ||
              (items[1] == forward + L"/U" && items[2] == forward + L"/S"));
  EXPECT_EQ(items[3], dir);

  DirectoryCollector missing;
  DirectoryWalker missingWalker(&missing);
  missingWalker.walk((dir + L"\\nothing").c_str());
  EXPECT_EQ(itemsOf(missing.directories()), std::vector<std::wstring>{dir + L"\\nothing"});
}

}  // namespace
