// Removal of what a record lists: files, recorded directories, the directories left empty
// under the install directory, and registry keys, each in its order.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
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
  // Tests and cleanup call this afresh for each use instead of keeping the string, so it has to
  // return the same name throughout one run.
  return processUniqueName(L"Software\\UninstallRemovalTest-");
}

// A key that cannot be opened for reading counts as absent, whatever the reason for the failure.
bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Missing parent keys are created along the way, and an existing key is simply opened. A failed
// ASSERT leaves just this helper; the calling test goes on.
void createKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Declared at the start of a test, so the keys go at the end of its scope even when an ASSERT
// leaves the test early.
class RegistryCleanup {
 public:
  ~RegistryCleanup() {
    // Deletes the key with everything below it. The results are ignored because a test need not
    // have created keys under both roots.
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
  // The record goes only once the product's key is gone (removeAll).
  EXPECT_TRUE(pathExists(dir + L"\\uninstall.info"));
  EXPECT_FALSE(pathExists(dir + L"\\keep\\listed.txt"));
  // A directory holding a file the record does not list stays, and so does that file.
  EXPECT_TRUE(pathExists(dir + L"\\keep\\unlisted.txt"));
  EXPECT_TRUE(pathExists(dir));
}

// Every path below root ("a\\b" relative, folders with a trailing "\\"), sorted.
std::vector<std::wstring> treeListing(const std::wstring& root, const std::wstring& relative = L"") {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.push_back(folder ? path + L"\\" : path);
    // A link is listed, not entered.
    if (folder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      for (const std::wstring& inner : treeListing(root, path)) out.push_back(inner);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(out.begin(), out.end());
  return out;
}

// PACKAGE_THREADS for a scope (the removal's thread count), restored after.
class ThreadsSetting {
 public:
  explicit ThreadsSetting(const wchar_t* value) { SetEnvironmentVariableW(L"PACKAGE_THREADS", value); }
  ~ThreadsSetting() { SetEnvironmentVariableW(L"PACKAGE_THREADS", nullptr); }
};

// A record of many paths (above kParallelRemovalMinimum, so that files and folders go on
// several threads) removes exactly what one thread removes: every listed file and folder,
// but a folder holding an unlisted file, a folder that was there before (unlisted), the
// record itself (deferred to removeAll), and what lies behind a listed folder turned into
// a link. One thread and eight leave the same tree.
TEST(UninstallRemoval, ManyPathsOnSeveralThreadsRemoveWhatOneThreadRemoves) {
  for (const wchar_t* threads : {L"1", L"8"}) {
    SCOPED_TRACE(utf8(threads));
    ThreadsSetting setting(threads);
    const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\many");
    const std::wstring outside = freshFolder(L"uninstall_tests", L"remove\\many-outside");
    std::string record = "VERSION-1\n";
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        const std::string folder = "m" + std::to_string(a) + "/n" + std::to_string(b);
        makeDirectories(dir + L"\\" + fromUtf8("m" + std::to_string(a) + "\\n" + std::to_string(b)));
        record += "PF m" + std::to_string(a) + "\nPF " + folder + "\n";
        for (int f = 0; f < 12; ++f) {
          const std::string file = folder + "/f" + std::to_string(f) + ".txt";
          std::wstring windowsFile = fromUtf8(file);
          std::replace(windowsFile.begin(), windowsFile.end(), L'/', L'\\');
          writeFile(dir + L"\\" + windowsFile, file);
          record += "PF " + file + "\n";
        }
      }
    }
    makeDirectories(dir + L"\\keep");
    writeFile(dir + L"\\keep\\listed.txt", "l");
    writeFile(dir + L"\\keep\\unlisted.txt", "u");
    // A folder that was there before the install: its listed file goes, the folder stays.
    makeDirectories(dir + L"\\pre");
    writeFile(dir + L"\\pre\\listed.txt", "p");
    // A listed folder turned into a link to a folder elsewhere holding files of the
    // recorded names.
    writeFile(outside + L"\\a.txt", "not the product's");
    writeFile(outside + L"\\b.txt", "not the product's");
    const bool linked = makeFolderLink(dir + L"\\linked", outside);
    record += "PF keep\nPF keep/listed.txt\nPF pre/listed.txt\nPF linked\nPF linked/a.txt\nPF linked/b.txt\n"
              "PF uninstall.info\n";
    writeFile(dir + L"\\uninstall.info", record);

    UninstallRecord loaded(dir.c_str());
    ASSERT_TRUE(loaded.load());
    ASSERT_GE(loaded.paths().count(), UninstallRecord::kParallelRemovalMinimum);
    loaded.removeFiles();

    std::vector<std::wstring> expected = {L"keep\\", L"keep\\unlisted.txt", L"pre\\", L"uninstall.info"};
    if (linked) expected.push_back(L"linked\\");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(treeListing(dir), expected);
    EXPECT_EQ(treeListing(outside), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
    EXPECT_EQ(readFile(outside + L"\\a.txt"), "not the product's");
    RemoveDirectoryW((dir + L"\\linked").c_str());
    DeleteFileW((dir + L"\\linked").c_str());
  }
}

// Works on the list alone, so C:\\Prod need not exist.
TEST(UninstallRemoval, PathsAreProcessedLongestFirst) {
  const std::wstring dir = L"C:\\Prod";
  UninstallRecord record(dir.c_str());
  const std::string lines[] = {"PF b", "PF bin/foo.exe", "PF p.txt", "PF q.txt", "PF bin", "PF r.txt", "PF x"};
  for (const std::string& line : lines) {
    record.applyLine(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()));
  }
  // The full paths are compared by length, and the shared directory in front leaves the order to
  // the values: 11 units for bin/foo.exe, 5 for the .txt names, 3 for bin, 1 for x and b. Among
  // equals the order is neither that of the lines nor its reverse: p, q, r become q, r, p.
  const std::vector<std::wstring> expected = {L"C:\\Prod\\bin/foo.exe", L"C:\\Prod\\q.txt", L"C:\\Prod\\r.txt",
                                              L"C:\\Prod\\p.txt",       L"C:\\Prod\\bin",   L"C:\\Prod\\x",
                                              L"C:\\Prod\\b"};
  EXPECT_EQ(itemsOf(record.paths()), expected);
}

