#include "foundation/dll_search.h"

#include <windows.h>
#include <aclapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"

namespace {

// kernel32 is mapped into every process; GetModuleHandleW takes no reference.
FARPROC setDefaultDllDirectories() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel == nullptr ? nullptr : GetProcAddress(kernel, "SetDefaultDllDirectories");
}

}  // namespace

bool restrictDllSearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
  SetDefaultDllDirectoriesFunction setDefault =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(setDefaultDllDirectories()));
  // LOAD_LIBRARY_SEARCH_SYSTEM32; spelled out because the headers define it only for
  // Windows 8 targets.
  const DWORD kSearchSystem32 = 0x00000800;
  if (setDefault != nullptr && setDefault(kSearchSystem32) != FALSE) return true;
  SetDllDirectoryW(L"");
  return false;
}

bool systemDirectory(wchar_t* folder, unsigned units) {
  const UINT length = GetSystemDirectoryW(folder, units);
  if (length == 0 || length >= units) {
    if (units > 0) folder[0] = L'\0';
    return false;
  }
  return true;
}

bool enterSystemFolder() {
  wchar_t folder[MAX_PATH];
  return systemDirectory(folder, MAX_PATH) && SetCurrentDirectoryW(folder) != FALSE;
}

bool grantsOthersWrite(const ACL* dacl) {
  if (dacl == nullptr) return true;
  // Everyone (S-1-1-0), Authenticated Users (S-1-5-11), Users (S-1-5-32-545).
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  SID everyone = {SID_REVISION, 1, world, {SECURITY_WORLD_RID}};
  SID authenticated = {SID_REVISION, 1, nt, {SECURITY_AUTHENTICATED_USER_RID}};
  struct {
    SID sid;
    DWORD alias;
  } users = {{SID_REVISION, 2, nt, {SECURITY_BUILTIN_DOMAIN_RID}}, DOMAIN_ALIAS_RID_USERS};
  const PSID others[3] = {&everyone, &authenticated, &users};
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) return true;
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    DWORD mask = ace->Mask;
    MapGenericMask(&mask, &mapping);
    if ((mask & (FILE_ADD_FILE | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER)) == 0) continue;
    for (PSID other : others) {
      if (EqualSid(const_cast<DWORD*>(&ace->SidStart), other)) return true;
    }
  }
  return false;
}

bool mayElevateFrom(bool restricted, const wchar_t* program) {
  if (restricted) return true;
  wchar_t folder[MAX_PATH];
  if (boundedCopy(folder, MAX_PATH, program) != kBoundedOk) return false;
  wchar_t* cut = folder;
  for (wchar_t* unit = folder; *unit != L'\0'; ++unit) {
    if (*unit == L'\\' || *unit == L'/') cut = unit;
  }
  *cut = L'\0';
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  const LocalBlock owned(descriptor);
  return !grantsOthersWrite(dacl);
}

bool mayElevate(const wchar_t* program) { return mayElevateFrom(setDefaultDllDirectories() != nullptr, program); }
