// EarlierRecord: what the install record of an earlier install of the same product in the
// same folder lists, so that an install over it (an upgrade) carries those entries into its
// own record and one uninstall removes what either version installed.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/properties_file.h"
#include "foundation/sorted_string_list.h"
#include "record/install_record.h"

class EarlierRecord {
 public:
  // In: installDir (either separator), product (borrowed for the call). Reads
  // installDir\uninstall.info, before anything of this run is written there. The record is
  // taken only when it loads (RecordReader), productGUID is not empty and the record's GUID
  // line equals it exactly. Of its lines it keeps those the uninstaller acts on, after the
  // uninstaller's own checks:
  //   PF         a value isSafeEntryName accepts as a directory's (verbatim, below the
  //              install directory; empty: the folder itself);
  //   UL, PD, UD the same, and only when the record's PRODUCT equals productName (the
  //              value lies below a known folder joined with that name);
  //   AP         a full path (a drive and "/", or "//") that isDesktopLink accepts, or an
  //              existing directory;
  //   RK         a value isUninstallKeyEntry accepts.
  //   ST         (kStampWord) a time stamp of a PD, UL or UD path, kept apart (stampOf).
  // Every other line, "PF uninstall.info" included (the new record lists itself), is left.
  EarlierRecord(const wchar_t* installDir, const ProductProperties& product);
  ~EarlierRecord() = default;
  EarlierRecord(const EarlierRecord&) = delete;
  EarlierRecord& operator=(const EarlierRecord&) = delete;

  // The kept entries, each as its record line text (tag, blank, value, LF), in file order.
  uint32_t count() const { return lines_.count(); }
  const wchar_t* lineAt(uint32_t index) const { return lines_.at(index); }

  // Adds to record every kept entry that record does not list already (same line text), in
  // file order, each under its own tag (InstallRecord::addPath with the matching root, or
  // addRegistryKey). Returns the number of lines added; they are the record's last lines.
  // leftOut (null allowed): the text of one line (tag, blank, value, LF) that is not carried,
  // for an entry this run removed.
  uint32_t carryInto(InstallRecord& record, const wchar_t* leftOut = nullptr) const;

  // Whether a kept entry is the line of tag and value (forward slashes), exactly.
  bool lists(const wchar_t* tag, const wchar_t* value) const;

  // In: tag (PD, UL or UD), path below its root (forward slashes). Out: time, the last-write
  // time the earlier install recorded for it. Returns false when it recorded none.
  bool stampOf(RecordTagIndex tag, const wchar_t* path, uint64_t* time) const;
  // Adds to record the stamp of every earlier entry that record stamps not itself (a file the
  // person changed keeps the time the earlier install gave it, so that later upgrades still
  // see the change). Returns the number of lines added.
  uint32_t carryStampsInto(InstallRecord& record) const;

 private:
  void keep(const wchar_t* tag, const wchar_t* value);
  // Parses an ST value ("<tag> <16 hex digits> <path>") into stamps_.
  void keepStamp(const wchar_t* value);

  SortedStringList lines_;
  SortedStringList index_;  // lines_'s items (borrowed), by their text, for lists
  // One block each: "<tag> <path>", its terminator, 16 hex digits, a terminator; by the key.
  SortedStringList stamps_;
};
