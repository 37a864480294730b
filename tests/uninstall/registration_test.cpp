// What an uninstaller may act on: a record read whole, the registration that names its
// folder (a stray copy elsewhere removes only its own folder's entries), the record and the
// uninstaller kept while the key stays, the owner an elevated run trusts, and removal
// through handles that follow no link.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "uninstall/guarded_removal.h"
#include "uninstall/registration_check.h"
#include "uninstall/uninstall_record.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring productKey(const std::wstring& suffix) {
  return kUninstallKey + processUniqueName(L"RegistrationTest-", suffix);
}

// A product key under HKEY_CURRENT_USER with the given string values; deleted (with any
// subkeys) when the object goes.
class TestKey {
 public:
  TestKey(const std::wstring& suffix, const std::map<std::wstring, std::wstring>& values) : path_(productKey(suffix)) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    for (const auto& value : values) {
      RegSetValueExW(key, value.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.second.c_str()),
                     static_cast<DWORD>((value.second.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
  }
  ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  std::wstring entry() const { return L"RK HKCU " + path_; }
  bool exists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  void addSubkey() const {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, (path_ + L"\\Added").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegCloseKey(key);
  }

 private:
  std::wstring path_;
};

std::string recordText(const std::vector<std::wstring>& lines) {
  std::wstring text = L"VERSION-1\n";
  for (const std::wstring& line : lines) text += line + L"\n";
  return utf8(text);
}

}  // namespace

// The writer ends every line with LF and lists the record itself last: a record cut
// anywhere lacks one or the other.
TEST(UninstallRecordWhole, ACutRecordIsNotComplete) {
  const std::string whole = "VERSION-1\nGUID {G}\nPRODUCT P\nNAME P\nPF a.txt\nPF uninstall.exe\nPF uninstall.info\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool complete;
  } cases[] = {
      {"whole", whole, true},
      {"cut-in-the-last-line", whole.substr(0, whole.size() - 5), false},
      {"cut-before-the-last-lf", whole.substr(0, whole.size() - 1), false},
      {"cut-at-a-line-end", whole.substr(0, whole.find("PF uninstall.info")), false},
      {"cut-in-the-middle", whole.substr(0, whole.find("a.txt") + 2), false},
      {"header-only", "VERSION-1\n", false},
      {"header-without-lf", "VERSION-1", false},
      // Lines after the record's own line (another tool's, an earlier version's order) do
      // not make it incomplete as long as the last one is ended.
      {"lines-after-itself", whole + "AP C:/x\n", true},
      {"value-starting-with-its-name", "VERSION-1\nPF uninstall.info.bak\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring dir = freshFolder(L"uninstall_tests", std::wstring(L"whole\\") + fromUtf8(c.name));
    writeFile(dir + L"\\uninstall.info", c.bytes);
    UninstallRecord record(dir.c_str());
    EXPECT_TRUE(record.load());
    EXPECT_EQ(record.complete(), c.complete);
  }
  UninstallRecord missing(L"C:\\no such folder here");
  EXPECT_FALSE(missing.load());
  EXPECT_FALSE(missing.complete());
}

TEST(UninstallRegistration, NamesFolderAndProgram) {
  EXPECT_TRUE(namesFolder(L"C:\\Program Files\\Foo", L"C:\\Program Files\\Foo"));
  EXPECT_TRUE(namesFolder(L"C:/program files/foo/", L"C:\\Program Files\\Foo"));
  EXPECT_FALSE(namesFolder(L"C:\\Program Files\\Foo2", L"C:\\Program Files\\Foo"));
  EXPECT_FALSE(namesFolder(L"C:\\Program Files", L"C:\\Program Files\\Foo"));
  EXPECT_FALSE(namesFolder(L"", L"C:\\Foo"));
  wchar_t program[kPathUnits];
  EXPECT_TRUE(uninstallProgram(L"\"C:\\Program Files\\Foo\\uninstall.exe\" /S", program));
  EXPECT_EQ(std::wstring(program), L"C:\\Program Files\\Foo\\uninstall.exe");
  EXPECT_TRUE(uninstallProgram(L"C:\\Foo\\un.exe /S", program));
  EXPECT_EQ(std::wstring(program), L"C:\\Foo\\un.exe");
  EXPECT_FALSE(uninstallProgram(L"\"\"", program));
  EXPECT_FALSE(uninstallProgram(L"", program));
}

TEST(UninstallRegistration, TheKeyDecidesWhoseRegistrationItIs) {
  const std::wstring dir = L"C:\\Products\\Reg Test";
  struct Case {
    const wchar_t* name;
    std::map<std::wstring, std::wstring> values;
    Registration expected;
    std::wstring uninstaller;
  } cases[] = {
      {L"-own", {{L"InstallLocation", dir}, {L"UninstallString", L"\"" + dir + L"\\uninstall.exe\""}},
       Registration::kOwn, dir + L"\\uninstall.exe"},
      {L"-own-written-otherwise", {{L"InstallLocation", L"c:/products/reg test/"}}, Registration::kOwn, L""},
      {L"-elsewhere",
       {{L"InstallLocation", L"C:\\Program Files\\Reg Test"},
        {L"UninstallString", L"\"C:\\Program Files\\Reg Test\\uninstall.exe\""}},
       Registration::kElsewhere, L""},
      {L"-program-only", {{L"UninstallString", L"\"" + dir + L"\\uninstall.exe\" /S"}}, Registration::kOwn,
       dir + L"\\uninstall.exe"},
      {L"-program-elsewhere", {{L"UninstallString", L"\"D:\\Backup\\uninstall.exe\""}}, Registration::kElsewhere, L""},
      // A key without either value names no folder: acted on as before keys carried one.
      {L"-bare", {{L"DisplayName", L"Reg Test"}}, Registration::kOwn, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    TestKey key(c.name, c.values);
    SortedStringList keys(4, true, compareLongerFirst);
    keys.add(duplicateString(key.entry().c_str() + 3));
    wchar_t uninstaller[kPathUnits];
    bool perUser = false;
    EXPECT_EQ(checkRegistration(keys, dir.c_str(), uninstaller, &perUser), c.expected);
    EXPECT_EQ(std::wstring(uninstaller), c.uninstaller);
    EXPECT_EQ(perUser, c.expected == Registration::kOwn);
  }
  SortedStringList none(4, true, compareLongerFirst);
  none.add(duplicateString((L"HKCU " + productKey(L"-absent")).c_str()));
  wchar_t uninstaller[kPathUnits];
  bool perUser = true;
  EXPECT_EQ(checkRegistration(none, dir.c_str(), uninstaller, &perUser), Registration::kNone);
  EXPECT_FALSE(perUser);
}

// A copy of the uninstaller and its record in another folder: only what lies in that folder
// goes; the product's key, its per-user file and its desktop link stay.
TEST(UninstallRegistration, AStrayCopyRemovesOnlyItsOwnFolder) {
  const std::wstring installed = freshFolder(L"uninstall_tests", L"stray\\installed");
  const std::wstring backup = freshFolder(L"uninstall_tests", L"stray\\backup");
  const std::wstring product = processUniqueName(L"StrayProduct-", L"");
  const std::wstring local = shellFolder(CSIDL_LOCAL_APPDATA) + L"\\" + product;
  makeDirectories(local);
  writeFile(local + L"\\settings.ini", "s");
  TestKey key(L"-stray", {{L"InstallLocation", installed}, {L"UninstallString", L"\"" + installed + L"\\uninstall.exe\""}});
  for (const std::wstring& dir : {installed, backup}) {
    makeDirectories(dir + L"\\bin");
    writeFile(dir + L"\\bin\\main.exe", "m");
    writeFile(dir + L"\\uninstall.exe", "u");
    writeFile(dir + L"\\uninstall.info",
              recordText({L"PRODUCT " + product, L"PF bin", L"PF bin/main.exe", L"UL settings.ini", L"PF uninstall.exe",
                          key.entry(), L"PF uninstall.info"}));
  }

  UninstallRecord stray(backup.c_str());
  ASSERT_TRUE(stray.load());
  ASSERT_TRUE(stray.complete());
  EXPECT_EQ(stray.checkRegistration(), Registration::kElsewhere);
  stray.removeAll();
  EXPECT_FALSE(stray.keysLeft());
  // The backup folder was there before (no "PF " line): only what the record lists in it goes.
  EXPECT_EQ(folderNames(backup), std::vector<std::wstring>{});
  EXPECT_TRUE(key.exists());
  EXPECT_TRUE(pathExists(local + L"\\settings.ini"));
  EXPECT_TRUE(pathExists(installed + L"\\bin\\main.exe"));

  UninstallRecord own(installed.c_str());
  ASSERT_TRUE(own.load());
  EXPECT_EQ(own.checkRegistration(), Registration::kOwn);
  own.removeAll();
  EXPECT_FALSE(pathExists(installed + L"\\bin"));
  EXPECT_FALSE(pathExists(installed + L"\\uninstall.info"));
  EXPECT_FALSE(key.exists());
  EXPECT_FALSE(pathExists(local + L"\\settings.ini"));
  removeTree(local);
}

// A key that cannot be deleted (here: something added a subkey) keeps the product registered,
// so its uninstaller and its record stay for another try; the rest goes.
TEST(UninstallRegistration, RecordAndUninstallerStayWhileTheKeyStays) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"stray\\key-stays");
  TestKey key(L"-stays", {{L"InstallLocation", dir}, {L"UninstallString", L"\"" + dir + L"\\uninstall.exe\" "}});
  key.addSubkey();
  writeFile(dir + L"\\a.txt", "a");
  writeFile(dir + L"\\uninstall.exe", "u");
  writeFile(dir + L"\\uninstall.info",
            recordText({L"PF ", L"PF a.txt", L"PF uninstall.exe", key.entry(), L"PF uninstall.info"}));
  UninstallRecord record(dir.c_str());
  ASSERT_TRUE(record.load());
  EXPECT_EQ(record.checkRegistration(), Registration::kOwn);
  record.removeAll();
  EXPECT_TRUE(record.keysLeft());
  EXPECT_TRUE(key.exists());
  EXPECT_FALSE(pathExists(dir + L"\\a.txt"));
  EXPECT_TRUE(pathExists(dir + L"\\uninstall.exe"));
  EXPECT_TRUE(pathExists(dir + L"\\uninstall.info"));
}

