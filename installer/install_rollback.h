// What one install run created or replaced, and how a failed run takes it away again: the
// files, directories, registry key and shortcut of the install record, plus the folders
// that the run made above its destinations, are removed; the files it replaced (set aside
// or copied first) and the key's earlier values are put back; entries carried over from an
// earlier install's record are left alone. While the run works, the same is kept in the
// install journal (record/install_journal.h), each change named before it is made, so that
// a run killed halfway is taken back by the next one.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/memory.h"
#include "foundation/sorted_string_list.h"
#include "installer/uninstall_registration.h"
#include "package/extraction_listener.h"
#include "record/install_journal.h"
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

  // Opens the install journal in installDir (which exists) for product; the folders noted
  // so far are its first lines. Returns false when it cannot be written (the run then goes
  // on without one).
  bool startJournal(const wchar_t* installDir, const ProductProperties& product);
  // The run's temporary folder, named in the journal (it is deleted with everything in it).
  void noteTemporaryFolder(const wchar_t* folder);
  // A folder that this run created at or above a destination (shallowest first): undo
  // removes it, deepest first, when it is empty and not a protected folder.
  void noteCreatedFolder(const wchar_t* folder);
  // Before an archive is unpacked into destination: names in the journal every entry, up to
  // the first entry the extraction would refuse, that the archive may create, and flushes
  // it. In a folder this run did not make, each file entry whose target exists and was not
  // made by this run is then moved aside to a set-aside name beside it (MoveFileExW; copied
  // there when it cannot be moved), journaled before, so that undo puts the earlier content
  // back and commit deletes it. A file that cannot be set aside at all is noted as
  // preexisting: undo leaves it, with whatever content it then has; so is a file that keeper
  // (null allowed) keeps (ExtractionListener::keepsExisting), which is not moved. An archive
  // that cannot be read sets nothing aside.
  void setAsideTargets(const uint8_t* archive, uint32_t size, const wchar_t* destination,
                       ExtractionListener* keeper = nullptr);
  // A file or directory that this run created (the extraction listener reports each one):
  // it never counts as preexisting, even when a later archive or step meets it.
  void noteCreated(const wchar_t* destination, const wchar_t* relative);
  // Notes fullPath as existing before the run when it exists now and this run did not
  // create it: undo leaves it in place.
  void notePreexisting(const wchar_t* fullPath);
  // The same for relative below root (either separator), joined as the record's lines are.
  void notePreexistingBelow(const wchar_t* root, const wchar_t* relative);
  // For a file that a final step is about to write (the uninstaller copy, the shortcut, the
  // record file): when it existed before the run, notes it as preexisting and keeps a copy
  // beside it under a set-aside name, which undo puts back; when it did not, the journal
  // names it. Either is flushed to the journal before the call returns.
  void preserve(const wchar_t* fullPath);
  void preserveBelow(const wchar_t* root, const wchar_t* relative);
  // Lines first up to end (excluded) of the record are an earlier install's entries carried
  // into it: undo leaves alone what they name.
  void noteCarriedLines(uint32_t first, uint32_t end) {
    carriedFirst_ = first;
    carriedEnd_ = end;
  }
  // Before the registration: the product key's state under both hives; the journal names
  // the key under each hive where it does not exist yet, and the earlier values of the
  // registration's names where it does (RV lines), so that a killed upgrade is taken back
  // to the earlier version's entry.
  void beforeRegistration(const wchar_t* productGUID);

  // Takes away what the run made, using the record's lines: files below the four roots, then
  // the directories in reverse order of creation (only when empty), then the product key
  // (deleted when the run made it; when it existed, its values put back and those it lacked
  // deleted), then the shortcut; puts the preserved files back; removes the journal; and
  // last the folders made above the destinations, deepest first. Anything that existed
  // before the run is left in place; failures are silent. The temporary directory is the
  // caller's.
  void undo();
  // After a run that succeeded (its record written): removes the journal, then deletes
  // every set-aside file and copy. Failures are silent.
  void commit();

 private:
  // The full path of a record path line, from its tag and value; false when the tag names no
  // root this object knows or the path does not fit.
  bool fullPathOf(const wchar_t* tag, size_t tagLength, const wchar_t* value, wchar_t* fullPath) const;
  // The journal's form of fullPath: below one of the record's four roots, its tag and the
  // path below it (forward slashes); anywhere else "AP" and the full path.
  void journalForm(const wchar_t* fullPath, const wchar_t*& tag, wchar_t* value) const;
  bool isCreatedFolder(const wchar_t* folder) const;
  bool isPreexisting(const wchar_t* fullPath) const;
  // Record line index, split into tag and value (260 units): false for a line without a
  // blank and for a carried line.
  bool ownLine(uint32_t index, const wchar_t*& tag, size_t& tagLength, wchar_t* value) const;
  bool isProtected(const wchar_t* folder) const;
  // Fills protected_ on the first call: only an undo asks, so a run that completes never
  // loads the shell for the folders.
  void findProtectedFolders() const;
  void addProtectedFolder(const wchar_t* folder) const;
  void undoRegistryKey(const wchar_t* text);
  // The first set-aside name beside fullPath that no file has (foundation/set_aside.h) into
  // name, and its number; false when none fits.
  static bool freeAsideName(const wchar_t* fullPath, wchar_t* name, uint32_t& number);
  // Keeps the pair (original, its kept copy) as one block, so that the two can never be
  // told apart from each other; false when the block cannot be had.
  bool addKeptPair(const wchar_t* original, const wchar_t* copy);
  static bool addKeptPairTo(SortedStringList& list, const wchar_t* original, const wchar_t* copy);

  const InstallRecord& record_;
  SortedStringList createdFolders_;  // made above or at a destination, shallowest first
  SortedStringList preexisting_;     // full paths, forward slashes, sorted for lookup
  SortedStringList created_;         // full paths this run made, forward slashes, ordinal order
  mutable SortedStringList protected_;  // folders never removed, normalized, in no order
  // Files set aside or copied before being replaced, in order: each item is one block
  // holding the original's full path, its terminator, then the kept copy's full path.
  SortedStringList keptFiles_;
  mutable bool protectedFound_;
  uint32_t carriedFirst_;
  uint32_t carriedEnd_;
  wchar_t productKey_[kPathUnits];  // empty until beforeRegistration
  RegistrySnapshot machine_;
  RegistrySnapshot user_;
  InstallJournal journal_;
};

// joinPath of root and a relative path into fullPath (260 units), with every separator a
// forward slash: the form in which record lines are compared. Returns false when the
// result would not fit; fullPath is then empty.
bool joinRecordPath(const wchar_t* root, const wchar_t* relative, wchar_t* fullPath);
