#include "package/extraction_run.h"

#include "foundation/entry_name.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/timeline.h"
#include "package/archive_format.h"
#include "package/extraction_codes.h"
#include "package/package_log.h"

namespace {

const wchar_t kUnpackingFormat[] = L"Unpacking - %1%n";
const wchar_t kMalformedEntryFormat[] = L"Malformed directory entry %1!u! at offset %2!u!: %3%n";
const wchar_t kUnsafeNameFormat[] = L"Unsafe name in directory entry %1!u! at offset %2!u!: %3%n";
const wchar_t kLinkFormat[] = L"Refused destination, a link - %1%n";


const wchar_t* malformedReason(int readResult) {
  switch (readResult) {
    case kEntryPastEnd: return L"entry runs past the end of the archive";
    case kEntryTooShort: return L"entry length below 20";
    case kEntryUnterminated: return L"name not terminated inside the entry";
    case kEntryNameTooLong: return L"name longer than 259 units";
    default: return L"data lies beyond the end of the archive";
  }
}

// A file entry's message (file_unpacking.h) with its target's full path, and after a failed
// write the Windows error and its text.
void logFileMessage(const wchar_t* format, const wchar_t* target, DWORD error) {
  wchar_t shown[kPathUnits];
  boundedCopy(shown, kPathUnits, target);
  toBackslashes(shown);
  if (format != kErrorWritingFormat || error == 0) {
    logFormattedText(format, shown);
    return;
  }
  wchar_t reason[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                                512, nullptr);
  if (length >= 512) length = 0;
  while (length > 0 && (reason[length - 1] == L'\r' || reason[length - 1] == L'\n' || reason[length - 1] == L' ' ||
                        reason[length - 1] == L'.'))
    --length;
  reason[length] = L'\0';
  const DWORD_PTR arguments[3] = {reinterpret_cast<DWORD_PTR>(shown), error, reinterpret_cast<DWORD_PTR>(reason)};
  logFormatted(L"Error writing file %1 (error %2!u!: %3)%n", arguments);
}

void logEntry(const wchar_t* format, uint32_t number, uint32_t position, const wchar_t* text) {
  DWORD_PTR arguments[3] = {number, position, reinterpret_cast<DWORD_PTR>(text)};
  logFormatted(format, arguments);
}

// Name keys: FNV-1a over a name as the platform matches names, loosely: "/" and "\\" alike,
// ASCII letters in either case alike, every other unit above 0x7F alike, empty components
// and the dots and blanks that end a component dropped. Equal names give equal keys; keys
// may also meet by chance, which only makes an entry wait for its turn.
constexpr uint32_t kKeyStart = 2166136261u;
inline uint32_t addToKey(uint32_t key, wchar_t unit) {
  if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - (L'a' - L'A'));
  if (unit > 0x7F) unit = 0x80;
  return (key ^ unit) * 16777619u;
}

// Answers the keys of the name's ancestors, shallowest first, and of the name itself last,
// into keys (room for kPathUnits); answers their count.
uint32_t nameKeys(const wchar_t* name, uint32_t* keys) {
  uint32_t count = 0;
  uint32_t key = kKeyStart;
  const wchar_t* unit = name;
  while (*unit != L'\0') {
    while (isPathSeparator(*unit)) ++unit;
    const wchar_t* begin = unit;
    while (*unit != L'\0' && !isPathSeparator(*unit)) ++unit;
    const wchar_t* end = unit;
    while (end > begin && (end[-1] == L'.' || end[-1] == L' ')) --end;
    if (end == begin) continue;
    if (count > 0) key = addToKey(key, L'/');
    for (const wchar_t* at = begin; at < end; ++at) key = addToKey(key, *at);
    keys[count++] = key;
  }
  if (count == 0) keys[count++] = key;
  return count;
}