TEST(UninstallRemoval, ListedEmptyDirectoriesGoBottomUpAndTheInstallDirectoryLast) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\empty");
  makeDirectories(dir + L"\\a\\b\\c");
  makeDirectories(dir + L"\\a\\b2");
  makeDirectories(dir + L"\\full\\inner");
  // Folders that were there before the install: never listed, and they stay, empty or not.
  makeDirectories(dir + L"\\keepme");
  makeDirectories(dir + L"\\keep2\\sub");
  writeFile(dir + L"\\full\\inner\\data.bin", "d");
  writeFile(dir + L"\\uninstall.info", "VERSION-1\nPF \nPF a\nPF a/b\nPF a/b/c\nPF a/b2\nPF full\nPF full/inner\n");

  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeEmptyDirectories();
  EXPECT_FALSE(pathExists(dir + L"\\a"));
  EXPECT_TRUE(pathExists(dir + L"\\full\\inner\\data.bin"));
  EXPECT_TRUE(pathExists(dir + L"\\uninstall.info"));
  EXPECT_TRUE(pathExists(dir + L"\\keepme"));
  EXPECT_TRUE(pathExists(dir + L"\\keep2\\sub"));

  // Once nothing is left, the install directory (listed: the install made it) goes, last.
  DeleteFileW((dir + L"\\full\\inner\\data.bin").c_str());
  DeleteFileW((dir + L"\\uninstall.info").c_str());
  RemoveDirectoryW((dir + L"\\keepme").c_str());
  RemoveDirectoryW((dir + L"\\keep2\\sub").c_str());
  RemoveDirectoryW((dir + L"\\keep2").c_str());
  record.removeEmptyDirectories();
  EXPECT_FALSE(pathExists(dir));
}

