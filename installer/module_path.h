// The setup module's path as the installer opens it: a path on a mapped network drive is
// turned into the share's UNC path.
#pragma once
#include <wchar.h>

// In: path, a buffer of 260 units holding the module path; received, the path as the
// installer received it. When received starts with a drive letter whose drive is mapped
// to a share (connected, or remembered with a remote name), path becomes the remote name
// joined with the part of received after its root. Otherwise path is left unchanged.
void resolveMappedDrive(wchar_t* path, const wchar_t* received);

// False when path starts with a drive letter whose drive is local (fixed, removable,
// optical or a RAM disk), which no network path is; true otherwise. The install asks
// PathIsNetworkPathW only when this is true: shlwapi asks the shell about the drive, and
// loading the shell's DLLs (with user32) costs an install from a local disk about 40 ms.
bool mayBeNetworkPath(const wchar_t* path);
