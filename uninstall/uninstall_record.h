// UninstallRecord: the uninstaller's view of one installation, read from "uninstall.info"
// in the install directory, and the removal of everything it lists.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/sorted_string_list.h"
#include "record/uninstall_entries.h"
#include "uninstall/guarded_removal.h"
#include "uninstall/registration_check.h"

// In: entry, a recorded registry key ("HKLM" or "HKCU", one blank, the key path); root to
// fill. Returns the sub-key: the text after the first blank, pointing into entry, or an
// empty static string when entry has no blank or ends with it. root becomes
// HKEY_CURRENT_USER when entry properly starts with "HKCU", else HKEY_LOCAL_MACHINE when it
// properly starts with "HKLM", else null. Only the first four units decide the root.
const wchar_t* splitRegistryKey(const wchar_t* entry, HKEY* root);

class UninstallRecord {
 public:
  // Listed paths from which removeFiles deletes on several threads: below, starting the
  // threads takes longer than they save.
  static constexpr uint32_t kParallelRemovalMinimum = 64;
  // The line buffer: lines up to kLineBytes - 1 bytes are read; longer lines are skipped.
  static constexpr uint32_t kLineBytes = 1284;
  // Output of one line's UTF-8 conversion, in UTF-16 units.
  static constexpr uint32_t kWideLineUnits = 2568;

  // In: installDir (cut to 259 units; null counts as empty). A record with an empty guid and
  // productName, displayName "this program", empty lists and loaded false.
  explicit UninstallRecord(const wchar_t* installDir);
  // Destroys foldersIfEmpty, registryKeys, then paths; each frees its strings.
  ~UninstallRecord() = default;
  UninstallRecord(const UninstallRecord&) = delete;
  UninstallRecord& operator=(const UninstallRecord&) = delete;

  // Reads installDir + "uninstall.info". Returns true, also stored in loaded(), when the file
  // could be mapped and its first line is exactly "VERSION-1" (CompareStringA in the user's
  // default locale); every further line then goes through applyLine. A missing, empty or
  // unmappable file, or another first line, gives false and leaves the lists as they were.
  bool load();
  // Whether the loaded record is whole, as every installer writes it: its last line ends
  // with LF and it lists itself ("PF uninstall.info"), which the writer puts last. A record
  // cut short (a disk error, a copy that stopped) fails one or the other and must not be
  // acted on: what it no longer lists would stay for good.
  bool complete() const { return loaded_ && endsWithLineEnd_ && listsItself_; }

  // Asks the registry whether the record's keys name installDir (checkRegistration) and
  // keeps the answer. Not the product's registration (kElsewhere: a copy of the uninstaller
  // and its record elsewhere): removal is held to installDir (actOnOwnFolderOnly), keeping
  // the key, the per-user files and the shortcut of the installed product. The own key's
  // uninstaller is removed only after the key (removeAll). Returns the answer.
  Registration checkRegistration();
  Registration registration() const { return registration_; }
  bool perUserRegistration() const { return perUser_; }
  // From now on only entries at or below installDir are removed, and no registry key.
  void actOnOwnFolderOnly() { ownFolderOnly_ = true; }

  // In: line, length bytes of UTF-8 (need not be terminated). Converts the line, splits it at
  // its first blank into tag and value, and acts on GUID, PRODUCT, NAME (stored, cut to 259
  // units), PF and UL (the root folder joined verbatim with the value, added to paths), AP
  // (a desktop link is added to paths, any other path to foldersIfEmpty) and RK (added to
  // registryKeys when isUninstallKeyEntry holds). Other tags, undecodable lines, lines over
  // kLineBytes - 1 bytes, PF/UL values (and, for UL, a product name) that could leave their
  // folder (isSafeEntryName), paths that do not fit 259 units and copies the heap refuses
  // are skipped silently.
  void applyLine(const uint8_t* line, uint32_t length);

