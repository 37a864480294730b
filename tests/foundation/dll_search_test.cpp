// The DLL search restriction every program applies first.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <string>

#include "foundation/dll_search.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// A DLL planted in the current directory loads by name before the restriction and not
// after it, while a system DLL still does. The restriction stays for the rest of this test
// program, which loads nothing else by name.
TEST(RestrictDllSearch, PlantedDllInTheCurrentDirectoryIsNoLongerLoaded) {
  const std::wstring dir = freshFolder(L"foundation_tests", L"dll-search");
  ASSERT_TRUE(CopyFileW(binPath(L"setup-base.dll").c_str(), (dir + L"\\planted-probe.dll").c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));

  HMODULE before = LoadLibraryW(L"planted-probe.dll");
  EXPECT_NE(before, nullptr) << "the fixture does not show the fault: the planted DLL never loads";
  if (before != nullptr) FreeLibrary(before);

  EXPECT_TRUE(restrictDllSearch());
  HMODULE after = LoadLibraryW(L"planted-probe.dll");
  EXPECT_EQ(after, nullptr) << "the planted DLL still loads from the current directory";
  if (after != nullptr) FreeLibrary(after);
  HMODULE system = LoadLibraryW(L"version.dll");
  EXPECT_NE(system, nullptr);
  if (system != nullptr) FreeLibrary(system);
  SetCurrentDirectoryW(previous);
}


// An ACL of one allow (or deny) entry of mask for the well-known sid, in block (which must
// outlive its use).
PACL oneEntryAcl(std::string& block, WELL_KNOWN_SID_TYPE type, DWORD mask, bool allow = true, BYTE flags = 0) {
  block.assign(256, '\0');
  PACL acl = reinterpret_cast<PACL>(&block[0]);
  InitializeAcl(acl, static_cast<DWORD>(block.size()), ACL_REVISION);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(sid);
  if (!CreateWellKnownSid(type, nullptr, sid, &sidSize)) return nullptr;
  const BOOL added = allow ? AddAccessAllowedAceEx(acl, ACL_REVISION, flags, mask, sid)
                           : AddAccessDeniedAceEx(acl, ACL_REVISION, flags, mask, sid);
  return added ? acl : nullptr;
}

// Without SetDefaultDllDirectories an elevated copy loads libraries from its own folder:
// write access to it for anyone but administrators refuses the elevation.
TEST(GrantsOthersWrite, EntriesThatLetAStandardUserPlantAFile) {
  const struct {
    WELL_KNOWN_SID_TYPE sid;
    DWORD mask;
    bool allow;
    BYTE flags;
    bool grants;
  } cases[] = {
      {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, true, 0, false},
      {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, true, 0, false},
      {WinLocalSystemSid, GENERIC_ALL, true, 0, false},
      {WinBuiltinUsersSid, FILE_ADD_FILE, true, 0, true},
      {WinBuiltinUsersSid, FILE_APPEND_DATA, true, 0, true},
      {WinAuthenticatedUserSid, GENERIC_WRITE, true, 0, true},
      {WinWorldSid, GENERIC_ALL, true, 0, true},
      {WinWorldSid, WRITE_DAC, true, 0, true},
      {WinBuiltinUsersSid, FILE_ADD_FILE, true, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, false},
      {WinBuiltinUsersSid, FILE_ADD_FILE, false, 0, false},
  };
  for (const auto& c : cases) {
    std::string block;
    PACL acl = oneEntryAcl(block, c.sid, c.mask, c.allow, c.flags);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(grantsOthersWrite(acl), c.grants) << c.sid << " " << std::hex << c.mask;
  }
  std::string empty(64, '\0');
  InitializeAcl(reinterpret_cast<PACL>(&empty[0]), 64, ACL_REVISION);
  EXPECT_FALSE(grantsOthersWrite(reinterpret_cast<PACL>(&empty[0])));
  EXPECT_TRUE(grantsOthersWrite(nullptr));
}

// The folder's DACL is read only where the search is not restricted; one that cannot be read
// refuses. (Wine keeps no DACL a test sets on a folder, so the table above is the decision.)
TEST(MayElevateFrom, AFolderWhoseDaclCannotBeReadRefusesWithoutTheRestriction) {
  const std::wstring program = freshFolder(L"foundation_tests", L"elevate-from") + L"\\setup.exe";
  EXPECT_TRUE(mayElevateFrom(true, program.c_str()));
  EXPECT_TRUE(mayElevateFrom(true, L"C:\\no-such-folder-5eed\\setup.exe"));
  EXPECT_FALSE(mayElevateFrom(false, L"C:\\no-such-folder-5eed\\setup.exe"));
  EXPECT_FALSE(mayElevateFrom(false, std::wstring(400, L'a').c_str()));
  EXPECT_TRUE(mayElevate(program.c_str())) << "Wine has SetDefaultDllDirectories";
}

}  // namespace
