// The desktop shortcut to the product's main program: a shell link on the current user's
// desktop, recorded so that the uninstaller removes it.
#pragma once
#include <wchar.h>

#include "foundation/properties_file.h"
#include "installer/install_job.h"
#include "record/install_record.h"

// Forms the link's full path (260 units): the desktop directory (SHGetFolderPathW,
// CSIDL_DESKTOPDIRECTORY) joined with productDisplayName + ".lnk". Returns false, with
// linkPath empty, when the display name is absent or empty, when it holds "\", "/" or ":"
// (it would place the link outside the desktop or name no plain file), or when the join
// does not fit.
bool desktopShortcutPath(const ProductProperties& properties, wchar_t* linkPath);

// Creates the link (target: installDir joined with mainExe; description: the display name;
// everything else the shell link object's defaults), replacing a link of the same name, and
// records its full path as an "AP" line only when IPersistFile::Save succeeded. Needs COM
// initialised on the thread. A link (reparse point) or a file with more than one hard link
// at the link's path is not written through: a log line names it, nothing is saved. Other
// failures are silent: no link, nothing recorded.
void createDesktopShortcut(InstallRecord& record, const InstallJob& job, const ProductProperties& properties);