TEST(UninstallRemoval, AnInstallDirectoryThatWasThereBeforeStays) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\existing-dir");
  makeDirectories(dir + L"\\made");
  writeFile(dir + L"\\made\\f.txt", "f");
  writeFile(dir + L"\\uninstall.info", "VERSION-1\nPF made\nPF made/f.txt\nPF uninstall.info\n");
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeAll();
  EXPECT_FALSE(pathExists(dir + L"\\made"));
  EXPECT_FALSE(pathExists(dir + L"\\uninstall.info"));
  EXPECT_TRUE(pathExists(dir));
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
  const std::wstring forward = forwardSlashes(dir);
  const std::vector<std::wstring> expected = {forward + L"/sub/..inner", forward + L"/..outside", forward + L"/sub",
                                              dir};
  EXPECT_EQ(itemsOf(collector.directories()), expected);

  writeFile(dir + L"\\uninstall.info", "VERSION-1\nPF \nPF ..outside\nPF sub\nPF sub/..inner\nPF uninstall.info\n");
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
  // Not listed, so not made by the install: it stays although empty.
  EXPECT_TRUE(pathExists(dir + L"\\empty"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, testKeyBase() + L"\\Untouched"));
}

// Product keys of one test run: below the Uninstall key, under a name of their own.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The result has no root name, so one string serves the registry functions and, with "HKCU " or
// "HKLM " in front, an RK line. The constant ends in a backslash, which makes the key a direct
// child of the Uninstall key.
std::wstring productKey(const std::wstring& suffix) {
  return kUninstallKey + processUniqueName(L"UninstallRemovalTest-", suffix);
}

// These keys lie beside those of installed programs, so the cleanup deletes just the names it was
// given. A test must pass each suffix it creates, or that key is left behind.
class ProductKeyCleanup {
 public:
  explicit ProductKeyCleanup(std::vector<std::wstring> suffixes) : suffixes_(std::move(suffixes)) {}
  ~ProductKeyCleanup() {
    for (const std::wstring& suffix : suffixes_) {
      // The whole tree goes, which also takes the "Child" key below "-parent". Both roots are
      // tried because the suffix does not tell where its key was made.
      RegDeleteTreeW(HKEY_CURRENT_USER, productKey(suffix).c_str());
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, productKey(suffix).c_str());
    }
  }

 private:
  std::vector<std::wstring> suffixes_;
};

// Only a product's own key below the Uninstall key is deleted; a record aimed at any other
// key (the parent, a subkey, elsewhere, a root spelt otherwise) touches nothing.
TEST(UninstallRemoval, RegistryKeysOnlyAProductsUninstallKey) {
  RegistryCleanup cleanup;
  // Set up before the first key is created, so a failure further down still cleans up. The
  // "-machine" and "-suffixed" keys need the right to write under HKEY_LOCAL_MACHINE.
  ProductKeyCleanup products({L"-user", L"-trailing ", L"-machine", L"-lower", L"-suffixed", L"-parent"});
  const std::wstring base = testKeyBase();
  createKey(HKEY_CURRENT_USER, productKey(L"-user"));
  createKey(HKEY_CURRENT_USER, productKey(L"-trailing "));
  createKey(HKEY_LOCAL_MACHINE, productKey(L"-machine"));
  // The keys from here on are to survive. They have to exist first, or finding them untouched
  // would prove nothing.
  createKey(HKEY_CURRENT_USER, productKey(L"-lower"));
  createKey(HKEY_LOCAL_MACHINE, productKey(L"-suffixed"));
  createKey(HKEY_CURRENT_USER, productKey(L"-parent") + L"\\Child");
  createKey(HKEY_CURRENT_USER, base + L"\\Victim");

  const std::wstring dir = freshFolder(L"uninstall_tests", L"remove\\registry");
  const std::vector<std::wstring> lines = {
      L"RK HKCU " + productKey(L"-user"),
      L"RK HKCU " + productKey(L"-trailing "),
      L"RK HKLM " + productKey(L"-machine"),
      L"RK hkcu " + productKey(L"-lower"),          // root name in lower case
      L"RK HKLMX " + productKey(L"-suffixed"),      // a root name followed by more letters
      L"RK HKCU " + productKey(L"-parent") + L"\\Child",  // below a product key
      L"RK HKCU " + base + L"\\Victim",            // elsewhere
      L"RK HKCU", L"RK HKCU ",
  };
  std::string bytes = "VERSION-1\n";
  // The lines end in a plain LF, since a CR would stay in the value and become part of the key
  // name.
  for (const std::wstring& line : lines) bytes += utf8(line) + "\n";
  writeFile(dir + L"\\uninstall.info", bytes);
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeRegistryKeys();

  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, productKey(L"-user")));
  // The blank at the end belongs to the key's name; if it were trimmed, another key would be
  // looked up and this one would stay.
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, productKey(L"-trailing ")));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, productKey(L"-machine")));
  // Windows ignores case in key names, but the root name in a record must be written in capitals.
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, productKey(L"-lower")));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, productKey(L"-suffixed")));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, productKey(L"-parent") + L"\\Child"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base + L"\\Victim"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
}

