// Private folders: where they are made, that each is new, and who may write into the ones
// made for an elevated process; deleting a folder with what it holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "foundation/handles.h"
#include "foundation/private_folder.h"
#include "test_support.h"

using namespace testsupport;

namespace {

std::wstring parentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
std::wstring nameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

std::wstring withoutTrailingSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring systemFolder(const wchar_t* name) {
  wchar_t windows[MAX_PATH];
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  return withoutTrailingSeparator(windows) + L"\\" + name;
}

bool isHexName(const std::wstring& name) {
  if (name.size() != 16) return false;
  for (wchar_t c : name) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// Whether token may have access under descriptor, by the platform's own AccessCheck.
bool tokenMay(HANDLE token, PSECURITY_DESCRIPTOR descriptor, DWORD access) {
  HANDLE impersonation = nullptr;
  if (!DuplicateToken(token, SecurityImpersonation, &impersonation)) return false;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  MapGenericMask(&access, &mapping);
  char privileges[256] = {};
  DWORD privilegesLength = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  BOOL checked = AccessCheck(descriptor, impersonation, access, &mapping,
                             reinterpret_cast<PPRIVILEGE_SET>(privileges), &privilegesLength, &granted, &status);
  CloseHandle(impersonation);
  return checked && status;
}

// This process's token with Administrators made deny-only: what the same user holds when
// not elevated.
HANDLE tokenWithoutAdministrators() {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process)) return nullptr;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(sid);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize);
  SID_AND_ATTRIBUTES disable = {sid, 0};
  HANDLE restricted = nullptr;
  if (!CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted)) restricted = nullptr;
  CloseHandle(process);
  return restricted;
}

TEST(PrivateFolder, NotElevatedIsANewRandomFolderInTheUserTemporaryFolder) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t first[kPathUnits] = L"stale";
  wchar_t second[kPathUnits] = L"stale";
  ASSERT_EQ(createPrivateFolder(false, first), kPrivateFolderOk);
  ASSERT_EQ(createPrivateFolder(false, second), kPrivateFolderOk);
  for (const std::wstring& folder : {std::wstring(first), std::wstring(second)}) {
    EXPECT_EQ(_wcsicmp(parentOf(folder).c_str(), withoutTrailingSeparator(temp).c_str()), 0) << folder;
    EXPECT_TRUE(isHexName(nameOf(folder))) << folder;
    EXPECT_TRUE(folderNames(folder).empty());
  }
  EXPECT_NE(std::wstring(first), std::wstring(second));
  writeFile(std::wstring(first) + L"\\probe.txt", "x");
  EXPECT_EQ(readFile(std::wstring(first) + L"\\probe.txt"), "x");
  removeTree(first);
  removeTree(second);
}

// The folder for an elevated process, once in %SystemRoot%\Temp and once in a SystemTemp
// folder that the test provides where the system has none.
TEST(PrivateFolder, ElevatedIsANewRandomFolderInTheSystemTemporaryFolder) {
  const std::wstring systemTemp = systemFolder(L"SystemTemp");
  const bool madeSystemTemp = !pathExists(systemTemp);
  struct Case {
    bool withSystemTemp;
    std::wstring expectedParent;
  };
  const Case cases[] = {{false, systemFolder(L"Temp")}, {true, systemTemp}};
  for (const Case& c : cases) {
    if (!madeSystemTemp && !c.withSystemTemp) continue;  // the system has one: the Temp case cannot be shown
    if (c.withSystemTemp && madeSystemTemp) {
      ASSERT_TRUE(CreateDirectoryW(systemTemp.c_str(), nullptr));
    }
    wchar_t first[kPathUnits] = L"stale";
    wchar_t second[kPathUnits] = L"stale";
    // Held as a run holds them, so that no other run's sweep takes them meanwhile.
    FileHandle firstLock;
    FileHandle secondLock;
    ASSERT_EQ(createPrivateFolder(true, first, nullptr, &firstLock), kPrivateFolderOk);
    ASSERT_EQ(createPrivateFolder(true, second, nullptr, &secondLock), kPrivateFolderOk);
    EXPECT_TRUE(pathExists(first));
    for (const std::wstring& path : {std::wstring(first), std::wstring(second)}) {
      EXPECT_EQ(_wcsicmp(parentOf(path).c_str(), c.expectedParent.c_str()), 0) << path;
      EXPECT_TRUE(isHexName(nameOf(path))) << path;
      EXPECT_TRUE(folderNames(path).empty());
    }
    EXPECT_NE(std::wstring(first), std::wstring(second));
    firstLock.reset();
    secondLock.reset();
    removeTree(first);
    removeTree(second);
    if (c.withSystemTemp && madeSystemTemp) RemoveDirectoryW(systemTemp.c_str());
  }
}