// The filter's counters of a key: three of 2^20, so that even with a full window of pending
// files (kLookahead) a name meets all three of another's by chance about once in 80,000
// lookups (a chance meeting stops the walk ahead until the entry's turn).
constexpr uint32_t kFilterBits = 20;
constexpr uint32_t kFilterCounters = 1u << kFilterBits;
constexpr uint32_t kFilterHashes = 3;
inline uint32_t filterCounter(uint32_t key, uint32_t hash) {
  constexpr uint32_t kMultipliers[kFilterHashes] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du};
  return ((key ^ (key >> 15)) * kMultipliers[hash]) >> (32 - kFilterBits);
}

inline void markCreated(uint32_t* created, size_t length) { created[length / 32] |= 1u << (length % 32); }
inline bool wasCreated(const uint32_t* created, size_t length) { return (created[length / 32] >> (length % 32)) & 1; }

}  // namespace

ExtractionRun::ExtractionRun(const uint8_t* archive, uint32_t size, uint32_t firstEntry, const wchar_t* destination,
                             ExtractionListener* listener)
    : archive_(archive),
      size_(size),
      firstEntry_(firstEntry),
      destination_(destination),
      listener_(listener),
      done_(0),
      slots_(nullptr),
      work_(nullptr),
      pendingFiles_(nullptr),
      earlyCount_(0) {
  knownDirectory_[0] = L'\0';
}

ExtractResult ExtractionRun::run(uint32_t threads) { return threads > 1 ? runAhead(threads) : runInOrder(); }

bool ExtractionRun::targetOf(const wchar_t* name, wchar_t* target) const {
  // A target that does not fit is not written anywhere, not even cut short. joinPath, not
  // PathCombineW, whose canonicalisation takes a legal name that begins with dots
  // ("..data") as a step up out of the destination.
  return destination_[0] != L'\0' ? joinPath(target, destination_, name)
                                  : boundedCopy(target, kPathUnits, name) == kBoundedOk;
}

bool ExtractionRun::isKnownDirectory(const wchar_t* path, size_t length) const {
  for (size_t i = 0; i < length; ++i) {
    if (knownDirectory_[i] == L'\0' || knownDirectory_[i] != path[i]) return false;
  }
  const wchar_t next = knownDirectory_[length];
  return next == L'\0' || next == L'/' || next == L'\\';
}

void ExtractionRun::createDirectories(const wchar_t* target, Entry& slot) {
  wchar_t prefix[kPathUnits];
  boundedCopy(prefix, kPathUnits, target);
  const size_t inside = stringLength(destination_);
  bool exists = false;
  // Only "/" splits: the prefixes are the destination's ancestors and the directories
  // inside the name, the destination itself only for the entry with an empty name.
  for (size_t length = 0;; ++length) {
    const wchar_t unit = prefix[length];
    if (unit != L'/' && unit != L'\0') continue;
    // A known directory would only fail with ERROR_ALREADY_EXISTS: nothing to report.
    if (length > 0 && !isKnownDirectory(prefix, length)) {
      prefix[length] = L'\0';
      if (earlyCount_ > 0 && claimEarlyFolder(prefix, length)) {
        // Made for a file started before the walk: this entry's, as it would have made it.
        markCreated(slot.created, length);
        exists = unit == L'\0';
      } else if (CreateDirectoryW(prefix, nullptr)) {
        markCreated(slot.created, length);
        exists = unit == L'\0';
      } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // A folder found inside the destination must be one, not a link: everything below
        // would land where it leads. (The destination and its ancestors are the caller's.)
        if (length > inside && isLink(prefix, GetFileAttributesW(prefix))) {
          slot.linked = true;
          return;
        }
        exists = unit == L'\0';
      } else if (unit == L'\0') {
        exists = false;
      }
      prefix[length] = unit;
    }
    if (unit == L'\0') break;
  }
  if (exists) boundedCopy(knownDirectory_, kPathUnits, target);
}

