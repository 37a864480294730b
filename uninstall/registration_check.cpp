#include "uninstall/registration_check.h"

#include <aclapi.h>

#include "foundation/handles.h"
#include "foundation/path.h"
#include "uninstall/uninstall_record.h"

namespace {

// A string value of key (REG_SZ or REG_EXPAND_SZ, unexpanded) into value (kPathUnits);
// empty when absent, of another type or too long.
void readString(HKEY key, const wchar_t* name, wchar_t* value) {
  value[0] = L'\0';
  DWORD type = 0;
  DWORD bytes = (kPathUnits - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    value[0] = L'\0';
    return;
  }
  // The stored text need not carry its terminator.
  value[bytes / sizeof(wchar_t)] = L'\0';
}

}  // namespace

bool namesFolder(const wchar_t* location, const wchar_t* folder) {
  if (location == nullptr || location[0] == L'\0') return false;
  return samePath(location, folder);
}

bool uninstallProgram(const wchar_t* command, wchar_t* program) {
  program[0] = L'\0';
  if (command == nullptr) return false;
  while (*command == L' ') ++command;
  const wchar_t stop = *command == L'"' ? L'"' : L' ';
  if (*command == L'"') ++command;
  size_t length = 0;
  while (command[length] != L'\0' && command[length] != stop) ++length;
  if (length == 0 || length >= kPathUnits) return false;
  for (size_t i = 0; i < length; ++i) program[i] = command[i];
  program[length] = L'\0';
  return true;
}

Registration checkRegistration(const SortedStringList& keys, const wchar_t* folder, wchar_t* uninstaller,
                               bool* perUser) {
  uninstaller[0] = L'\0';
  *perUser = false;
  bool own = false;
  bool elsewhere = false;
  for (uint32_t i = 0; i < keys.count(); ++i) {
    HKEY root = nullptr;
    const wchar_t* subKey = splitRegistryKey(keys.at(i), &root);
    if (root == nullptr || subKey[0] == L'\0') continue;
    RegistryKey key;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) continue;
    wchar_t location[kPathUnits];
    readString(key.get(), L"InstallLocation", location);
    wchar_t command[kPathUnits];
    readString(key.get(), L"UninstallString", command);
    wchar_t program[kPathUnits];
    const bool hasProgram = uninstallProgram(command, program);
    if (location[0] == L'\0' && hasProgram) {
      boundedCopy(location, kPathUnits, program);
      // The program's folder: everything before its last separator.
      size_t end = stringLength(location);
      while (end > 0 && !isPathSeparator(location[end - 1])) --end;
      location[end > 0 ? end - 1 : 0] = L'\0';
    }
    if (location[0] != L'\0' && !namesFolder(location, folder)) {
      elsewhere = true;
      continue;
    }
    own = true;
    if (root == HKEY_CURRENT_USER) *perUser = true;
    if (hasProgram && liesBelow(program, folder)) boundedCopy(uninstaller, kPathUnits, program);
  }
  if (elsewhere) {
    uninstaller[0] = L'\0';
    *perUser = false;
    return Registration::kElsewhere;
  }
  return own ? Registration::kOwn : Registration::kNone;
}

bool isTrustedOwner(PSID owner, PSID user, bool allowUser) {
  if (owner == nullptr || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) return true;
  return allowUser && user != nullptr && IsValidSid(user) && EqualSid(owner, user);
}

bool folderHasTrustedOwner(const wchar_t* folder, bool allowUser) {
  FileHandle handle(CreateFileW(folder, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  LocalBlock descriptorBlock(descriptor);
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  // TOKEN_USER and its SID, which follows it in the same buffer.
  DWORD userBuffer[(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
  DWORD needed = 0;
  PSID user = nullptr;
  if (GetTokenInformation(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &needed))
    user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  return isTrustedOwner(owner, user, allowUser);
}
