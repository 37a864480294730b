// PackageArchive: unpacks a package archive image into a destination directory with
// verification (extraction), and, as the visitor of a directory walk, adds files and
// directories to an archive file being written (building).
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "package/archive_format.h"
#include "package/extraction_listener.h"
#include "uninstall/directory_walker.h"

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

// Result codes of the archive-writing operations.
constexpr int kBuildOk = 0;
constexpr int kBuildWriteFailed = 1;  // a write came up short, or the file position could not be set
constexpr int kBuildNoMemory = 2;     // no buffer for the directory
constexpr int kBuildTooLarge = 3;     // the archive would not fit 32-bit sizes and offsets

// The name as recorded for a walked path: path without its leading run of "." and ".."
// components and "/" or "\" separators. "./a/b" gives "a/b", "." the empty name, "/a",
// "\a" and "..\a" give "a", "./.cfg" gives ".cfg". Answers a pointer into path (null
// gives null).
const wchar_t* recordedName(const wchar_t* path);

// Whether an entry name may be joined to the destination: false when it is rooted ("/x",
// "\x", which covers UNC "\\server"), contains ":" (drives, alternate data streams), has a
// component made only of dots and spaces ("..", "."), or a component that the platform
// takes as a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any
// extension). An empty name is safe only for a directory entry (the destination itself).
bool isSafeEntryName(const wchar_t* name, bool isDirectory);

// The part of path after root: the units equal in both are stepped over for as long as
// root has units left, then one "/" or "\" if present. Either null gives path. Answers a
// pointer into path.
const wchar_t* relativePath(const wchar_t* root, const wchar_t* path);

class PackageArchiveHandle;

class PackageArchive : public DirectoryVisitor {
 public:
  static constexpr uint32_t kInitialEntryCapacity = 200;
  static constexpr uint32_t kEntryCapacityReserve = 50;
  static constexpr uint32_t kInitialWorkCapacity = 1048576;
  // Room that compression keeps beyond the file size.
  static constexpr uint32_t kCompressionSlack = 1029;

  // A new object: no output file, an empty entry table of 200 slots, empty destination,
  // a work buffer of 1 MiB, compress on. The handle is empty when the object, its table or
  // its buffer cannot be allocated.
  static PackageArchiveHandle create();
  // Runs the destructor and frees the object; null does nothing.
  static void destroy(PackageArchive* archive);

  // Frees every recorded entry, the work buffer, then the entry table. Does not close the
  // output file.
  ~PackageArchive() override;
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
  // when the destination is empty. Files are written and decoded on workerThreadCount()
  // worker threads (see ExtractionRun); the output, the listener's calls, the result and
  // what is left on disk do not depend on that number. Returns one of the kExtract codes
  // above.
  int extract(const uint8_t* archive, uint32_t size, ExtractionListener* listener);

  // Building. The archive file is opened and closed by the caller; the object borrows the
  // handle. Sequence: setOutputFile (a new, empty file), startArchive, a DirectoryWalker
  // with this object as visitor, finishArchive, then the caller closes the file.
  void setOutputFile(HANDLE file) { outputFile_ = file; }
  HANDLE outputFile() const { return outputFile_; }
  // compress false stores every file's own bytes.
  void setCompress(bool compress) { compress_ = compress; }
  // When on, a file whose compressed form is not smaller than the file is stored
  // uncompressed (storedSize = fileSize) instead.
  void setStoreIncompressible(bool storeIncompressible) { storeIncompressible_ = storeIncompressible; }

  // Writes the 16 bytes of room for the header at the output file's current position (0
  // for a new file), so the first stored form goes to offset 16. Returns kBuildOk or
  // kBuildWriteFailed.
  int startArchive();
  // Writes the directory from the entry records in order (empty slots skipped, no
  // padding) at the current position, then the header ("ZEPK", reserved 0,
  // directoryChecksum, directoryLength) at offset 0. Returns kBuildOk, kBuildWriteFailed,
  // kBuildNoMemory or kBuildTooLarge.
  int finishArchive();

  // DirectoryVisitor. fileFound maps the file, compresses it when compress is on (stored
  // uncompressed when compression fails), appends the stored form to the output file in
  // one write and records an entry; an empty file gives an entry with every size and the
  // checksum 0 and nothing written. directoryEntered records a directory entry. Each
  // prints "%1%t%2!d! bytes (%3!d!)%n" or "%1%t<DIR>%n" with the name as recorded, and the
  // failures print "Error reading file %1%n", "Unable to compress %1 - %2!d!. Writing file
  // uncompressed%n" or "%1 had a problem. %2!d! bytes, but %3!d! written%n".
  void fileFound(const wchar_t* path, const WIN32_FIND_DATAW& findData) override;
  void directoryEntered(const wchar_t* path) override;

  // Items that will be missing or wrong in the archive: a file that could not be read, a
  // short write, a stored form beyond 32-bit offsets, a record that could not be kept.
  // A builder fails when this is not 0 after the walk.
  uint32_t failedItems() const { return failedItems_; }

  uint32_t entryCount() const { return entryCount_; }
  uint32_t entryCapacity() const { return entryCapacity_; }
  // Record at index (below entryCount); null for an empty slot.
  const ArchiveEntry* entryAt(uint32_t index) const { return entries_[index]; }
  uint32_t workCapacity() const { return workCapacity_; }

 private:
  PackageArchive(ArchiveEntry** entries, uint8_t* workBuffer);

  // Appends a record (null for one that could not be allocated) to the table, growing it
  // first when fewer than 50 free slots remain. Answers whether the record is kept.
  bool appendEntry(ArchiveEntry* entry);
  // Chooses the stored form of a mapped file of size bytes: sets data, storedSize and
  // compressed. Prints the compression failure.
  void storedForm(const wchar_t* path, const uint8_t* bytes, uint32_t size, const uint8_t*& data,
                  uint32_t& storedSize, bool& compressed);

  HANDLE outputFile_;
  ArchiveEntry** entries_;
  uint32_t entryCapacity_;
  uint32_t entryCount_;
  wchar_t destination_[kPathUnits];
  uint8_t* workBuffer_;
  uint32_t workCapacity_;
  bool compress_;
  bool storeIncompressible_;
  uint32_t failedItems_;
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