void ExtractionRun::prepareDirectory(const wchar_t* target, Entry& slot) {
  for (uint32_t& word : slot.created) word = 0;
  slot.linked = false;
  // Anything at the target, file or directory, is left as it is and not reported; a link
  // there is refused.
  const DWORD attributes = GetFileAttributesW(target);
  if (stringLength(target) > stringLength(destination_) && isLink(target, attributes)) {
    slot.linked = true;
  } else if (attributes != INVALID_FILE_ATTRIBUTES && !(earlyCount_ > 0 && isUnclaimedEarlyFolder(target))) {
    boundedCopy(knownDirectory_, kPathUnits, target);
  } else {
    createDirectories(target, slot);
  }
}

bool ExtractionRun::parentPassesLink(const wchar_t* target) const {
  size_t parent = stringLength(target);
  while (parent > 0 && !isPathSeparator(target[parent - 1])) --parent;
  return parent > 0 && !isKnownDirectory(target, parent - 1) && passesLinkBelow(destination_, target);
}

bool ExtractionRun::clashesWithPendingFile(const uint32_t* keys, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    bool all = true;
    for (uint32_t hash = 0; hash < kFilterHashes && all; ++hash) all = pendingFiles_[filterCounter(keys[i], hash)] != 0;
    if (all) return true;
  }
  return false;
}

void ExtractionRun::countPendingFile(uint32_t key, int change) {
  for (uint32_t hash = 0; hash < kFilterHashes; ++hash) {
    uint16_t& counter = pendingFiles_[filterCounter(key, hash)];
    counter = static_cast<uint16_t>(counter + change);
  }
}

void ExtractionRun::readAhead(Entry& slot, bool allowJobs) {
  DirectoryEntry entry;
  const int read = readDirectoryEntry(archive_, size_, slot.position, entry);
  slot.fileCreated = false;
  slot.linked = false;
  if (read != kEntryValid || !isSafeEntryName(entry.name, entry.isDirectory())) {
    slot.kind = kUnusable;
    return;
  }
  slot.length = entry.entryLength;
  wchar_t target[kPathUnits];
  if (!targetOf(entry.name, target)) {
    slot.kind = kTooLong;
    return;
  }
  uint32_t keys[kPathUnits];
  if (entry.isDirectory()) {
    // A file job of this name or of an ancestor's decides what exists there: wait for it.
    if (allowJobs && clashesWithPendingFile(keys, nameKeys(entry.name, keys))) {
      slot.kind = kDirectoryHere;
      return;
    }
    slot.kind = kDirectory;
    prepareDirectory(target, slot);
    return;
  }
  if (listener_ != nullptr && listener_->keepsExisting(destination_, entry.name, entry.fileSize, entry.checksum)) {
    slot.kind = kFileKept;
    return;
  }
  slot.kind = kFileHere;
  for (uint32_t i = 0; i < earlyCount_; ++i) {
    if (early_[i].position == slot.position && early_[i].job != OrderedWork::kNoEarlyJob) {
      slot.kind = kFileEarly;
      slot.key = i;
      return;
    }
  }
  if (!allowJobs || failsBeforeCreation(archive_, entry)) return;
  // The parent must exist now, or a later directory entry could make a creation succeed
  // that fails in turn; names met twice go in turn, so that the later content wins.
  size_t parent = stringLength(target);
  while (parent > 0 && !isPathSeparator(target[parent - 1])) --parent;
  if (parent > 0 && !isKnownDirectory(target, parent - 1)) return;
  const uint32_t keyCount = nameKeys(entry.name, keys);
  if (clashesWithPendingFile(keys, keyCount)) return;
  slot.key = keys[keyCount - 1];
  countPendingFile(slot.key, 1);
  slot.kind = kFileJob;
  slot.memory = unpackingMemory(archive_, entry);
  // Decoding takes far longer per byte than copying stored content.
  slot.priority = isDecodedEntry(entry) ? entry.fileSize : entry.fileSize / 8;
}

