// The rules for which recorded entries an uninstall acts on, shared by the uninstaller (which
// deletes what they accept) and the installer (which carries an earlier record's entries into
// its own only when the uninstaller would act on them). Pure checks of text, except that
// isDesktopLink asks the platform for the desktop folders; nothing to free.
#pragma once
#include <wchar.h>

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall": the parent of every product key the
// installer registers; static data.
extern const wchar_t kUninstallParentKey[];

// The name, directly in the install folder, of the copy of the product's
// setup.exe that an install keeps for repairing and changing it later (the registered
// ModifyPath runs it with kRepairSwitch). Only the installer writes it there and only
// setup.exe writes it into the clean room; the record lists it as a product file.
constexpr wchar_t kRepairSetupName[] = L"repair-setup.exe";
// The kept setup's switch for a repair.
constexpr wchar_t kRepairSwitch[] = L"/REPAIR";

// In: text, prefix (null allowed). Returns true when prefix matches the start of text unit
// for unit and text has at least one more unit; equal texts, and a null on either side,
// give false.
bool hasProperPrefix(const wchar_t* text, const wchar_t* prefix);

// In: entry, a recorded registry key (null allowed). True only for the form the installer
// writes: "HKLM" or "HKCU" (exact case), one blank, then kUninstallParentKey and "\" (any
// case, as the registry compares) and one non-empty key name without a backslash. Other
// keys are never deleted.
bool isUninstallKeyEntry(const wchar_t* entry);

// In: path, an absolute path from the record (null allowed). True when it is a ".lnk" file
// name (any case) directly in the user's or the all-users desktop folder, the only files an
// AP line may delete: what the installer records there is its shortcut.
bool isDesktopLink(const wchar_t* path);

// In: folder (either separator). True for the folders that an AP line of a record or a journal
// never removes, even when empty: a drive root (three units or fewer, trailing separators
// aside), the known folders the product's folders lie in and the shell's folders around them
// (application data, documents, desktops, profile, program files, Windows, system), and the
// user's temporary folder.
bool isSharedFolder(const wchar_t* folder);
