// Registration of the product in the platform's list of installed programs: the product's
// key under the Uninstall key, its thirteen values and the vendor's web addresses, and the
// "RK" line that lets the uninstaller delete it.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/properties_file.h"
#include "installer/install_job.h"
#include "record/install_record.h"
#include "record/uninstall_entries.h"

// The names of the values written under the product key, in the order written: the eleven
// of the list of installed programs, then "QuietUninstallString" (the quoted uninstaller
// path and " /S", for deployment tools) and "InstallDate" (the local date as YYYYMMDD), then
// the vendor's optional web addresses "URLInfoAbout", "HelpLink" and "URLUpdateInfo" (from
// publisherURL, supportURL and updateURL), then "ModifyPath" (the kept setup's repair command,
// only while the install keeps one).
constexpr uint32_t kUninstallValueCount = 17;
constexpr uint32_t kUninstallFirstAddress = 13;
constexpr uint32_t kUninstallAddressEnd = 16;
constexpr uint32_t kUninstallModifyPath = 16;
extern const wchar_t* const kUninstallValueNames[kUninstallValueCount];

// Forms the product key path (260 units): kUninstallParentKey and productGUID joined with
// one backslash by PathCombineW. Returns false, with keyPath empty, when productGUID is null
// or empty, is "." or "..", holds a "\\" or "/" (it would name a key other than one below
// the Uninstall key), or the join does not fit.
bool productKeyPath(const wchar_t* productGUID, wchar_t* keyPath);

// The hive a registration goes to, by the install's scope as the controller gave it in
// install.properties ("installScope"): "currentUser" (any case) registers under
// HKEY_CURRENT_USER, whatever rights this process has, so that a per-user install never
// takes or leaves a machine-wide entry; "allUsers" or no such key, HKEY_LOCAL_MACHINE, with
// HKEY_CURRENT_USER when that cannot be written (a controller that does not say, started
// without administrator rights), as before.
bool registersForCurrentUser(const ProductProperties& properties);

// Registers under the hive registersForCurrentUser decides (registerUninstall), falling back
// from HKLM to HKCU as said there. Returns the hive registered in, or null when none.
HKEY registerUninstallByScope(InstallRecord& record, const InstallJob& job, uint32_t estimatedSizeKiB,
                              const ProductProperties& properties);

// Creates or opens the product key under hive (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)
// with KEY_WRITE and no registry-view flag, writes the values, records "RK" with
// "HKLM" or "HKCU", a blank and the key path, and closes the key. Returns true when the key
// was created or opened; false, with nothing written or recorded, when productKeyPath
// refuses productGUID or the key cannot be had.
bool registerUninstall(HKEY hive, InstallRecord& record, const InstallJob& job, uint32_t estimatedSizeKiB,
                       const ProductProperties& properties);

// Writes the values under key, in table order; a value that cannot be written does not stop
// the others. An absent display name, publisher or version is written as an empty string.
// InstallDate is today's date by GetLocalTime. A web address the properties lack is not
// written, and deleted when an earlier install left one. With job.keptForRepair, NoModify and
// NoRepair are 0 and ModifyPath is the quoted kept setup (installDir\kRepairSetupName),
// " /REPAIR" and the bits installed (" /32" or " /64"); without, they are 1 and ModifyPath is deleted.
void writeUninstallValues(HKEY key, const InstallJob& job, uint32_t estimatedSizeKiB,
                          const ProductProperties& properties);

// In: date, a local date. Writes it as eight digits YYYYMMDD and a terminator into text
// (9 units at least).
void formatInstallDate(const SYSTEMTIME& date, wchar_t* text);