int ExtractionRun::report(Entry& slot) {
  DirectoryEntry entry;
  const int read = readDirectoryEntry(archive_, size_, slot.position, entry);
  if (slot.kind == kUnusable) {
    // Nothing of this entry is done and no progress is reported for it.
    if (read != kEntryValid) {
      logEntry(kMalformedEntryFormat, slot.number, slot.position, malformedReason(read));
      return kExtractMalformedDirectory;
    }
    logEntry(kUnsafeNameFormat, slot.number, slot.position, entry.name);
    return kExtractUnsafeName;
  }
  logFormattedText(kUnpackingFormat, entry.name);

  int result = kExtractOk;
  wchar_t target[kPathUnits];
  if (slot.kind == kTooLong) {
    // No full path fits: the name, with the destination it was meant for.
    wchar_t shown[2 * kPathUnits];
    boundedCopy(shown, 2 * kPathUnits, destination_);
    const size_t length = stringLength(shown);
    if (length > 0 && !isPathSeparator(shown[length - 1])) boundedConcat(shown, 2 * kPathUnits, L"\\");
    boundedConcat(shown, 2 * kPathUnits, entry.name);
    toBackslashes(shown);
    const DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(shown)};
    logFormatted(L"Error writing file %1 (the path is longer than 259 characters)%n", arguments);
    result = kExtractWriteFailed;
  } else if (slot.kind == kDirectory || slot.kind == kDirectoryHere) {
    targetOf(entry.name, target);
    if (slot.kind == kDirectoryHere) prepareDirectory(target, slot);
    if (slot.linked) {
      logFormattedText(kLinkFormat, entry.name);
      result = kExtractWriteFailed;
    }
    for (size_t length = 1; length < kPathUnits && listener_ != nullptr; ++length) {
      if (!wasCreated(slot.created, length)) continue;
      const wchar_t unit = target[length];
      target[length] = L'\0';
      listener_->onDirectoryCreated(destination_, relativePath(destination_, target));
      target[length] = unit;
    }
  } else if (slot.kind == kFileKept) {
    // Left as it is; the listener said why.
  } else {
    if (slot.kind == kFileJob) countPendingFile(slot.key, -1);
    FileOutcome& outcome = slot.kind == kFileEarly ? early_[slot.key].outcome : slot.outcome;
    if (slot.kind == kFileEarly) {
      EarlyFile& early = early_[slot.key];
      early.reported = true;
      // Cancelled before it ran (only a stopped run): unpacked here instead.
      if (!work_->takeEarly(early.job)) outcome.redo = true;
    }
    if (slot.kind == kFileHere || outcome.redo) {
      targetOf(entry.name, target);
      if (parentPassesLink(target)) {
        outcome.result = kExtractWriteFailed;
        outcome.written = false;
        outcome.messageCount = 1;
        outcome.messages[0] = kLinkFormat;
      } else {
        unpackFile(archive_, entry, target, INVALID_HANDLE_VALUE, nullptr, &scratch_, outcome);
      }
    }
    if (outcome.written && listener_ != nullptr) listener_->onFileWritten(destination_, entry.name);
    targetOf(entry.name, target);
    // Each message once: a failed write is often also a failed check of what was written.
    for (uint32_t i = 0; i < outcome.messageCount; ++i) {
      if (i > 0 && outcome.messages[i] == outcome.messages[i - 1]) continue;
      logFileMessage(outcome.messages[i], target, outcome.error);
    }
    result = outcome.result;
  }

  // Entries may share data, so the sum is held at the archive size.
  done_ += entry.storedSize < size_ - done_ ? entry.storedSize : size_ - done_;
  if (listener_ != nullptr) listener_->onProgress(done_, size_);
  if (result == kExtractOk && listener_ != nullptr && listener_->stopRequested()) {
    logFormattedText(L"Stopped on request after %1%n", entry.name);
    result = kExtractStopped;
  }
  timelineMark("entry-reported", slot.number);
  return result;
}