  // removeFiles, removeRegistryKeys, then, only when no key is left, the record file and the
  // registered uninstaller (so that a product still registered keeps its uninstall), then
  // removeEmptyDirectories, removeFoldersIfEmpty and scheduleFoldersForRestart.
  void removeAll();
  // Whether removeRegistryKeys left a key it was to delete (access denied, subkeys).
  bool keysLeft() const { return keysLeft_; }
  // Deletes every listed path that is not a directory, but the record file and the
  // registered uninstaller; then removes the listed directories, deepest first (those still
  // holding anything stay). From kParallelRemovalMinimum listed paths on, the deletes run on
  // workerThreadCount() threads (batches of neighbouring paths in the longest-first list),
  // and the directories one depth at a time, each depth's on those threads; what is
  // removed and what stays is the same either way. Each goes through GuardedRemoval under its root
  // (installDir, the local application data folder, or a desktop link's folder): links are
  // neither followed nor removed, nor is what resolves outside the root. A file that
  // stays (in use: a running program, a loaded library) and is not spared is renamed aside
  // (a set-aside name, so that its name is free at once) and scheduled for deletion at the
  // next restart (MoveFileExW, MOVEFILE_DELAY_UNTIL_REBOOT); listed in leftForRestart(), or
  // in leftOver() when the schedule is refused (no administrator rights).
  void removeFiles();
  // After files were left for the restart: schedules each listed folder (installDir when
  // listed) and each folder of foldersIfEmpty that holds nothing but what is scheduled
  // already, deepest first, so that the restart leaves nothing of the product.
  void scheduleFoldersForRestart();
  // In: path, a file that removeFiles deletes if it can but never renames or schedules (the
  // first uninstaller process's executable, deleted once that process has ended).
  void spare(const wchar_t* path);
  // What the restart removes (files by their set-aside names, then folders), in order.
  const SortedStringList& leftForRestart() const { return leftForRestart_; }
  // What stays even after a restart: the schedule was refused.
  const SortedStringList& leftOver() const { return leftOver_; }
  bool restartNeeded() const { return leftForRestart_.count() > 0 || leftOver_.count() > 0; }
  // Removes every listed directory that is empty and no link, deepest (longest) first, so
  // that installDir itself (listed when the install made it) goes last. A folder the record
  // does not list (one that was there before the install, or another program's) stays.
  void removeEmptyDirectories();
  // Removes every folder of foldersIfEmpty, longest first, when it is a directory that is
  // empty and not a link; files and anything else stay.
  void removeFoldersIfEmpty();
  // Deletes every listed key that has a recognised root and a sub-key, longest first
  // (none when acting on the own folder only); notes in keysLeft() a key that stays.
  void removeRegistryKeys();

  bool loaded() const { return loaded_; }
  const wchar_t* guid() const { return guid_; }
  const wchar_t* productName() const { return productName_; }
  const wchar_t* displayName() const { return displayName_; }
  const wchar_t* installDir() const { return installDir_; }
  // The lists in removal order (longest first); owned by the record.
  const SortedStringList& paths() const { return paths_; }
  const SortedStringList& registryKeys() const { return registryKeys_; }
  // AP paths that are not desktop links (the folders the installer made above the install
  // directory), longest first.
  const SortedStringList& foldersIfEmpty() const { return foldersIfEmpty_; }

 private:
  // Adds a heap copy of path to list; a refused copy is dropped.
  static void addCopy(SortedStringList& list, const wchar_t* path);
  // Schedules path for deletion at the restart and lists it; answers whether it was.
  bool scheduleForRestart(const wchar_t* path);
  bool isSpared(const wchar_t* path) const;
  // Whether the folder holds nothing but scheduled entries.
  bool holdsOnlyScheduled(const wchar_t* folder) const;
  // Whether removal may touch path (ownFolderOnly_: only at or below installDir).
  bool actsOn(const wchar_t* path) const;
  // The record file and the registered uninstaller, removed only once the key is gone.
  bool isDeferred(const wchar_t* path) const;
  // The root path was recorded under (260 units): installDir, the local application data
  // folder, or the folder of a desktop link.
  void rootOf(const wchar_t* path, wchar_t* root) const;
  // Deletes one file through removal_; one in use is renamed aside and scheduled.
  void removeFile(const wchar_t* path);
  // After removal.remove failed for path: a file still there (in use) and not spared is
  // renamed aside through removal_ and scheduled for the restart.
  void setAsideInUse(const wchar_t* path, const wchar_t* root);
  // One listed path's part of removeFiles that may run on any thread: answers kListedSkipped,
  // kListedDirectory, or the Removal of deleting the file through removal (a thread's own).
  uint8_t removeListed(const wchar_t* path, GuardedRemoval& removal) const;
  // The jobs of removeFiles: count items, each handed to job(context, item, removal) with a
  // GuardedRemoval of the thread's own, on up to workerThreadCount() threads (this one
  // among them; alone when no thread can be started).
  typedef void (*RemovalJob)(void* context, uint32_t item, GuardedRemoval& removal);
  void runParallel(uint32_t count, RemovalJob job, void* context);

  wchar_t guid_[kPathUnits];
  wchar_t productName_[kPathUnits];
  wchar_t displayName_[kPathUnits];
  wchar_t installDir_[kPathUnits];
  SortedStringList paths_;
  SortedStringList registryKeys_;
  SortedStringList foldersIfEmpty_;
  SortedStringList leftForRestart_;  // in order of scheduling
  SortedStringList scheduledKeys_;   // the same, forward slashes and lower case, for lookup
  SortedStringList leftOver_;
  wchar_t spared_[kPathUnits];  // lookup form (forward slashes, lower case); empty: none
  wchar_t uninstaller_[kPathUnits];  // the own key's UninstallString program; empty: none
  wchar_t localFolder_[kPathUnits];  // the local application data folder, once a UL line came
  PlatformFileCalls fileCalls_;
  GuardedRemoval removal_;
  Registration registration_;
  bool loaded_;
  bool endsWithLineEnd_;
  bool listsItself_;
  bool perUser_;
  bool ownFolderOnly_;
  bool keysLeft_;
};
