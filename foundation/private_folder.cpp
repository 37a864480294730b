#include "foundation/private_folder.h"

#include <windows.h>
#include <shellapi.h>
// RtlGenRandom is advapi32's SystemFunction036.
#include <ntsecapi.h>
#include <sddl.h>

#include "foundation/handles.h"
#include "foundation/output_file.h"

namespace {

// Draws a new name, prefix and 16 hex digits, into name.
bool randomName(const wchar_t* prefix, wchar_t (&name)[kPathUnits]) {
  unsigned char bytes[8];
  if (!RtlGenRandom(bytes, sizeof(bytes))) return false;
  static const wchar_t kHex[] = L"0123456789abcdef";
  wchar_t digits[17];
  for (int i = 0; i < 8; ++i) {
    digits[2 * i] = kHex[bytes[i] >> 4];
    digits[2 * i + 1] = kHex[bytes[i] & 15];
  }
  digits[16] = L'\0';
  boundedCopy(name, kPathUnits, prefix);
  boundedConcat(name, kPathUnits, digits);
  return true;
}

// Calls visit(path, isFolder) for each entry of folder but "." and "..". A link to a folder
// counts as no folder: it is removed as itself, never followed.
template <typename Visit>
void visitEntries(const wchar_t* folder, Visit visit) {
  wchar_t pattern[kPathUnits];
  if (!joinPath(pattern, folder, L"*")) return;
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(pattern, &found));
  if (!find.valid()) return;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    wchar_t path[kPathUnits];
    if (!joinPath(path, folder, name)) continue;
    visit(static_cast<const wchar_t*>(path), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                                 (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
  } while (FindNextFileW(find.get(), &found));
}

// Registers what lies below folder, deepest first (see removeAtRestart).
void registerContent(const wchar_t* folder, int depth) {
  if (depth > 8) return;
  visitEntries(folder, [depth](const wchar_t* path, bool isFolder) {
    if (isFolder) registerContent(path, depth + 1);
    MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  });
}

// Creates a new randomly named folder in base with security (null: inherited). Answers a
// result code; out is empty unless kPrivateFolderOk.
int createIn(const wchar_t* base, const wchar_t* prefix, SECURITY_ATTRIBUTES* security,
             wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  if (base[0] == L'\0') return kPrivateFolderNoBase;
  // A handful of draws: 64 random bits collide only when something else plants names.
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t name[kPathUnits];
    if (!randomName(prefix, name)) return kPrivateFolderNotCreated;
    if (!joinPath(out, base, name)) return kPrivateFolderNoBase;
    // The descriptor applies from the folder's creation on: there is no moment in which
    // another process could add or replace a file.
    if (CreateDirectoryW(out, security)) {
      removeAtRestart(out);
      if (security == nullptr) return kPrivateFolderOk;
      // Set once more, explicitly: Wine ignores the descriptor CreateDirectoryW is given and
      // keeps only what the folder's Unix mode can express of a DACL set later. A folder
      // without its DACL is no private folder.
      if (SetFileSecurityW(out, DACL_SECURITY_INFORMATION, security->lpSecurityDescriptor)) return kPrivateFolderOk;
      RemoveDirectoryW(out);
      break;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  out[0] = L'\0';
  return kPrivateFolderNotCreated;
}

int createElevated(const wchar_t* prefix, wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  wchar_t windows[kPathUnits];
  // The system's own folder; GetWindowsDirectoryW names a per-user one on terminal servers.
  UINT units = GetSystemWindowsDirectoryW(windows, kPathUnits);
  if (units == 0 || units >= kPathUnits) return kPrivateFolderNoBase;

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderDacl, SDDL_REVISION_1, &descriptor, nullptr))
    return kPrivateFolderNotCreated;
  LocalBlock descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};

  wchar_t base[kPathUnits];
  int result = kPrivateFolderNoBase;
  // SystemTemp (newer systems) is writable by SYSTEM and Administrators only to begin with.
  if (joinPath(base, windows, L"SystemTemp") && directoryExists(base)) {
    result = createIn(base, prefix, &security, out);
    if (result == kPrivateFolderOk) return result;
  }
  if (!joinPath(base, windows, L"Temp")) return kPrivateFolderNoBase;
  return createIn(base, prefix, &security, out);
}

}  // namespace

int createPrivateFolder(bool elevated, wchar_t (&out)[kPathUnits], const wchar_t* prefix) {
  if (prefix == nullptr) prefix = L"";
  if (elevated) return createElevated(prefix, out);
  wchar_t temp[kPathUnits];
  DWORD units = GetTempPathW(kPathUnits, temp);
  if (units == 0 || units >= kPathUnits) temp[0] = L'\0';
  return createIn(temp, prefix, nullptr, out);
}

bool isProcessElevated() {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD length = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &length)) return false;
  return elevation.TokenIsElevated != 0;
}

bool removeAtRestart(const wchar_t* path) {
  const DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    registerContent(path, 1);
  return MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

void deleteTree(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A folder of plain files (the clean room, an install's temporary folder) needs no shell,
  // whose DLLs, and user32 with them, would cost the process tens of milliseconds: its files
  // go one by one and the emptied folder after them. What is left (a subfolder, a file that
  // DeleteFileW cannot remove) goes to the shell's recursive delete.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    visitEntries(path, [](const wchar_t* entry, bool isFolder) {
      if (!isFolder) DeleteFileW(entry);
    });
    if (RemoveDirectoryW(path)) return;
  }

  // SHFileOperationW takes a list of names, each terminated, the list ended by a second zero.
  wchar_t from[kPathUnits + 1];
  boundedCopy(from, kPathUnits, path);
  from[stringLength(from) + 1] = L'\0';

  SHFILEOPSTRUCTW operation;
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.pTo = nullptr;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = nullptr;
  SHFileOperationW(&operation);
}
