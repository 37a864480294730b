// PackageArchive: unpacks a package archive image into a destination directory with
// verification (extraction). Building archives is PackageBuilder's (package_builder.h).
#pragma once
#include <stdint.h>
#include "platform/platform.h"

#include "foundation/bounded_string.h"
#include "package/archive_format.h"
#include "package/extraction_listener.h"
#include "foundation/entry_name.h"

// Result codes of PackageArchive::extract. Every failure prints one line (below) and stops
// the extraction after the entry it concerns; files and directories written before stay
// and were reported to the listener.
constexpr int kExtractOk = 0;
// A file cannot be created ("Error writing file %1%n"), its target path does not fit 259
// units (same message, nothing written), or the file at the target cannot be opened and
// mapped for verification (same message).
constexpr int kExtractWriteFailed = 1;
// The content decoded or stored for a file entry does not have fileSize bytes
// ("Size mismatch for %1%n"); nothing is written, verification still runs.
constexpr int kExtractSizeMismatch = 2;
// The file at the target does not have the entry's size and checksum ("CRC mismatch for %1%n").
constexpr int kExtractChecksumMismatch = 3;
// The image is shorter than the 16-byte header or does not begin with "ZEPK"
// ("Not a package archive\n"); nothing is extracted, the listener is not called.
constexpr int kExtractNotArchive = 5;
// directoryChecksum differs ("Corrupt directory\n"); nothing is extracted.
constexpr int kExtractCorruptDirectory = 6;
// directoryLength exceeds the archive minus the header ("Malformed directory: length %1!u!
// in an archive of %2!u! bytes%n"), or an entry is malformed ("Malformed directory entry
// %1!u! at offset %2!u!: %3%n", entries counted from 1, offset from the archive's start,
// %3 one of the reasons below). Nothing of that entry is done and no progress is reported
// for it.
constexpr int kExtractMalformedDirectory = 7;
// An entry name that could lead outside the destination ("Unsafe name in directory entry
// %1!u! at offset %2!u!: %3%n", %3 the name): see isSafeEntryName. Nothing of that entry is
// done and no progress is reported for it.
constexpr int kExtractUnsafeName = 8;
// The decoder of a compressed entry cannot have its memory ("Not enough memory to unpack
// %1%n"); nothing is written for that entry.
constexpr int kExtractNoMemory = 9;

// Reasons of the malformed-entry line, by readDirectoryEntry's result.
//   kEntryPastEnd       "entry runs past the end of the archive"
//   kEntryTooShort      "entry length below 20"
//   kEntryUnterminated  "name not terminated inside the entry"
//   kEntryNameTooLong   "name longer than 259 units"
//   kEntryDataOutside   "data lies beyond the end of the archive"


// The part of path after root: the units equal in both are stepped over for as long as
// root has units left, then one "/" or "\" if present. Either null gives path. Answers a
// pointer into path.
const wchar_t* relativePath(const wchar_t* root, const wchar_t* path);

class PackageArchiveHandle;

class PackageArchive {
 public:
  // A new object with an empty destination. The handle is empty when the object cannot be
  // allocated. (Extraction needs no buffer of the object's own: files are decoded into their
  // own mappings or in pieces, see ExtractionRun.)
  static PackageArchiveHandle create();
  // Runs the destructor and frees the object; null does nothing.
  static void destroy(PackageArchive* archive);

  ~PackageArchive();
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  // Empties destination, then copies directory (null leaves it empty) cut at 259 units and
  // turns its backslashes into "/". An empty destination leaves entry names relative to
  // the current directory.
  void setDestination(const wchar_t* directory);
  const wchar_t* destination() const { return destination_; }

  // Unpacks the archive image (size bytes, read in place and never copied) into the
  // destination, entry by entry in stored order, verifying each file written by its size
  // and checksum through a mapping of that same file. listener may be null. Prints
  // "Unpacking - %1%n" for each entry handled. Each target is the destination, one
  // backslash and the entry name joined verbatim (no canonicalization), or the name alone
  // when the destination is empty. Files are written and decoded on extractionWorkerCount()
  // worker threads (see ExtractionRun); the output, the listener's calls, the result and
  // what is left on disk do not depend on that number. Returns one of the kExtract codes
  // above.
  int extract(const uint8_t* archive, uint32_t size, ExtractionListener* listener);

 private:
  PackageArchive();

  wchar_t destination_[kPathUnits];
};

// Owns a PackageArchive: destroys it on destruction; movable, not copyable.
class PackageArchiveHandle {
 public:
  explicit PackageArchiveHandle(PackageArchive* archive = nullptr) : archive_(archive) {}
  ~PackageArchiveHandle() { PackageArchive::destroy(archive_); }
  PackageArchiveHandle(PackageArchiveHandle&& other) : archive_(other.release()) {}
  PackageArchiveHandle& operator=(PackageArchiveHandle&& other) {
    if (this != &other) {
      PackageArchive::destroy(archive_);
      archive_ = other.release();
    }
    return *this;
  }
  PackageArchiveHandle(const PackageArchiveHandle&) = delete;
  PackageArchiveHandle& operator=(const PackageArchiveHandle&) = delete;

  PackageArchive* get() const { return archive_; }
  PackageArchive* operator->() const { return archive_; }
  bool valid() const { return archive_ != nullptr; }
  PackageArchive* release() {
    PackageArchive* archive = archive_;
    archive_ = nullptr;
    return archive;
  }
  // Destroys the held object (if any) and empties the handle.
  void reset() { PackageArchive::destroy(release()); }

 private:
  PackageArchive* archive_;
};
