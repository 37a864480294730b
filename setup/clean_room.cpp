#include "setup/clean_room.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include "foundation/handles.h"
#include "foundation/output_file.h"
#include "installer/temp_directory.h"

namespace {

constexpr int kAttempts = 16;

// "setup-" and 16 hex digits from the system's random source (RtlGenRandom).
bool randomName(wchar_t (&name)[24]) {
  unsigned char bytes[8];
  if (!RtlGenRandom(bytes, sizeof(bytes))) return false;
  static const wchar_t kHex[] = L"0123456789abcdef";
  boundedCopy(name, 24, L"setup-");
  for (int i = 0; i < 8; ++i) {
    name[6 + 2 * i] = kHex[bytes[i] >> 4];
    name[7 + 2 * i] = kHex[bytes[i] & 15];
  }
  name[22] = L'\0';
  return true;
}

// The parent folder of a clean room, with a trailing backslash.
bool parentFolder(bool elevated, wchar_t (&parent)[kPathUnits]) {
  if (!elevated) {
    const DWORD length = GetTempPathW(kPathUnits, parent);
    return length > 0 && length < kPathUnits;
  }
  wchar_t windows[kPathUnits];
  const UINT length = GetSystemWindowsDirectoryW(windows, kPathUnits);
  if (length == 0 || length >= kPathUnits) return false;
  // SystemTemp (Windows 11 and later updates) is readable by administrators only.
  if (!joinPath(parent, windows, L"SystemTemp")) return false;
  if (!fileExists(parent) && !joinPath(parent, windows, L"Temp")) return false;
  boundedConcat(parent, kPathUnits, L"\\");
  return true;
}

}  // namespace

bool CleanRoom::create(bool elevated) {
  remove();
  wchar_t parent[kPathUnits];
  if (!parentFolder(elevated, parent)) return false;

  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (elevated) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(CLEAN_ROOM_SDDL, SDDL_REVISION_1, &descriptor, nullptr))
      return false;
    attributes.lpSecurityDescriptor = descriptor;
  }
  LocalBlock descriptorBlock(descriptor);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    wchar_t name[24];
    wchar_t candidate[kPathUnits];
    if (!randomName(name) || !joinPath(candidate, parent, name)) return false;
    // The folder is made with its DACL in one step: there is no moment in which another
    // process could open it with the parent's inherited rights. An existing name fails.
    if (CreateDirectoryW(candidate, &attributes)) {
      boundedCopy(path_, kPathUnits, candidate);
      // Set once more, explicitly: Wine ignores the descriptor CreateDirectoryW is given and
      // keeps only what the folder's Unix mode can express of a DACL set later (the owner,
      // nobody else). The descriptor's own SE_DACL_PROTECTED bit keeps inheritance out.
      // Without its DACL the folder is no clean room.
      if (elevated && !SetFileSecurityW(candidate, DACL_SECURITY_INFORMATION, descriptor)) {
        remove();
        return false;
      }
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool CleanRoom::remove() {
  if (path_[0] == L'\0') return true;
  deleteTree(path_);
  if (fileExists(path_)) return false;
  path_[0] = L'\0';
  return true;
}