int ExtractionRun::runInOrder() {
  Entry slot;
  uint32_t number = 1;
  // Each valid entry is at least 20 bytes long and lies inside the archive, so the walk
  // moves forward and ends at the archive's end.
  for (uint32_t position = firstEntry_; position < size_; ++number) {
    slot.position = position;
    slot.number = number;
    readAhead(slot, false);
    const int result = report(slot);
    if (result != kExtractOk) return result;
    position += slot.length;
  }
  return kExtractOk;
}

int ExtractionRun::runAhead(uint32_t threads) {
  HeapBlock<Entry> slots(memoryAllocArray<Entry>(kLookahead));
  HeapBlock<uint16_t> pendingFiles(memoryAllocArray<uint16_t>(kFilterCounters));
  OrderedWork work;
  if (slots.get() == nullptr || pendingFiles.get() == nullptr ||
      work.start(*this, threads, kLookahead, kMemoryBudget) != OrderedWork::kOk)
    return runInOrder();
  for (uint32_t i = 0; i < kFilterCounters; ++i) pendingFiles.get()[i] = 0;
  slots_ = slots.get();
  pendingFiles_ = pendingFiles.get();
  work_ = &work;
  startEarly(threads);

  uint32_t position = firstEntry_;
  uint32_t read = 0;
  uint32_t reported = 0;
  // The last entry read must be reported before the walk reads on: it ends the walk, or it
  // waits for its turn.
  bool waiting = false;
  int result = kExtractOk;
  for (;;) {
    // The walk reads ahead as far as the window allows before it reports: the sooner a file
    // that takes long is found, the sooner a worker starts it, and the reporting has the time
    // until that file is done.
    while (!waiting && position < size_ && work.hasRoom()) {
      Entry& slot = slots_[read % kLookahead];
      slot.position = position;
      slot.number = read + 1;
      readAhead(slot, true);
      if (slot.kind == kFileJob) {
        work.submit(slot.memory, slot.priority);
      } else {
        work.submitDone();
      }
      ++read;
      if (slot.kind == kDirectory || slot.kind == kFileJob || slot.kind == kFileEarly) {
        position += slot.length;
      } else {
        waiting = true;
      }
    }
    if (work.outstanding() == 0) break;
    work.takeOldest();
    Entry& slot = slots_[reported % kLookahead];
    ++reported;
    result = report(slot);
    if (result != kExtractOk) break;
    if (waiting && reported == read) {
      waiting = false;
      position += slot.length;
    }
  }
  if (result != kExtractOk) work.stop();
  // The early files not reported go first, then the folders made ahead, then the early
  // folders no entry counted (none when the walk ends well).
  for (uint32_t i = 0; i < earlyCount_; ++i) {
    EarlyFile& early = early_[i];
    if (early.reported) continue;
    if (early.job != OrderedWork::kNoEarlyJob) work.takeEarly(early.job);
    if (early.fileCreated) DeleteFileW(early.target);
  }
  if (result != kExtractOk) undoAhead(reported, read);
  undoEarly();
  earlyCount_ = 0;
  slots_ = nullptr;
  pendingFiles_ = nullptr;
  work_ = nullptr;
  return result;
}

void ExtractionRun::runJob(uint32_t job) {
  if (job >= OrderedWork::kEarlyJob) {
    EarlyFile& early = early_[job - OrderedWork::kEarlyJob];
    DirectoryEntry entry;
    readDirectoryEntry(archive_, size_, early.position, entry);
    const HANDLE file = createNewTarget(early.target);
    if (file == INVALID_HANDLE_VALUE) {
      early.outcome.redo = true;
      return;
    }
    early.fileCreated = true;
    unpackFile(archive_, entry, early.target, file, work_, &scratch_, early.outcome);
    return;
  }
  Entry& slot = slots_[job % kLookahead];
  DirectoryEntry entry;
  readDirectoryEntry(archive_, size_, slot.position, entry);
  wchar_t target[kPathUnits];
  targetOf(entry.name, target);
  const HANDLE file = createNewTarget(target);
  if (file == INVALID_HANDLE_VALUE) {
    // Taken already (left before the run) or not to be created now: the entry's turn decides.
    slot.outcome.redo = true;
    return;
  }
  slot.fileCreated = true;
  unpackFile(archive_, entry, target, file, work_, &scratch_, slot.outcome);
}