namespace {

struct Sid {
  explicit Sid(const char* text) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    if (std::string(text) == "admins") CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size);
    else if (std::string(text) == "system") CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer, &size);
    else if (std::string(text) == "users") CreateWellKnownSid(WinBuiltinUsersSid, nullptr, buffer, &size);
    else if (std::string(text) == "everyone") CreateWellKnownSid(WinWorldSid, nullptr, buffer, &size);
    else if (std::string(text) == "trusted-installer") {
      SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
      PSID sid = nullptr;
      AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649u, 1831038044, 1853292631, 2271478464u, 0, 0, &sid);
      size = GetLengthSid(sid);
      CopySid(size, buffer, sid);
      FreeSid(sid);
    } else {
      // A user: S-1-5-21-1-2-3-<rid>.
      SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
      PSID sid = nullptr;
      AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, static_cast<DWORD>(atoi(text)), 0, 0, 0, &sid);
      size = GetLengthSid(sid);
      CopySid(size, buffer, sid);
      FreeSid(sid);
    }
    bytes.assign(buffer, buffer + size);
  }
  PSID get() { return bytes.data(); }
  std::vector<BYTE> bytes;
};

}  // namespace

// Wine keeps no owners (every file is its user's), so the decision is shown here alone.
TEST(UninstallElevated, OnlyAFolderNoStandardUserCanOwnIsTrusted) {
  struct Case {
    const char* owner;
    const char* user;
    bool allowUser;
    bool trusted;
  } cases[] = {
      {"admins", "1001", false, true},   {"system", "1001", false, true},
      {"users", "1001", true, false},    {"everyone", "1001", true, false},
      {"1002", "1001", true, false},     // another user prepared it
      {"1001", "1001", false, false},    // the user's own, across the elevation
      {"1001", "1001", true, true},      // the user's own, a per-user registration
      {"trusted-installer", "1001", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.owner) + " / " + c.user + (c.allowUser ? " user allowed" : ""));
    Sid owner(c.owner);
    Sid user(c.user);
    EXPECT_EQ(isTrustedOwner(owner.get(), user.get(), c.allowUser), c.trusted);
  }
  Sid admins("admins");
  EXPECT_FALSE(isTrustedOwner(nullptr, admins.get(), true));
  EXPECT_TRUE(isTrustedOwner(admins.get(), nullptr, true));
}