// Wine keeps only Unix mode bits for files, so the folder's own DACL cannot be read back
// here; the descriptor it is created with is checked instead, owned by Administrators (the
// owner an elevated token gives what it creates), with Administrators on and off. Wine's
// AccessCheck knows no OWNER RIGHTS, so the user-as-owner case cannot be shown here.
TEST(PrivateFolder, ElevatedDaclLetsOnlySystemAndAdministratorsWrite) {
  const std::wstring sddl = std::wstring(L"O:BAG:BA") + kPrivateFolderDacl;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the DACL would inherit from its parent";

  HANDLE limited = tokenWithoutAdministrators();
  ASSERT_NE(limited, nullptr);
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own));
  struct Case {
    DWORD access;
    bool elevatedMay;
    bool limitedMay;
  };
  const Case cases[] = {
      {GENERIC_READ | GENERIC_WRITE, true, false},
      {FILE_ADD_FILE, true, false},  // plant a file
      {DELETE, true, false},         // take a file away (inherited by files below)
      {WRITE_DAC, true, false},
      {WRITE_OWNER, true, false},
      {GENERIC_READ, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenMay(own, descriptor, c.access), c.elevatedMay) << std::hex << c.access;
    EXPECT_EQ(tokenMay(limited, descriptor, c.access), c.limitedMay) << std::hex << c.access;
  }
  CloseHandle(own);
  CloseHandle(limited);
  LocalFree(descriptor);
}

