// Private folders: where they are made, that each is new, and who may write into the ones
// made for an elevated process; deleting a folder with what it holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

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
    ASSERT_EQ(createPrivateFolder(true, first), kPrivateFolderOk);
    ASSERT_EQ(createPrivateFolder(true, second), kPrivateFolderOk);
    for (const std::wstring& path : {std::wstring(first), std::wstring(second)}) {
      EXPECT_EQ(_wcsicmp(parentOf(path).c_str(), c.expectedParent.c_str()), 0) << path;
      EXPECT_TRUE(isHexName(nameOf(path))) << path;
      EXPECT_TRUE(folderNames(path).empty());
    }
    EXPECT_NE(std::wstring(first), std::wstring(second));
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

}  // namespace
