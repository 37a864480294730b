#include "setup/shared_folders.h"

#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/path.h"
#include "setup/setup_strings.h"

namespace {

// Environment variables that name shared roots.
const wchar_t* const kRootVariables[] = {
    L"ProgramFiles",      L"ProgramFiles(x86)",       L"ProgramW6432",       L"CommonProgramFiles",
    L"CommonProgramFiles(x86)", L"CommonProgramW6432", L"ProgramData",       L"ALLUSERSPROFILE",
    L"USERPROFILE",       L"PUBLIC",                  L"APPDATA",            L"LOCALAPPDATA",
    L"TEMP",              L"TMP",
};

// Shell folders of the user (HKCU) and of all users (HKLM), as "User Shell Folders" names
// them: the desktop, documents, downloads, the application data folders, the media folders.
const wchar_t* const kUserShellFolders[] = {
    L"Desktop", L"Personal", L"{374DE290-123F-4565-9164-39C4925E467B}", L"AppData", L"Local AppData",
    L"My Music", L"My Pictures", L"My Video", L"Favorites",
};
const wchar_t* const kCommonShellFolders[] = {L"Common Desktop", L"Common Documents", L"Common AppData"};
// The profile's own folders where the registry names none.
const wchar_t* const kProfileFolders[] = {L"Desktop", L"Documents", L"Downloads"};

// Whether dir or its long form equals folder (a folder that is empty or unknown equals none).
bool isFolder(const wchar_t* dir, const wchar_t* longDir, const wchar_t* folder) {
  if (folder[0] == L'\0') return false;
  return samePath(dir, folder) || (longDir[0] != L'\0' && samePath(longDir, folder));
}

}  // namespace

DirRefusal sharedFolderReason(const wchar_t* dir) {
  wchar_t longDir[kPathUnits];
  const DWORD longLength = GetLongPathNameW(dir, longDir, kPathUnits);
  if (longLength == 0 || longLength >= kPathUnits) longDir[0] = L'\0';

  wchar_t folder[kPathUnits];
  // The Windows folder: the system's (shared on a terminal server) and the one this session
  // sees, and everything below them.
  for (int which = 0; which < 2; ++which) {
    const UINT length = which == 0 ? GetSystemWindowsDirectoryW(folder, kPathUnits) : GetWindowsDirectoryW(folder, kPathUnits);
    if (length == 0 || length >= kPathUnits) continue;
    if (isFolder(dir, longDir, folder) || liesBelow(dir, folder) || (longDir[0] != L'\0' && liesBelow(longDir, folder)))
      return DirRefusal::kWindows;
  }

  for (const wchar_t* name : kRootVariables) {
    const DWORD length = GetEnvironmentVariableW(name, folder, kPathUnits);
    if (length > 0 && length < kPathUnits && isFolder(dir, longDir, folder)) return DirRefusal::kShared;
  }
  // The per-user programs folder, in which each product has a folder of its own.
  const DWORD local = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, kPathUnits);
  if (local > 0 && local < kPathUnits && boundedConcat(folder, kPathUnits, L"\\Programs") == kBoundedOk &&
      isFolder(dir, longDir, folder))
    return DirRefusal::kShared;
  const DWORD temp = GetTempPathW(kPathUnits, folder);
  if (temp > 0 && temp < kPathUnits && isFolder(dir, longDir, folder)) return DirRefusal::kShared;
  for (const wchar_t* name : kUserShellFolders) {
    shellFolderValue(HKEY_CURRENT_USER, L"User Shell Folders", name, folder);
    if (isFolder(dir, longDir, folder)) return DirRefusal::kShared;
  }
  for (const wchar_t* name : kCommonShellFolders) {
    shellFolderValue(HKEY_LOCAL_MACHINE, L"User Shell Folders", name, folder);
    if (isFolder(dir, longDir, folder)) return DirRefusal::kShared;
  }
  wchar_t profile[kPathUnits];
  const DWORD profileLength = GetEnvironmentVariableW(L"USERPROFILE", profile, kPathUnits);
  if (profileLength > 0 && profileLength < kPathUnits) {
    for (const wchar_t* name : kProfileFolders) {
      if (joinPath(folder, profile, name) && isFolder(dir, longDir, folder)) return DirRefusal::kShared;
    }
    // The folder that holds every profile ("C:\Users").
    size_t length = stringLength(profile);
    while (length > 0 && !isPathSeparator(profile[length - 1])) --length;
    if (length > 3) {
      profile[length - 1] = L'\0';
      if (isFolder(dir, longDir, profile)) return DirRefusal::kShared;
    }
  }
  return DirRefusal::kNone;
}