namespace {

// A file system of paths: each path has its attributes and final path; what is deleted or
// renamed is noted. Stands where the platform reports links that Wine does not.
class FakeFileCalls : public FileCalls {
 public:
  struct Entry {
    DWORD attributes;
    std::wstring finalPath;
  };
  std::map<std::wstring, Entry> entries;
  std::vector<std::wstring> deleted;
  std::vector<std::pair<std::wstring, std::wstring>> renamed;

  HANDLE open(const wchar_t* path) override {
    auto found = entries.find(path);
    if (found == entries.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    opened_.push_back(found->first);
    return reinterpret_cast<HANDLE>(opened_.size());
  }
  bool attributes(HANDLE file, DWORD* attributes) override {
    *attributes = entries[name(file)].attributes;
    return true;
  }
  bool finalPath(HANDLE file, wchar_t* path, DWORD units) override {
    const std::wstring& final = entries[name(file)].finalPath;
    if (final.size() >= units) return false;
    lstrcpyW(path, final.c_str());
    return true;
  }
  bool markDeleted(HANDLE file) override {
    deleted.push_back(name(file));
    return true;
  }
  bool rename(HANDLE file, const wchar_t* newName) override {
    renamed.push_back({name(file), newName});
    return true;
  }
  void close(HANDLE) override {}

 private:
  const std::wstring& name(HANDLE file) { return opened_[reinterpret_cast<uintptr_t>(file) - 1]; }
  std::vector<std::wstring> opened_;
};

}  // namespace

// Links are neither followed nor removed: a junction or symbolic link in the folder (the
// reparse attribute), and anything whose final path leaves the folder through a link in a
// folder above it, stays untouched.
TEST(UninstallElevated, RemovalFollowsNoLink) {
  const DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
  const DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  const DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
  FakeFileCalls calls;
  calls.entries = {
      {L"C:\\P", {kFolder, L"\\\\?\\C:\\P"}},
      {L"C:\\P\\a.txt", {kFile, L"\\\\?\\C:\\P\\a.txt"}},
      {L"C:\\P\\link.txt", {kFile | kLink, L"\\\\?\\C:\\P\\link.txt"}},
      {L"C:\\P\\junction", {kFolder | kLink, L"\\\\?\\C:\\P\\junction"}},
      {L"C:\\P\\redirected\\hosts", {kFile, L"\\\\?\\C:\\Windows\\System32\\drivers\\etc\\hosts"}},
      {L"C:\\P\\twin", {kFolder, L"\\\\?\\C:\\P"}},
      {L"C:\\P\\sub", {kFolder, L"\\\\?\\C:\\P\\sub"}},
      {L"C:\\P\\PX.txt", {kFile, L"\\\\?\\C:\\PX.txt"}},
  };
  GuardedRemoval removal(calls);
  EXPECT_EQ(removal.remove(L"C:\\P\\a.txt", L"C:\\P", false), Removal::kDone);
  EXPECT_EQ(removal.remove(L"C:\\P\\link.txt", L"C:\\P", false), Removal::kRefused);
  EXPECT_EQ(removal.remove(L"C:\\P\\junction", L"C:\\P", true), Removal::kRefused);
  EXPECT_EQ(removal.remove(L"C:\\P\\redirected\\hosts", L"C:\\P", false), Removal::kRefused);
  EXPECT_EQ(removal.remove(L"C:\\P\\twin", L"C:\\P", true), Removal::kRefused);
  EXPECT_EQ(removal.remove(L"C:\\P\\PX.txt", L"C:\\P", false), Removal::kRefused);
  EXPECT_EQ(removal.remove(L"C:\\P\\sub", L"C:\\P", false), Removal::kRefused);  // a folder, not a file
  EXPECT_EQ(removal.remove(L"C:\\P\\missing.txt", L"C:\\P", false), Removal::kAbsent);
  EXPECT_EQ(removal.rename(L"C:\\P\\redirected\\hosts", L"C:\\P", L"hosts~1.setaside"), Removal::kRefused);
  EXPECT_EQ(removal.rename(L"C:\\P\\a.txt", L"C:\\P", L"a.txt~1.setaside"), Removal::kDone);
  EXPECT_EQ(removal.remove(L"C:\\P\\sub", L"C:\\P", true), Removal::kDone);
  EXPECT_EQ(removal.remove(L"C:\\P", L"C:\\P", true), Removal::kDone);
  const std::vector<std::wstring> deleted = {L"C:\\P\\a.txt", L"C:\\P\\sub", L"C:\\P"};
  EXPECT_EQ(calls.deleted, deleted);
  ASSERT_EQ(calls.renamed.size(), 1u);
  EXPECT_EQ(calls.renamed[0].second, L"a.txt~1.setaside");

  // A root that is itself a link: nothing below it is touched.
  calls.entries[L"C:\\L"] = {kFolder | kLink, L"\\\\?\\C:\\L"};
  calls.entries[L"C:\\L\\f"] = {kFile, L"\\\\?\\C:\\L\\f"};
  GuardedRemoval linkedRoot(calls);
  EXPECT_EQ(linkedRoot.remove(L"C:\\L\\f", L"C:\\L", false), Removal::kRefused);
  EXPECT_EQ(calls.deleted.size(), 3u);
}

// The platform's calls on real files: deleted and renamed through the handle.
TEST(UninstallElevated, PlatformRemovalDeletesAndRenamesByHandle) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"guarded\\platform");
  makeDirectories(dir + L"\\sub");
  writeFile(dir + L"\\sub\\a.txt", "a");
  writeFile(dir + L"\\b.txt", "b");
  PlatformFileCalls platform;
  GuardedRemoval removal(platform);
  EXPECT_EQ(removal.remove((dir + L"\\sub\\a.txt").c_str(), dir.c_str(), false), Removal::kDone);
  EXPECT_FALSE(pathExists(dir + L"\\sub\\a.txt"));
  EXPECT_EQ(removal.rename((dir + L"\\b.txt").c_str(), dir.c_str(), L"b.txt~1.setaside"), Removal::kDone);
  EXPECT_FALSE(pathExists(dir + L"\\b.txt"));
  EXPECT_EQ(readFile(dir + L"\\b.txt~1.setaside"), "b");
  writeFile(dir + L"\\sub\\c.txt", "c");
  EXPECT_EQ(removal.remove((dir + L"\\sub").c_str(), dir.c_str(), true), Removal::kFailed);  // not empty
  DeleteFileW((dir + L"\\sub\\c.txt").c_str());
  EXPECT_EQ(removal.remove((dir + L"\\sub").c_str(), dir.c_str(), true), Removal::kDone);
  EXPECT_FALSE(pathExists(dir + L"\\sub"));
  EXPECT_EQ(removal.remove((dir + L"\\gone.txt").c_str(), dir.c_str(), false), Removal::kAbsent);
}
