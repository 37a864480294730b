// What one install run created, and how a failed run takes it away again: the files,
// directories, registry key and shortcut of the install record, plus the folders that the
// run made above its destinations, never touching what existed before the run.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/memory.h"
#include "foundation/sorted_string_list.h"
#include "installer/uninstall_registration.h"
#include "record/install_record.h"

// The product key's state under one hive before the run registered it: whether it existed,
// and each of the values the registration writes (absent ones included).
struct RegistrySnapshot {
  struct Value {
    bool present;
    DWORD type;
    DWORD size;
    HeapBlock<BYTE> data;
  };

  RegistrySnapshot() : taken(false), existed(false) {
    for (Value& value : values) {
      value.present = false;
      value.type = REG_NONE;
      value.size = 0;
    }
  }
  RegistrySnapshot(const RegistrySnapshot&) = delete;
  RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;

  bool taken;
  bool existed;
  Value values[kUninstallValueCount];
};

class InstallRollback {
 public:
  // In: the run's install record (borrowed, must outlive this object), whose roots and
  // lines say what was made. Computes the folders that a rollback never removes (the known
  // folders, the desktop, the temporary folder, drive roots).
  explicit InstallRollback(const InstallRecord& record);
  ~InstallRollback() = default;
  InstallRollback(const InstallRollback&) = delete;
  InstallRollback& operator=(const InstallRollback&) = delete;

  // Before an archive is unpacked into destination: notes which of destination and its
  // ancestors do not exist yet, and which files named by the archive's file entries exist
  // already (an archive that cannot be read notes no files).
  void beforeArchive(const uint8_t* archive, uint32_t size, const wchar_t* destination);
  // After that archive, whatever its result: the noted folders that exist now were made by
  // this run.
  void afterArchive();
  // A file or directory that this run created (the extraction listener reports each one):
  // it never counts as preexisting, even when a later archive or step meets it.
  void noteCreated(const wchar_t* destination, const wchar_t* relative);
  // Notes fullPath as existing before the run when it exists now and this run did not
  // create it: undo leaves it in place.
  void notePreexisting(const wchar_t* fullPath);
  // The same for relative below root (either separator), joined as the record's lines are.
  void notePreexistingBelow(const wchar_t* root, const wchar_t* relative);
  // Folder for the copies that preserve makes (the run's temporary directory, which the
  // caller deletes after undo); without one, preserve only notes.
  void setBackupFolder(const wchar_t* folder);
  // For a file that a final step is about to replace (the uninstaller copy, the shortcut,
  // the record file): when it existed before the run, notes it as preexisting and keeps a
  // copy, which undo puts back. (Files that an archive overwrites are kept by undo but not
  // put back: their earlier content is not copied.)
  void preserve(const wchar_t* fullPath);
  void preserveBelow(const wchar_t* root, const wchar_t* relative);
  // Before the registration: the product key's state under both hives.
  void beforeRegistration(const wchar_t* productGUID);

  // Takes away what the run made, using the record's lines: files below the four roots, then
  // the directories in reverse order of creation (only when empty), then the folders made
  // above the destinations, deepest first, then the product key (deleted when the run made
  // it; when it existed, its values put back and those it lacked deleted), then the
  // shortcut, and last puts the preserved files back. Anything that existed before the run is left in place; failures
  // are silent. The temporary directory is the caller's.
  void undo();

 private:
  // The full path of a record path line, from its tag and value; false when the tag names no
  // root this object knows or the path does not fit.
  bool fullPathOf(const wchar_t* tag, size_t tagLength, const wchar_t* value, wchar_t* fullPath) const;
  bool isPreexisting(const wchar_t* fullPath) const;
  bool isProtected(const wchar_t* folder) const;
  void addProtectedFolder(const wchar_t* folder);
  void undoRegistryKey(const wchar_t* text);

  const InstallRecord& record_;
  SortedStringList createdFolders_;  // made above or at a destination, shallowest first
  SortedStringList pendingFolders_;  // missing before an archive; from pendingStart_ on: the current one's
  SortedStringList preexisting_;     // full paths, forward slashes, sorted for lookup
  SortedStringList created_;         // full paths this run made, forward slashes, sorted
  SortedStringList protected_;       // folders never removed, normalized, in no order
  SortedStringList preservedFiles_;  // files replaced by the final steps, in order
  SortedStringList backupFiles_;     // their copies, same order
  uint32_t pendingStart_;
  wchar_t productKey_[kPathUnits];  // empty until beforeRegistration
  wchar_t backupFolder_[kPathUnits];
  RegistrySnapshot machine_;
  RegistrySnapshot user_;
};

// joinPath of root and a relative path into fullPath (260 units), with every separator a
// forward slash: the form in which record lines are compared. Returns false when the
// result would not fit; fullPath is then empty.
bool joinRecordPath(const wchar_t* root, const wchar_t* relative, wchar_t* fullPath);