void ExtractionRun::undoAhead(uint32_t first, uint32_t end) {
  for (uint32_t number = end; number-- > first;) {
    Entry& slot = slots_[number % kLookahead];
    if (slot.kind != kFileJob && slot.kind != kDirectory) continue;
    DirectoryEntry entry;
    readDirectoryEntry(archive_, size_, slot.position, entry);
    wchar_t target[kPathUnits];
    targetOf(entry.name, target);
    if (slot.kind == kFileJob) {
      // Only a file the worker created new; a job cancelled before it started made none.
      if (slot.fileCreated) DeleteFileW(target);
      continue;
    }
    // Deepest first; each was created by this run and holds nothing the run kept.
    for (size_t length = kPathUnits - 1; length > 0; --length) {
      if (!wasCreated(slot.created, length)) continue;
      target[length] = L'\0';
      RemoveDirectoryW(target);
    }
  }
}

namespace {

// Whether the first components of name (as many as count, "/" separated) are spelled the
// same in other, which has them as its first components too.
bool samePrefix(const wchar_t* other, const wchar_t* name, uint32_t count) {
  size_t end = 0;
  for (uint32_t seen = 0;; ++end) {
    if (name[end] == L'\0') break;
    if (name[end] == L'/' && ++seen == count) break;
  }
  for (size_t i = 0; i < end; ++i) {
    if (other[i] != name[i]) return false;
  }
  return other[end] == L'\0' || other[end] == L'/';
}

}  // namespace

bool ExtractionRun::mayStartEarly(uint32_t candidate, const DirectoryEntry& file) const {
  // Only "/" separates the folders the walk makes.
  for (const wchar_t* unit = file.name; *unit != L'\0'; ++unit) {
    if (*unit == L'\\') return false;
  }
  uint32_t keys[kPathUnits];
  const uint32_t count = nameKeys(file.name, keys);
  // Bit j: the folder of the name's first j + 1 components is a directory entry's name.
  uint32_t covered[(kPathUnits + 31) / 32] = {};
  bool directoryBefore = false;
  uint32_t other[kPathUnits];
  DirectoryEntry entry;
  for (uint32_t position = firstEntry_; position < size_; position += entry.entryLength) {
    if (readDirectoryEntry(archive_, size_, position, entry) != kEntryValid ||
        !isSafeEntryName(entry.name, entry.isDirectory()))
      break;  // the walk ends there
    if (position == candidate) continue;
    const uint32_t otherCount = nameKeys(entry.name, other);
    // Another entry of its name, or below it.
    if (otherCount >= count && other[count - 1] == keys[count - 1]) return false;
    // A file where one of its folders is.
    if (!entry.isDirectory() && otherCount < count && other[otherCount - 1] == keys[otherCount - 1]) return false;
    if (position > candidate) continue;
    if (entry.isDirectory()) directoryBefore = true;
    for (uint32_t j = 0; j + 1 < count && j < otherCount && other[j] == keys[j]; ++j) {
      if (!samePrefix(entry.name, file.name, j + 1)) return false;
      if (entry.isDirectory() && otherCount == j + 1) markCreated(covered, j);
    }
  }
  // Each folder of the name made by an entry before it; the destination by any directory
  // entry before it (the walk's first one makes what is missing of it).
  if (!directoryBefore) return false;
  for (uint32_t j = 0; j + 1 < count; ++j) {
    if (!wasCreated(covered, j)) return false;
  }
  return true;
}

