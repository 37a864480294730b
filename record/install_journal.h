// The install journal: what one install run has changed so far, kept in the install folder
// while the run works ("install.journal") so that a run that was killed (power loss, Task
// Manager, a deployment tool's time-out) can be taken back by the next setup of the same
// product into that folder, or by the product's uninstaller. InstallJournal writes it;
// rollBackJournal reads one that was left and takes back what it lists.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/bounded_string.h"
#include "foundation/output_file.h"

// Layout of "install.journal" (UTF-8 without byte-order mark, every line ends with one LF,
// read back as "uninstall.info" is):
//
//   line              meaning
//   "JOURNAL-1"       header
//   GUID guid         the product; a journal of another product is never acted on
//   PRODUCT name      the product's subfolder below the known folders (PD, UL, UD)
//   TEMP path         a temporary folder of the run (full path), deleted with its content
//   PF|PD|UL|UD path  a file or folder the run creates below that root, as the install
//                     record's lines name it (an empty path: the root itself)
//   AP path           a full path: a folder the run made at or above the install folder or
//                     a product folder, or its desktop shortcut
//   RK root key       the product's Uninstall key ("HKLM" or "HKCU", one blank, the key
//                     path) when the run is about to create it
//   SA tag path       a file the run set aside before replacing it: "tag path" names the
//                     kept copy (a set-aside name, foundation/set_aside.h) as a path line
//                     does; the original is that name without its "~n.setaside" ending
//
// Lines are written before the change they describe, so a path may name what the run never
// got to make. The journal is removed when the run completes or has taken itself back.
constexpr wchar_t kJournalFileName[] = L"install.journal";

class InstallJournal {
 public:
  InstallJournal();
  // Closes the file and leaves it in place: a run that never reached finish() leaves its
  // journal for the next one.
  ~InstallJournal() = default;
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;

  // In: installDir (an existing folder), productGUID, productName (null counts as empty).
  // Creates installDir\install.journal over any earlier one, writes the header, GUID,
  // PRODUCT and the lines added so far, and flushes them. Returns false when the file cannot
  // be created or written; the journal then stays closed and add() only buffers.
  bool open(const wchar_t* installDir, const wchar_t* productGUID, const wchar_t* productName);
  bool isOpen() const { return file_.handle() != INVALID_HANDLE_VALUE; }

  // Appends "tag value" (value null counts as empty; both cut to fit one line) to the
  // buffer. A full buffer is written out first.
  void add(const wchar_t* tag, const wchar_t* value);
  // The same for a set-aside copy: "SA tag value".
  void addSetAside(const wchar_t* tag, const wchar_t* value);
  // Writes out what is buffered and flushes it to the disk (FlushFileBuffers): call before
  // the change that the lines describe. Nothing happens while the journal is closed.
  void commit();
  // After the run has completed or taken itself back: closes and deletes the file.
  void remove();

 private:
  void writeOut();

  OutputFile file_;
  wchar_t path_[kPathUnits];
  uint8_t buffer_[16384];
  uint32_t used_;
};

// Receives a line for each step of a rollback (text and the path or key it acted on, both
// valid during the call only).
class JournalReport {
 public:
  virtual ~JournalReport() {}
  virtual void rolledBack(const wchar_t* what, const wchar_t* path) = 0;
};

// Results of rollBackJournal.
constexpr int kJournalNone = 0;         // no journal in the folder, or not readable
constexpr int kJournalRolledBack = 1;   // a journal of the product was taken back and removed
constexpr int kJournalOtherProduct = 2; // a journal of another product (or none named): left alone

// In: installDir (the folder the journal lies in; the root of its PF lines), productGUID
// (not empty), report (null for none). Takes back what installDir\install.journal of
// productGUID lists: set-aside copies are put back over their originals (when the copy is
// still there), created files are deleted (never a set-aside original) and created folders
// removed when empty (newest first), the product's Uninstall key deleted when the journal
// says the run created it, the temporary folders deleted; then the journal goes, and last
// the install folder and the folders made above it, each only when empty. Lines that name
// anything the product does not own are ignored, by the install record's rules: PF, PD, UL,
// UD paths must be safe entry names (PD, UL, UD also a safe, non-empty product name); AP a
// desktop shortcut or a folder that is the install folder, one above it, or a product
// folder; RK an Uninstall key entry whose key name is the journal's GUID; TEMP a folder
// directly inside the user's or the system's temporary folder, named as the installer names
// its own (the product's name, 16 hex digits, or "ins" ... ".tmp"); SA a set-aside name of a
// path line that is accepted. Failures are silent; every action is reported. Returns one
// of the results above.
int rollBackJournal(const wchar_t* installDir, const wchar_t* productGUID, JournalReport* report);