// The plain files go one by one, the rest with the shell: whatever a tree holds, it is gone
// afterwards, and a folder beside it stays.
TEST(DeleteTree, RemovesTheFolderWithEverythingInIt) {
  wchar_t base[kPathUnits];
  ASSERT_EQ(createPrivateFolder(false, base), kPrivateFolderOk);
  const std::wstring root = base;
  struct Case {
    const char* label;
    std::vector<std::wstring> folders;  // below the tree, parents first
    std::vector<std::wstring> files;
    bool readOnlyFile;
  };
  const Case cases[] = {
      {"empty", {}, {}, false},
      {"flat", {}, {L"installer.exe", L"install.properties", L"uninstall.exe"}, false},
      {"nested", {L"sub", L"sub\\deeper"}, {L"top.txt", L"sub\\a.txt", L"sub\\deeper\\b.txt"}, false},
      {"read-only file", {}, {L"locked.txt", L"plain.txt"}, true},
  };
  writeFile(root + L"\\beside.txt", "stays");
  for (const Case& c : cases) {
    const std::wstring tree = root + L"\\tree";
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr)) << c.label;
    for (const std::wstring& folder : c.folders) ASSERT_TRUE(CreateDirectoryW((tree + L"\\" + folder).c_str(), nullptr));
    for (const std::wstring& file : c.files) writeFile(tree + L"\\" + file, "content");
    if (c.readOnlyFile) SetFileAttributesW((tree + L"\\" + c.files[0]).c_str(), FILE_ATTRIBUTE_READONLY);
    deleteTree(tree.c_str());
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES) << c.label;
  }
  deleteTree((root + L"\\missing").c_str());  // nothing there: nothing happens
  EXPECT_NE(GetFileAttributesW((root + L"\\beside.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  deleteTree(base);
  EXPECT_EQ(GetFileAttributesW(base), INVALID_FILE_ATTRIBUTES);
}

// A REG_MULTI_SZ of PendingFileRenameOperations from pairs (source, destination; "" deletes).
std::wstring pendingValue(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
  std::wstring value;
  for (const auto& pair : pairs) {
    value += pair.first;
    value.push_back(L'\0');
    value += pair.second;
    value.push_back(L'\0');
  }
  value.push_back(L'\0');
  return value;
}

// Withdrawing one folder's entries: every deletion of the folder or of a path below it goes,
// in any case; other programs' deletions (a folder whose name merely begins the same way
// among them), renames whose source lies below the folder, and the order of what is left
// stay exactly as they were.
TEST(RestartRemoval, WithdrawingTakesOnlyTheFolderAndWhatLiesBelowIt) {
  const std::wstring room = L"C:\\windows\\SystemTemp\\setup-0123456789abcdef";
  struct Case {
    const char* label;
    std::vector<std::pair<std::wstring, std::wstring>> before;
    std::vector<std::pair<std::wstring, std::wstring>> after;
    uint32_t withdrawn;
  };
  const std::pair<std::wstring, std::wstring> other = {L"\\??\\C:\\Other\\old.dll", L""};
  const std::pair<std::wstring, std::wstring> rename = {L"\\??\\C:\\Other\\new.dll", L"!\\??\\C:\\Other\\cur.dll"};
  const std::pair<std::wstring, std::wstring> neighbour = {L"\\??\\" + room + L"0\\x.exe", L""};
  const std::pair<std::wstring, std::wstring> ownRename = {L"\\??\\" + room + L"\\a.txt", L"\\??\\C:\\kept.txt"};
  const Case cases[] = {
      {"only others", {other, rename}, {other, rename}, 0},
      {"ours among others",
       {other, {L"\\??\\" + room + L"\\installer.exe", L""}, rename, {L"\\??\\" + room + L"\\sub\\deep.dll", L""},
        {L"\\??\\" + room, L""}, neighbour},
       {other, rename, neighbour},
       3},
      {"other case, no prefix", {{L"\\??\\C:\\WINDOWS\\systemtemp\\SETUP-0123456789ABCDEF\\x", L""}, {room, L""}}, {}, 2},
      {"a rename out of the folder stays", {ownRename, {L"\\??\\" + room, L""}}, {ownRename}, 1},
  };
  for (const Case& c : cases) {
    const std::wstring value = pendingValue(c.before);
    std::vector<wchar_t> out(value.size() + 2, L'#');
    size_t outUnits = 99;
    EXPECT_EQ(withoutRestartEntries(value.data(), value.size(), room.c_str(), out.data(), out.size(), outUnits),
              c.withdrawn)
        << c.label;
    const std::wstring expected = c.after.empty() ? std::wstring() : pendingValue(c.after);
    EXPECT_EQ(std::wstring(out.data(), outUnits), expected) << c.label;
  }
  // A value cut short (no final terminators) is read to its end all the same.
  const std::wstring cut = L"\\??\\" + room + L"\\a";
  std::vector<wchar_t> out(cut.size() + 4);
  size_t outUnits = 99;
  EXPECT_EQ(withoutRestartEntries(cut.data(), cut.size(), room.c_str(), out.data(), out.size(), outUnits), 1u);
  EXPECT_EQ(outUnits, 0u);
}

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

std::wstring readPending() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"";
  DWORD type = 0, bytes = 0;
  std::wstring value;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
    value.resize(bytes / sizeof(wchar_t));
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &bytes);
    value.resize(bytes / sizeof(wchar_t));
  }
  RegCloseKey(key);
  return value;
}

bool pendingNames(const std::wstring& value, const std::wstring& path) {
  std::wstring lowerValue = value, lowerPath = path;
  for (auto& c : lowerValue) c = towlower(c);
  for (auto& c : lowerPath) c = towlower(c);
  return lowerValue.find(lowerPath) != std::wstring::npos;
}

