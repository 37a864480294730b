// InstallRecord: collects the lines of the install record during one installation and
// writes them to "uninstall.info" in the install directory at the end.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/bounded_string.h"
#include "foundation/properties_file.h"
#include "foundation/sorted_string_list.h"
#include "record/record_tags.h"

// A record line in memory: tag, space, value and LF, at most 519 units and a terminator.
constexpr uint32_t kRecordLineUnits = 520;
// A record line as UTF-8: at most 1039 bytes and the terminator that the conversion adds.
constexpr uint32_t kRecordLineBytes = 1040;

// The word of a time-stamp line, "ST <tag> <16 hex digits> <path>": the last-write time (a
// FILETIME, most significant digit first) that a file below the PD, UL or UD root had when the
// install had written it. An upgrade leaves a file whose time differs (the person changed it);
// the word is not in the tag table, so readers that know no stamps pass the line over.
constexpr wchar_t kStampWord[] = L"ST";

class InstallRecord {
 public:
  // In: installDir (the install directory as the controller sent it; cut at 259 units),
  // product (borrowed; must outlive the record). Takes the install directory as the first
  // root and records the GUID, PRODUCT and NAME lines; a property that is absent is recorded
  // with an empty value. Recording is on. The other three roots (CSIDL 35, 28 and 5 each
  // joined with productName) are asked of the shell when one is first needed: an install
  // into its own folder alone then never loads the shell's DLLs.
  InstallRecord(const wchar_t* installDir, const ProductProperties& product);
  // Frees every line. Writes nothing: a record never finished leaves no file.
  ~InstallRecord() = default;
  InstallRecord(const InstallRecord&) = delete;
  InstallRecord& operator=(const InstallRecord&) = delete;

  // While off, addPath, addRegistryKey and finish's own PF line record nothing.
  void setRecording(bool on) { recording_ = on; }
  bool isRecording() const { return recording_; }

  // Records one path line. root: the directory path lies below (either separator), or null
  // for an absolute path (tag AP); the tag is classifyRoot of the root with forward slashes.
  // path: below root, or the full path for AP; null counts as empty. Root and path are each
  // cut at 259 units; backslashes in path become forward slashes. Strings are copied.
  void addPath(const wchar_t* root, const wchar_t* path);

  // Records "RK" with text ("HKLM" or "HKCU", a space, the key path), copied.
  void addRegistryKey(const wchar_t* text);
  // Records a time-stamp line (kStampWord) for path below the root of tag (PD, UL or UD;
  // others record nothing): tag, time as 16 hex digits, path with forward slashes.
  void addStamp(RecordTagIndex tag, uint64_t time, const wchar_t* path);

  // Called once at the end, with fileName "uninstall.info": records fileName below
  // installDir (normally the last line, "PF uninstall.info") and writes the record file
  // installDir\fileName (created or truncated). Returns true when the file was created and
  // every write was complete; false when it could not be created (nothing written, nothing
  // shown), when a write came short, or when the joined path does not fit 259 units.
  // Lines whose UTF-8 form needs more than 1039 bytes are left out and do not make it false.
  bool finish(const wchar_t* installDir, const wchar_t* fileName);

  // In: root with forward slashes, or null. Returns the UTF-16 tag word (static): "AP" for
  // null, "PF", "PD", "UL" or "UD" when lstrcmpW finds it equal to that root, else "NA".
  const wchar_t* classifyRoot(const wchar_t* root) const;
  // In: tag. The inverse of classifyRoot: the root (below) that PF, PD, UL and UD paths lie
  // below, owned by the record; null for AP (full paths) and every other tag.
  const wchar_t* rootOf(RecordTagIndex tag) const;

  // The four roots, with forward slashes: the install directory, and the common application
  // data, local application data and documents folders each joined with productName. Each
  // tag's paths lie below its root; the install sequence unpacks into the same folders.
  const wchar_t* installRoot() const { return installRoot_; }
  const wchar_t* commonAppDataRoot() const { return rootOf(kTagPD); }
  const wchar_t* localAppDataRoot() const { return rootOf(kTagUL); }
  const wchar_t* documentsRoot() const { return rootOf(kTagUD); }

  // The recorded lines, in recording order, for a caller that must undo what was created.
  uint32_t lineCount() const { return lines_.count(); }
  // In: index below lineCount (not validated). Returns the line (tag, space, value, LF),
  // owned by the record and valid while it lives and records nothing further.
  const wchar_t* lineAt(uint32_t index) const { return lines_.at(index); }

 private:
  // Appends "tag value LF" when recording; a value too long for the line buffer is cut
  // so that the line keeps its LF. A line whose copy cannot be allocated is dropped.
  void addLine(const wchar_t* tag, const wchar_t* value);
  // Writes the header and every line to path. Returns as finish does.
  bool writeFile(const wchar_t* path) const;
  // Fills the three known-folder roots on the first call.
  void findKnownRoots() const;

  const ProductProperties& product_;
  SortedStringList lines_;
  wchar_t installRoot_[kPathUnits];
  // The known-folder roots, found on first use (findKnownRoots).
  mutable wchar_t commonAppDataRoot_[kPathUnits];
  mutable wchar_t localAppDataRoot_[kPathUnits];
  mutable wchar_t documentsRoot_[kPathUnits];
  mutable bool knownRootsFound_;
  bool recording_;
};