void ExtractionRun::startEarly(uint32_t threads) {
  earlyCount_ = 0;
  if (threads < 2 || (listener_ != nullptr && listener_->mayKeepExisting(destination_))) return;
  const uint32_t most = threads - 1 < kMaxEarlyFiles ? threads - 1 : kMaxEarlyFiles;
  // The largest by the priority's measure, largest first, among the entries the walk reaches.
  uint32_t positions[kMaxEarlyFiles];
  uint32_t costs[kMaxEarlyFiles];
  uint32_t found = 0;
  DirectoryEntry entry;
  for (uint32_t position = firstEntry_; position < size_; position += entry.entryLength) {
    if (readDirectoryEntry(archive_, size_, position, entry) != kEntryValid ||
        !isSafeEntryName(entry.name, entry.isDirectory()))
      break;
    if (entry.isDirectory()) continue;
    const uint32_t cost = isDecodedEntry(entry) ? entry.fileSize : entry.fileSize / 8;
    if (cost < kEarlyMinimum || (found == most && cost <= costs[most - 1]) || failsBeforeCreation(archive_, entry))
      continue;
    uint32_t at = found < most ? found++ : most - 1;
    for (; at > 0 && costs[at - 1] < cost; --at) {
      costs[at] = costs[at - 1];
      positions[at] = positions[at - 1];
    }
    costs[at] = cost;
    positions[at] = position;
  }
  const size_t inside = stringLength(destination_);
  for (uint32_t i = 0; i < found; ++i) {
    readDirectoryEntry(archive_, size_, positions[i], entry);
    EarlyFile& early = early_[earlyCount_];
    if (!targetOf(entry.name, early.target) || !mayStartEarly(positions[i], entry)) continue;
    early.position = positions[i];
    early.job = OrderedWork::kNoEarlyJob;
    early.fileCreated = false;
    early.reported = false;
    for (uint32_t& word : early.created) word = 0;
    for (uint32_t& word : early.claimed) word = 0;
    ++earlyCount_;
    // Its folders, shallowest first; a link or a file on the way leaves the file to its turn.
    wchar_t prefix[kPathUnits];
    boundedCopy(prefix, kPathUnits, early.target);
    bool ready = true;
    for (size_t length = 1; prefix[length] != L'\0' && ready; ++length) {
      if (prefix[length] != L'/') continue;
      prefix[length] = L'\0';
      if (CreateDirectoryW(prefix, nullptr)) {
        markCreated(early.created, length);
      } else {
        const DWORD attributes = GetFileAttributesW(prefix);
        ready = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                !(length > inside && isLink(prefix, attributes));
      }
      prefix[length] = L'/';
    }
    if (ready) early.job = work_->submitEarly(unpackingMemory(archive_, entry), costs[i]);
  }
}

bool ExtractionRun::claimEarlyFolder(const wchar_t* path, size_t length) {
  for (uint32_t i = 0; i < earlyCount_; ++i) {
    EarlyFile& early = early_[i];
    if (!wasCreated(early.created, length) || wasCreated(early.claimed, length)) continue;
    size_t at = 0;
    while (at < length && path[at] == early.target[at]) ++at;
    if (at < length) continue;
    markCreated(early.claimed, length);
    return true;
  }
  return false;
}

bool ExtractionRun::isUnclaimedEarlyFolder(const wchar_t* path) const {
  const size_t length = stringLength(path);
  if (length >= kPathUnits) return false;
  for (uint32_t i = 0; i < earlyCount_; ++i) {
    const EarlyFile& early = early_[i];
    if (!wasCreated(early.created, length) || wasCreated(early.claimed, length)) continue;
    size_t at = 0;
    while (at < length && path[at] == early.target[at]) ++at;
    if (at == length) return true;
  }
  return false;
}

void ExtractionRun::undoEarly() {
  // Deepest first over all of them: one file's folder may hold another's.
  for (size_t length = kPathUnits - 1; length > 0; --length) {
    for (uint32_t i = 0; i < earlyCount_; ++i) {
      const EarlyFile& early = early_[i];
      if (!wasCreated(early.created, length) || wasCreated(early.claimed, length)) continue;
      wchar_t folder[kPathUnits];
      boundedCopy(folder, kPathUnits, early.target);
      folder[length] = L'\0';
      RemoveDirectoryW(folder);
    }
  }
}
