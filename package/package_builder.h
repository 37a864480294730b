// PackageBuilder: the visitor of a directory walk that builds a package archive file: it
// queues every walked file and directory, compresses the files with LZMA on worker
// threads, and appends stored forms, entry records and diagnostic lines in walk order.
// Only the tools build archives; the installer links extraction (package_archive.h) alone.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

#include "package/archive_format.h"
#include "foundation/directory_walker.h"
#include "foundation/thread_count.h"

// Result codes of the archive-writing operations.
using BuildResult = int;
constexpr BuildResult kBuildOk = 0;
constexpr BuildResult kBuildWriteFailed = 1;  // a write came up short, or the file position could not be set
constexpr BuildResult kBuildNoMemory = 2;     // no buffer for the directory
constexpr BuildResult kBuildTooLarge = 3;     // the archive would not fit 32-bit sizes and offsets

// The name as recorded for a walked path: path without its leading run of "." and ".."
// components and "/" or "\" separators. "./a/b" gives "a/b", "." the empty name, "/a",
// "\a" and "..\a" give "a", "./.cfg" gives ".cfg". Answers a pointer into path (null
// gives null).
const wchar_t* recordedName(const wchar_t* path);

class PackageBuilderHandle;
struct BuildJob;

class PackageBuilder : public DirectoryVisitor {
 public:
  static constexpr uint32_t kInitialEntryCapacity = 200;
  static constexpr uint32_t kEntryCapacityReserve = 50;
  // Room that compression keeps beyond the file size; a stream that needs more is not kept.
  static constexpr uint32_t kCompressionSlack = 1029;
  // Files above this size are read in pieces (ReadFile) and their stored form goes through
  // a temporary file; smaller ones are read through a whole-file mapping (below
  // kHeapCopySize with one read call into the heap instead) and compressed into memory.
  static constexpr uint32_t kLargeFileSize = 16u << 20;
  // Pieces in which large files and temporary files are copied into the archive.
  static constexpr uint32_t kCopyPieceSize = 1u << 20;
  // Open files and mappings that the files being read and the results waiting to be written
  // hold together, at most (the writer's next file may go 2 beyond it): whatever the tree,
  // packing needs a bounded number of handles (under Wine each takes a host descriptor).
  static constexpr uint32_t kHandleBudget = 64;
  // A stored file up to this size is copied to the heap and its mapping closed at once.
  static constexpr uint32_t kHeapCopySize = 64u << 10;

  // A new object: no output file, an empty entry table of 200 slots, an empty queue,
  // compress on, as many workers as workerThreadCount() answers. The handle is empty when
  // the object, its table or its copy buffer cannot be allocated.
  static PackageBuilderHandle create();
  // Runs the destructor and frees the object; null does nothing.
  static void destroy(PackageBuilder* builder);

  // Frees every recorded entry, every queued item, the copy buffer and the table. Does not
  // close the output file.
  ~PackageBuilder() override;
  PackageBuilder(const PackageBuilder&) = delete;
  PackageBuilder& operator=(const PackageBuilder&) = delete;

  // The archive file is opened and closed by the caller; the object borrows the handle.
  // Sequence: setOutputFile (a new, empty file), startArchive, a DirectoryWalker with this
  // object as visitor, writeQueued (while the current directory is still the walk's),
  // finishArchive, then the caller closes the file.
  void setOutputFile(HANDLE file) { outputFile_ = file; }
  // compress false stores every file's own bytes.
  void setCompress(bool compress) { compress_ = compress; }
  // When on, a file whose compressed form is not smaller than the file is stored
  // uncompressed (storedSize = fileSize) instead.
  void setStoreIncompressible(bool storeIncompressible) { storeIncompressible_ = storeIncompressible; }
  // Worker threads of writeQueued, 1 to kMaxWorkerThreads (others are taken as 1). The archive's bytes do
  // not depend on it.
  void setThreadCount(uint32_t threads) { threads_ = threads >= 1 && threads <= kMaxWorkerThreads ? threads : 1; }
  uint32_t threadCount() const { return threads_; }
  // Bytes that running encoders and results waiting to be written may take together; 0 (the
  // default) takes half the process's free address space, at most half the machine's memory.
  // An encoder always runs when no other does, and the file the writer needs next is never
  // held back by results or open handles (kHandleBudget), so any budget finishes; it changes
  // nothing in the archive.
  void setMemoryBudget(uint64_t bytes) { memoryBudget_ = bytes; }

  // Writes the 16 bytes of room for the header at the output file's current position (0
  // for a new file), so the first stored form goes to offset 16. Returns kBuildOk or
  // kBuildWriteFailed.
  BuildResult startArchive();

  // DirectoryVisitor: queue the item with a copy of its path; nothing is read or printed
  // yet. An item that cannot be queued (no memory) counts as failed.
  void fileFound(const wchar_t* path, const WIN32_FIND_DATAW& findData) override;
  void directoryEntered(const wchar_t* path) override;

