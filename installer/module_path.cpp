#include "installer/module_path.h"

#include <windows.h>
#include <shlwapi.h>
#include <winnetwk.h>

#include "foundation/bounded_string.h"
#include "foundation/path.h"

void resolveMappedDrive(wchar_t* path, const wchar_t* received) {
  const int drive = PathGetDriveNumberW(received);
  if (drive < 0) return;  // no drive letter, as for a UNC path

  // "X:\" without its backslash: the local name WNetGetConnectionW knows.
  wchar_t localName[4];
  PathBuildRootW(localName, drive);
  localName[2] = L'\0';

  wchar_t remoteName[kPathUnits];
  for (size_t i = 0; i < kPathUnits; ++i) remoteName[i] = L'\0';
  DWORD length = kPathUnits;
  const DWORD result = WNetGetConnectionW(localName, remoteName, &length);
  // A remembered connection that is not connected now fails yet still names its share.
  if (result != NO_ERROR && remoteName[0] == L'\0') return;
  // Terminated whatever the platform wrote, before it is joined.
  remoteName[kPathUnits - 1] = L'\0';
  const wchar_t* rest = PathSkipRootW(received);
  wchar_t combined[kPathUnits];
  // A join that does not fit leaves the received path in place rather than an empty one.
  if (PathCombineW(combined, remoteName, rest != nullptr ? rest : L"") != nullptr)
    boundedCopy(path, kPathUnits, combined);
}

bool mayBeNetworkPath(const wchar_t* path) {
  const wchar_t letter = path[0] | 0x20;
  if (letter < L'a' || letter > L'z' || path[1] != L':' || !isPathSeparator(path[2])) return true;
  const wchar_t root[4] = {path[0], L':', L'\\', L'\0'};
  switch (GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      return false;
    default:
      return true;
  }
}
