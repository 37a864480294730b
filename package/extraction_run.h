// ExtractionRun: the walk over a package archive's directory entries for
// PackageArchive::extract, one entry after the other or with the files unpacked on worker
// threads. Whatever the number of threads, everything seen outside the extraction happens on
// the calling thread and in archive order, and the result, the messages, the listener's
// calls and the files and directories left on disk are the same.
//
// With threads, the calling thread reads the entries ahead of the listener and creates the
// directories in archive order; the workers create, write and verify the files, the one
// reported next first when it waits and otherwise the largest, within a memory budget. The
// calling thread then reports entry after entry
// ("Unpacking - %1", the listener's calls, the messages, progress). A file goes to a worker
// only when the outcome cannot depend on when it is created: its parent directory is known
// to exist, and no entry read ahead and not yet reported is a file of the same name or of
// the name of one of its ancestors (names compared as the platform does, or more loosely);
// any other entry waits for its turn, and the walk ahead waits with it. A worker that finds
// its target taken leaves the entry to its turn. An entry that fails ends the walk as it
// would one entry at a time: the files and directories created for the entries after it are
// removed again and never reported.
//
// The files whose unpacking takes longest (the largest to decode, at most one fewer than the
// workers) start before the walk, as soon as the run begins: their folders are made first
// and each folder made so is counted, in the walk, as made by the directory entry that would
// have made it (its listener call and its undo come in that entry's turn). A file starts so
// only where its outcome cannot depend on it: the listener keeps nothing
// (mayKeepExisting), each folder of its name is the name of a directory entry before it,
// every entry before it names those folders in the same spelling, no other entry has its
// name or lies below it, and no file entry has the name of one of its folders.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "foundation/block_pool.h"
#include "foundation/bounded_string.h"
#include "foundation/ordered_work.h"
#include "package/extraction_codes.h"
#include "package/extraction_listener.h"
#include "package/file_unpacking.h"

class ExtractionRun : public OrderedJobRunner {
 public:
  // Entries the walk reads ahead of the one it reports, at most: enough that the workers go
  // on with the files after one that takes long (about 90 bytes each while the run lasts).
  static constexpr uint32_t kLookahead = 8192;
  // Bytes that the files being unpacked hold together (decoder tables and dictionaries);
  // one larger file runs alone.
  static constexpr size_t kMemoryBudget = 72u << 20;

  // archive: the image of size bytes, its header and directory length already checked;
  // firstEntry: the directory's offset. destination ("/" separators, may be empty) and
  // listener (may be null) are borrowed for the run.
  ExtractionRun(const uint8_t* archive, uint32_t size, uint32_t firstEntry, const wchar_t* destination,
                ExtractionListener* listener);
  ~ExtractionRun() {}
  ExtractionRun(const ExtractionRun&) = delete;
  ExtractionRun& operator=(const ExtractionRun&) = delete;

  // Walks every entry with threads workers (1 or less: one entry at a time on this thread;
  // also when the run's tables cannot be had). Returns the kExtract code of
  // PackageArchive::extract.
  ExtractResult run(uint32_t threads);

  // Files started before the walk, at most (and below the workers by one).
  static constexpr uint32_t kMaxEarlyFiles = OrderedWork::kMaxEarlyJobs;
  // What a file's unpacking must take at least to start before the walk (the priority's
  // measure: decoded bytes, or an eighth of the stored ones).
  static constexpr uint32_t kEarlyMinimum = 4u << 20;

  // OrderedJobRunner: unpacks the file of the job's entry into the target created for it.
  void runJob(uint32_t job) override;

 private:
  // Entry kinds, as read ahead.
  enum : uint8_t {
    kUnusable,       // malformed, or an unsafe name: reported as such, the walk ends
    kTooLong,        // the target does not fit the path buffer
    kDirectory,      // created ahead
    kDirectoryHere,  // created when its turn comes
    kFileHere,       // unpacked on this thread when its turn comes
    kFileJob,        // created, written and verified by a worker
    kFileKept,       // the listener keeps what is at the target: nothing is written
    kFileEarly,      // started before the walk (early_[key])
  };
  struct Entry {
    uint32_t position;
    uint32_t number;  // from 1
    uint32_t length;  // entryLength
    uint8_t kind;
    bool fileCreated;   // kFileJob: the worker created the target
    bool linked;        // kDirectory: a folder at or above the target, inside the destination, is a link
    uint32_t key;       // kFileJob: nameKey of the entry's name
    size_t memory;      // kFileJob: unpackingMemory
    uint32_t priority;  // kFileJob: larger files start first
    FileOutcome outcome;
    // kDirectory: bit n set when the target's prefix of n units was created.
    uint32_t created[(kPathUnits + 31) / 32];
  };