  // Handles the queued items and empties the queue. The files are read (paths as they
  // were reported, so relative ones against the current directory) and compressed on up to
  // threadCount() worker threads, largest first, at LZMA level 9 with a window no larger
  // than the file (8 match-finder cycles from 4 MiB up); their stored forms begin with the
  // property bytes 0x5D 0x00 0x00 0x00 0x04 (lc 3, lp 0, pb 2, 64 MiB) whatever window was
  // used. On the calling thread and in walk order, each item's stored form is appended to
  // the output file, its entry record to the table and its line printed:
  // "%1%t%2!d! bytes (%3!d!)%n" (name as recorded, the find data's nFileSizeLow, stored
  // size) or "%1%t<DIR>%n". An empty file gives an entry
  // with every size and the checksum 0 and nothing written. Failures print "Error reading
  // file %1%n" (no entry), "Unable to compress %1 - %2!d!. Writing file uncompressed%n"
  // (the file's own bytes are stored; 7 when the stream does not fit the file size + 1024
  // bytes) or "%1 had a problem. %2!d! bytes, but %3!d! written%n". Encoders and results
  // held for writing stay within the memory budget (setMemoryBudget).
  void writeQueued();

  // Writes the queued items (writeQueued), then the directory from the entry records in
  // order (empty slots skipped, no padding) at the current position, then the header
  // ("ZEPK", reserved 0, directoryChecksum, directoryLength) at offset 0. Returns
  // kBuildOk, kBuildWriteFailed, kBuildNoMemory or kBuildTooLarge.
  BuildResult finishArchive();

  // Items that will be missing or wrong in the archive: a file that could not be read, a
  // short write, a stored form beyond 32-bit offsets, an item that could not be queued or
  // recorded. A builder fails when this is not 0 after writeQueued.
  uint32_t failedItems() const { return failedItems_; }

  // Recorded entries (queued items are not counted until written).
  uint32_t entryCount() const { return entryCount_; }
  uint32_t entryCapacity() const { return entryCapacity_; }
  // Record at index (below entryCount); null for an empty slot.
  const ArchiveEntry* entryAt(uint32_t index) const { return entries_[index]; }

 private:
  PackageBuilder(ArchiveEntry** entries, uint8_t* copyBuffer);

  // Appends an item to the queue, growing it when full; answers whether it was kept.
  bool enqueue(const wchar_t* path, bool isDirectory, const WIN32_FIND_DATAW* findData);
  // Appends a record (null for one that could not be allocated) to the table, growing it
  // to count + 50 + count / 2 slots first when fewer than 50 free slots remain (so a tree of
  // n items copies the table O(n) times in all). Answers whether the record is kept.
  bool appendEntry(ArchiveEntry* entry);
  // Writes one finished file job's stored form, records its entry and prints its lines.
  void writeFile(BuildJob& job);
  // Copies the source file of job into the output file in pieces, checksumming it on the
  // way. Answers false (nothing recorded) when the source cannot be read completely.
  bool copySource(BuildJob& job, uint32_t& written);
  // Copies count bytes of file from its start into the output file; answers the bytes written.
  uint32_t copyFrom(HANDLE file, uint32_t count);

  HANDLE outputFile_;
  ArchiveEntry** entries_;
  uint32_t entryCapacity_;
  uint32_t entryCount_;
  BuildJob** queue_;
  uint32_t queueCapacity_;
  uint32_t queueCount_;
  uint8_t* copyBuffer_;
  uint32_t threads_;
  uint64_t memoryBudget_;
  bool compress_;
  bool storeIncompressible_;
  uint32_t failedItems_;
};

// Owns a PackageBuilder: destroys it on destruction; movable, not copyable.
class PackageBuilderHandle {
 public:
  explicit PackageBuilderHandle(PackageBuilder* builder = nullptr) : builder_(builder) {}
  ~PackageBuilderHandle() { PackageBuilder::destroy(builder_); }
  PackageBuilderHandle(PackageBuilderHandle&& other) : builder_(other.release()) {}
  PackageBuilderHandle& operator=(PackageBuilderHandle&& other) {
    if (this != &other) {
      PackageBuilder::destroy(builder_);
      builder_ = other.release();
    }
    return *this;
  }
  PackageBuilderHandle(const PackageBuilderHandle&) = delete;
  PackageBuilderHandle& operator=(const PackageBuilderHandle&) = delete;

  PackageBuilder* get() const { return builder_; }
  PackageBuilder* operator->() const { return builder_; }
  bool valid() const { return builder_ != nullptr; }
  PackageBuilder* release() {
    PackageBuilder* builder = builder_;
    builder_ = nullptr;
    return builder;
  }

 private:
  PackageBuilder* builder_;
};