// Accepted is exactly "HKLM" or "HKCU", one blank, the Uninstall path in any case, and a name that
// is not empty and holds no further backslash. The second blank in "HKLM  SOFTWARE" would count as
// part of the path, so that entry fails.
TEST(RecordHelpers, IsUninstallKeyEntry) {
  const struct {
    const wchar_t* entry;
    bool accepted;
  } cases[] = {
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", true},
      {L"HKCU SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", true},
      {L"HKCU software\\MICROSOFT\\windows\\currentversion\\uninstall\\a b ", true},
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", false},
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}\\Sub", false},
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UninstallX\\{G}", false},
      {L"HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {L"HKLM  SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", false},
      {L"HKLMX SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", false},
      {L"hklm SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", false},
      {L"HKCR SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G}", false},
      {L"HKLM", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUninstallKeyEntry(c.entry), c.accepted) << testing::PrintToString(std::wstring(c.entry));
  }
  EXPECT_FALSE(isUninstallKeyEntry(nullptr));
}

// A whole installation: an install directory two levels below a folder made for it (NewCo,
// recorded as an AP line), names beginning with "..", a settings file in local application
// data, the desktop shortcut and the product key. Everything goes; a user's own file beside
// NewCo stays.
TEST(UninstallRemoval, RemoveAllTakesAWholeInstallation) {
  ProductKeyCleanup products({L"-whole"});
  // The same unique name serves as PRODUCT value, local folder and shortcut name, so the UL lines
  // lead to localDir and nothing of a real program is met.
  const std::wstring product = processUniqueName(L"UninstallRemovalTest-");
  const std::wstring localDir = shellFolder(CSIDL_LOCAL_APPDATA) + L"\\" + product;
  makeDirectories(localDir + L"\\..cache");
  writeFile(localDir + L"\\settings.ini", "s");
  writeFile(localDir + L"\\..cache\\x", "x");
  const std::wstring base = freshFolder(L"uninstall_tests", L"remove\\whole");
  const std::wstring newCo = base + L"\\NewCo";
  const std::wstring dir = newCo + L"\\Product";
  // Directly on the desktop and ending in ".lnk", the form in which an AP line names a file to
  // delete rather than a folder.
  const std::wstring shortcut = shellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\" + product + L" Suite.lnk";
  writeFile(shortcut, "lnk");
  makeDirectories(dir + L"\\bin");
  makeDirectories(dir + L"\\app\\..cache");
  writeFile(dir + L"\\bin\\foo.exe", "exe");
  writeFile(dir + L"\\..env", "env");
  writeFile(dir + L"\\app\\..cache\\x", "x");
  writeFile(dir + L"\\uninstall.exe", "uninstaller");
  writeFile(base + L"\\users-own.txt", "mine");
  createKey(HKEY_CURRENT_USER, productKey(L"-whole"));

  // "PF " with nothing behind it names the install directory itself. Folders are listed before
  // their contents, so the removal has to find the working order on its own.
  writeFile(dir + L"\\uninstall.info",
            "VERSION-1\nGUID {GUID}\nPRODUCT " + utf8(product) +
                "\nNAME Foo Suite\nPF \nPF bin\nPF bin/foo.exe\nPF ..env\nPF app\nPF app/..cache\n"
                "PF app/..cache/x\nUL settings.ini\nUL ..cache\nUL ..cache/x\nPF uninstall.exe\nRK HKCU " +
                utf8(productKey(L"-whole")) + "\nAP " + utf8(forwardSlashes(shortcut)) + "\nAP " +
                utf8(forwardSlashes(newCo)) + "\nPF uninstall.info\n");
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  EXPECT_STREQ(record.displayName(), L"Foo Suite");
  // NewCo is an AP folder and goes only when empty, so the product directory inside it must be
  // gone by the time it is tried.
  record.removeAll();

  EXPECT_FALSE(pathExists(dir));
  EXPECT_FALSE(pathExists(newCo));
  EXPECT_TRUE(pathExists(base + L"\\users-own.txt"));
  EXPECT_FALSE(pathExists(shortcut));
  EXPECT_FALSE(pathExists(localDir + L"\\settings.ini"));
  EXPECT_FALSE(pathExists(localDir + L"\\..cache"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, productKey(L"-whole")));
  // The product's folder in local application data was not recorded, so it stays.
  EXPECT_TRUE(pathExists(localDir));
  // Takes an empty folder only, so anything wrongly left inside would stay visible on disk.
  RemoveDirectoryW(localDir.c_str());
}