  // A file started before the walk.
  struct EarlyFile {
    uint32_t position;
    uint32_t job;        // OrderedWork::kNoEarlyJob: not started (its folders may be made)
    bool fileCreated;    // the worker created the target
    bool reported;
    FileOutcome outcome;
    wchar_t target[kPathUnits];
    // Bit n set when the target's prefix of n units was made for it before the walk, and
    // when a directory entry has since counted it as its own.
    uint32_t created[(kPathUnits + 31) / 32];
    uint32_t claimed[(kPathUnits + 31) / 32];
  };

  int runInOrder();
  // Chooses the files to start before the walk, makes their folders and submits them.
  void startEarly(uint32_t threads);
  // Whether the entry at candidate (valid, its name's keys given) may start before the walk.
  bool mayStartEarly(uint32_t candidate, const DirectoryEntry& entry) const;
  // The walk's part of a folder made before it: true, marking it claimed, when the prefix of
  // path of length units is one that no directory entry has counted yet.
  bool claimEarlyFolder(const wchar_t* path, size_t length);
  // Whether path itself is a folder made before the walk and not counted yet.
  bool isUnclaimedEarlyFolder(const wchar_t* path) const;
  // Removes the early files not reported and (deepest first) the early folders not counted.
  void undoEarly();
  int runAhead(uint32_t threads);
  // Reads the entry at slot.position and does what may be done ahead: directories created,
  // a file made a job when jobs are allowed.
  void readAhead(Entry& slot, bool allowJobs);
  // fileExists, then createDirectories when nothing is at the target.
  void prepareDirectory(const wchar_t* target, Entry& slot);
  // Whether a file job read ahead and not yet reported has the name, or the name of one of
  // its ancestors, given as the name's count keys (a loose match: at worst an entry waits
  // for its turn needlessly).
  bool clashesWithPendingFile(const uint32_t* keys, uint32_t count) const;
  void countPendingFile(uint32_t key, int change);
  // Reports the entry (and unpacks a kFileHere file); answers its result.
  int report(Entry& slot);
  // Takes back what was created ahead for the read entries from first (an absolute
  // count) to end, last first.
  void undoAhead(uint32_t first, uint32_t end);
  // The entry's target (260 units); false when it does not fit.
  bool targetOf(const wchar_t* name, wchar_t* target) const;
  // createDirectoryPath of the system: every "/"-prefix of target and target itself, skipping
  // those known to exist; marks the ones created in slot.created. A prefix inside the
  // destination that exists already and is a link (a reparse point) sets slot.linked: the
  // entry fails, and nothing is made through it.
  void createDirectories(const wchar_t* target, Entry& slot);
  // Whether a folder between the destination and target's parent is a link; asked only for
  // a file whose parent is not known to exist (one per folder otherwise).
  bool parentPassesLink(const wchar_t* target) const;
  bool isKnownDirectory(const wchar_t* path, size_t length) const;

  const uint8_t* archive_;
  uint32_t size_;
  uint32_t firstEntry_;
  const wchar_t* destination_;
  ExtractionListener* listener_;
  uint32_t done_;
  // The last directory known to exist (created, or found): its ancestors exist as well, so
  // the walk never asks the platform for them again.
  wchar_t knownDirectory_[kPathUnits];
  Entry* slots_;
  OrderedWork* work_;
  // A counting filter over the keys of the file jobs read ahead and not yet reported (2 MiB).
  uint16_t* pendingFiles_;
  // Scratch blocks for small files, one per thread that unpacks.
  BlockPool scratch_;
  EarlyFile early_[kMaxEarlyFiles];
  uint32_t earlyCount_;
};