// The real value: a folder in SystemTemp is registered with its content, a folder in
// %SystemRoot%\Temp (where any user can make a name) is not; withdrawing the SystemTemp
// folder leaves another program's entry, registered before and after it, in place.
TEST(RestartRemoval, RegistersOnlyInSystemTempAndWithdrawsOnlyItsOwn) {
  if (!isProcessElevated()) GTEST_SKIP() << "registering needs administrator rights";
  const std::wstring systemTemp = systemFolder(L"SystemTemp");
  const bool madeSystemTemp = !pathExists(systemTemp);
  if (madeSystemTemp) ASSERT_TRUE(CreateDirectoryW(systemTemp.c_str(), nullptr));
  const std::wstring otherBefore = scratchPath(L"foundation_tests", L"restart-other-before.txt");
  const std::wstring otherAfter = scratchPath(L"foundation_tests", L"restart-other-after.txt");
  writeFile(otherBefore, "another program's");
  writeFile(otherAfter, "another program's");
  ASSERT_TRUE(MoveFileExW(otherBefore.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

  wchar_t inSystemTemp[kPathUnits];
  FileHandle systemTempLock;
  ASSERT_EQ(createPrivateFolder(true, inSystemTemp, L"setup-", &systemTempLock), kPrivateFolderOk);
  writeFile(std::wstring(inSystemTemp) + L"\\installer.exe", "x");
  EXPECT_TRUE(removeAtRestart(inSystemTemp));
  ASSERT_TRUE(MoveFileExW(otherAfter.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  std::wstring pending = readPending();
  EXPECT_TRUE(pendingNames(pending, std::wstring(inSystemTemp) + L"\\installer.exe"));

  const std::wstring temp = systemFolder(L"Temp") + L"\\setup-00000000000000aa";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  EXPECT_FALSE(removeAtRestart(temp.c_str()));
  EXPECT_FALSE(pendingNames(readPending(), temp));
  RemoveDirectoryW(temp.c_str());

  EXPECT_TRUE(withdrawRestartRemoval(inSystemTemp));
  pending = readPending();
  EXPECT_FALSE(pendingNames(pending, inSystemTemp));
  EXPECT_TRUE(pendingNames(pending, otherBefore)) << utf8(pending);
  EXPECT_TRUE(pendingNames(pending, otherAfter)) << utf8(pending);
  EXPECT_LT(pending.find(nameOf(otherBefore)), pending.find(nameOf(otherAfter)));

  // Clean up: the other program's entries go the same way, and the value with them.
  withdrawRestartRemoval(otherBefore.c_str());
  withdrawRestartRemoval(otherAfter.c_str());
  EXPECT_FALSE(pendingNames(readPending(), otherBefore));
  systemTempLock.reset();
  removeTree(inSystemTemp);
  removeTree(otherBefore);
  removeTree(otherAfter);
  if (madeSystemTemp) RemoveDirectoryW(systemTemp.c_str());
}

// The sweep of killed runs' folders in %SystemRoot%\Temp: an unheld folder of each of the
// three name forms goes with its nested content (a link in it removed as the link, the
// folder it points to kept); a held one (a live run's), folders of other names, a file of
// such a name, and a link of such a name stay.
TEST(PrivateFolder, TheSweepRemovesOnlyUnheldFoldersOfThisSystemsNames) {
  if (!isProcessElevated()) GTEST_SKIP() << "the system's temporary folders are swept by elevated runs";
  const std::wstring temp = systemFolder(L"Temp");
  // A live run's folder, held.
  wchar_t live[kPathUnits];
  FileHandle liveLock;
  ASSERT_EQ(createPrivateFolder(true, live, L"setup-", &liveLock), kPrivateFolderOk);
  writeFile(std::wstring(live) + L"\\installer.exe", "live");
  const std::wstring outside = freshFolder(L"foundation_tests", L"sweep-outside");
  writeFile(outside + L"\\precious.txt", "not ours");
  const std::wstring stale[] = {temp + L"\\setup-5eed00000000a001", temp + L"\\uninstall-5eed00000000a002",
                                temp + L"\\5eed00000000a003"};
  for (const std::wstring& folder : stale) {
    makeDirectories(folder + L"\\sub\\deeper");
    writeFile(folder + L"\\installer.exe", "x");
    writeFile(folder + L"\\sub\\deeper\\plugin.dll", "x");
    SetFileAttributesW((folder + L"\\installer.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  }
  const bool linked = CreateSymbolicLinkW((stale[0] + L"\\sub\\link").c_str(), outside.c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY) != FALSE;
  const std::wstring kept[] = {temp + L"\\setup-5eed00000000a00", temp + L"\\Setup-5EED00000000A004",
                               temp + L"\\other-5eed00000000a005", temp + L"\\5eed00000000a00g"};
  for (const std::wstring& folder : kept) {
    makeDirectories(folder);
    writeFile(folder + L"\\keep.txt", "x");
  }
  const std::wstring fileNamedLikeOurs = temp + L"\\setup-5eed00000000a006";
  writeFile(fileNamedLikeOurs, "a file");

  EXPECT_GE(sweepStalePrivateFolders(true), 3u);
  for (const std::wstring& folder : stale) EXPECT_FALSE(pathExists(folder)) << utf8(folder);
  if (linked) EXPECT_EQ(readFile(outside + L"\\precious.txt"), "not ours");
  for (const std::wstring& folder : kept) EXPECT_TRUE(pathExists(folder + L"\\keep.txt")) << utf8(folder);
  EXPECT_TRUE(pathExists(fileNamedLikeOurs));
  EXPECT_TRUE(pathExists(std::wstring(live) + L"\\installer.exe")) << utf8(live) << pathExists(live);

  // Released, the live run's folder is a killed run's to the next sweep.
  liveLock.reset();
  sweepStalePrivateFolders(true);
  EXPECT_FALSE(pathExists(live));
  for (const std::wstring& folder : kept) removeTree(folder);
  DeleteFileW(fileNamedLikeOurs.c_str());
  removeTree(outside);
}

// Registrations that runs of earlier versions left for folders long gone are withdrawn by the
// sweep; those of another program (even in the same folder), and those of a folder of ours
// that a live run holds, stay.
TEST(RestartRemoval, TheSweepWithdrawsEarlierVersionsEntriesForFoldersThatAreGone) {
  if (!isProcessElevated()) GTEST_SKIP() << "registering needs administrator rights";
  const std::wstring temp = systemFolder(L"Temp");
  const std::wstring gone = temp + L"\\0dd0000000000b01";
  const std::wstring goneRoom = temp + L"\\setup-0dd0000000000b02";
  const std::wstring others = temp + L"\\another-program";
  for (const std::wstring& path : {gone + L"\\plugin.dll", gone, goneRoom + L"\\installer.exe", goneRoom,
                                   others + L"\\0dd0000000000b03"})
    ASSERT_TRUE(MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << utf8(path);
  // A live run's folder of ours, registered: it exists, so it keeps its registration.
  const std::wstring systemTemp = systemFolder(L"SystemTemp");
  const bool madeSystemTemp = !pathExists(systemTemp);
  if (madeSystemTemp) ASSERT_TRUE(CreateDirectoryW(systemTemp.c_str(), nullptr));
  wchar_t live[kPathUnits];
  FileHandle liveLock;
  ASSERT_EQ(createPrivateFolder(true, live, nullptr, &liveLock), kPrivateFolderOk);
  ASSERT_TRUE(removeAtRestart(live));

  sweepStalePrivateFolders(true);
  const std::wstring pending = readPending();
  EXPECT_FALSE(pendingNames(pending, gone)) << utf8(pending);
  EXPECT_FALSE(pendingNames(pending, goneRoom)) << utf8(pending);
  EXPECT_TRUE(pendingNames(pending, others + L"\\0dd0000000000b03")) << utf8(pending);
  EXPECT_TRUE(pendingNames(pending, live)) << utf8(pending);

  withdrawRestartRemoval(others.c_str());
  withdrawRestartRemoval(live);
  liveLock.reset();
  removeTree(live);
  if (madeSystemTemp) RemoveDirectoryW(systemTemp.c_str());
  EXPECT_FALSE(pendingNames(readPending(), others));
}

}  // namespace