// AP lines aimed at what the installer never makes there: a file that is not a desktop link,
// a link below a desktop subfolder, a folder that still holds something, an empty folder
// that lies above neither the install folder nor a product folder. None is touched.
TEST(UninstallRemoval, AbsolutePathsReachOnlyDesktopLinksAndEmptyFoldersAboveTheRoots) {
  const std::wstring base = freshFolder(L"uninstall_tests", L"remove\\absolute");
  const std::wstring desktop = shellFolder(CSIDL_DESKTOPDIRECTORY);
  const std::wstring name = processUniqueName(L"UninstallRemovalTest-");
  const std::wstring notALink = desktop + L"\\" + name + L".txt";
  const std::wstring deeperLink = desktop + L"\\" + name + L"\\deeper.lnk";
  const std::wstring fullFolder = base + L"\\full";
  const std::wstring emptyFolder = base + L"\\empty";
  const std::wstring elsewhereLink = base + L"\\elsewhere.lnk";
  writeFile(notALink, "notes");
  makeDirectories(desktop + L"\\" + name);
  writeFile(deeperLink, "lnk");
  makeDirectories(fullFolder);
  writeFile(fullFolder + L"\\keep.txt", "k");
  makeDirectories(emptyFolder);
  writeFile(elsewhereLink, "lnk");
  const std::wstring dir = base + L"\\inst";
  makeDirectories(dir);
  std::string bytes = "VERSION-1\n";
  for (const std::wstring& path : {notALink, deeperLink, fullFolder, fullFolder + L"\\keep.txt", emptyFolder,
                                   elsewhereLink, desktop + L"\\" + name}) {
    bytes += "AP " + utf8(forwardSlashes(path)) + "\n";
  }
  writeFile(dir + L"\\uninstall.info", bytes);
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  record.removeAll();

  EXPECT_TRUE(pathExists(notALink));
  EXPECT_TRUE(pathExists(deeperLink));
  EXPECT_TRUE(pathExists(fullFolder + L"\\keep.txt"));
  EXPECT_TRUE(pathExists(elsewhereLink));
  EXPECT_TRUE(pathExists(emptyFolder)) << "an empty folder the installer never made is removed";
  DeleteFileW(notALink.c_str());
  DeleteFileW(deeperLink.c_str());
  RemoveDirectoryW((desktop + L"\\" + name).c_str());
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
  const std::wstring forward = forwardSlashes(dir);
  // The root keeps its backslashes; everything below uses forward slashes.
  const std::vector<std::wstring> items = itemsOf(collector.directories());
  // An ASSERT, because the lines below index the list and must not run on a shorter one. The files
  // f.txt and g.txt are not counted.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], forward + L"/S/T");
  // "/S" and "/U" are equally long, so their order depends on the order in which the walk meets
  // them, and either is accepted.
  EXPECT_TRUE((items[1] == forward + L"/S" && items[2] == forward + L"/U") ||
              (items[1] == forward + L"/U" && items[2] == forward + L"/S"));
  EXPECT_EQ(items[3], dir);

  DirectoryCollector missing;
  DirectoryWalker missingWalker(&missing);
  missingWalker.walk((dir + L"\\nothing").c_str());
  // The starting directory is reported even when it does not exist, so an entry in the list is no
  // proof that there is a directory to remove.
  EXPECT_EQ(itemsOf(missing.directories()), std::vector<std::wstring>{dir + L"\\nothing"});
}

}  // namespace
