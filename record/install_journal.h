// The install journal: what one install run has changed so far, kept in the install folder
// while the run works ("install.journal") so that a run that was killed (power loss, Task
// Manager, a deployment tool's time-out) can be taken back by the next setup of the same
// product into that folder, or by the product's uninstaller. InstallJournal writes it;
// rollBackJournal reads one that was left and takes back what it lists.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/output_file.h"

// Layout of "install.journal" (UTF-8 without byte-order mark, every line ends with one LF,
// read back as "uninstall.info" is):
//
//   line              meaning
//   "JOURNAL-1"       header
//   GUID guid         the product, and next
//   PRODUCT name      its name (the subfolder below the known folders): a journal whose two
//                     lines are not the reader's own product's is never acted on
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
//   RV root name [type data]
//                     an earlier value of the product's Uninstall key under root ("HKLM" or
//                     "HKCU"), which existed before the run's registration: without type the
//                     value was absent; type 1 (REG_SZ) or 2 (REG_EXPAND_SZ) with the text
//                     as data, 4 (REG_DWORD) with the number in decimal. Readers that do not
//                     know the word pass the line over (journals before it have none).
//
// Lines are written before the change they describe, so a path may name what the run never
// got to make. The journal is removed when the run completes or has taken itself back.
constexpr wchar_t kJournalFileName[] = L"install.journal";
// The journal's first line (RecordReader's header for it).
constexpr char kJournalHeader[] = "JOURNAL-1";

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
  // An earlier value of the product key under root ("HKLM" or "HKCU"): an "RV" line, when
  // the value can be written as one (absent, a text without line breaks that fits 259
  // units, or a 4-byte REG_DWORD); answers whether it was added. data and size as
  // RegQueryValueExW gives them (data null when absent).
  bool addEarlierValue(const wchar_t* root, const wchar_t* name, bool present, DWORD type, const BYTE* data,
                       DWORD size);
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

// What the trusted side knows of the product whose journal is read, never taken from the
// journal itself: the installer fills it from install.properties and the job, the
// uninstaller from the record and the product key. All borrowed for the call.
struct JournalOwner {
  const wchar_t* installDir;   // the folder the journal lies in; the root of its PF lines
  const wchar_t* productGUID;  // not empty
  const wchar_t* productName;  // the product's subfolder below the known folders (null: none)
  // The product's own desktop shortcuts (full paths), null where there is none.
  const wchar_t* shortcuts[2];
  // The names of the key values the registration writes, for RV lines (null: RV lines are
  // passed over, as where the key is removed anyway).
  const wchar_t* const* valueNames;
  uint32_t valueCount;
};

// Results of rollBackJournal.
using JournalResult = int;
constexpr JournalResult kJournalNone = 0;         // no journal in the folder, or not readable
constexpr JournalResult kJournalRolledBack = 1;   // a journal of the product was taken back and removed
constexpr JournalResult kJournalOtherProduct = 2; // another product's journal (its GUID or PRODUCT): left alone

// In: owner (installDir and productGUID not null), report (null for none), restartNeeded
// (null allowed). Takes back what installDir\install.journal of the owner lists, reading it
// as outside input: it is acted on only when its GUID and PRODUCT lines (the first two) are
// exactly the owner's, else it is left whole (reported). Set-aside copies are put back over
// their originals (when the copy is still there; an original in use is renamed aside and
// goes at the next restart), created files are deleted (never a set-aside original; one in
// use at the next restart) and created folders removed when empty (newest first), the
// product's Uninstall key deleted when the journal says the run created it, or its earlier
// values put back (RV, only names of owner.valueNames) where it existed, the temporary
// folders deleted; then the journal goes, and last the install folder and the folders made
// above it, each only when empty. Lines that name anything the product does not own are
// passed over (counted and reported once): PF, PD, UL, UD paths must be safe entry names
// below the install folder or the owner's product folders; AP one of owner.shortcuts, or a
// folder that is the install folder, a product folder or an ancestor of one (never a drive
// root, a known folder, the desktop, the profile, the program-files or the Windows folder);
// RK the owner's Uninstall key; TEMP a folder directly inside the user's or the system's
// temporary folder named as the installer and setup.exe name their own (the owner's product
// name, 16 lower-case hex digits, "setup-" and 16 of them, "ins" ... ".tmp"); SA a set-aside
// name of a path line that is accepted. No line acts through a link or junction: a path with
// a reparse point on its way from its root (or that is one) is passed over, and a temporary
// folder's tree is deleted without following the links in it. restartNeeded (when not null)
// is set when a step could only be scheduled for the next restart, left as it is
// otherwise. Failures are silent; every action is reported. Returns one of the results above.
JournalResult rollBackJournal(const JournalOwner& owner, JournalReport* report, bool* restartNeeded = nullptr);
