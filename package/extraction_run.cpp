#include "package/extraction_run.h"

#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "package/archive_format.h"
#include "package/package_archive.h"
#include "package/package_log.h"

namespace {

const wchar_t kUnpackingFormat[] = L"Unpacking - %1%n";
const wchar_t kMalformedEntryFormat[] = L"Malformed directory entry %1!u! at offset %2!u!: %3%n";
const wchar_t kUnsafeNameFormat[] = L"Unsafe name in directory entry %1!u! at offset %2!u!: %3%n";

const wchar_t* malformedReason(int readResult) {
  switch (readResult) {
    case kEntryPastEnd: return L"entry runs past the end of the archive";
    case kEntryTooShort: return L"entry length below 20";
    case kEntryUnterminated: return L"name not terminated inside the entry";
    case kEntryNameTooLong: return L"name longer than 259 units";
    default: return L"data lies beyond the end of the archive";
  }
}

void logName(const wchar_t* format, const wchar_t* name) {
  DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(name)};
  logFormatted(format, arguments);
}

void logEntry(const wchar_t* format, uint32_t number, uint32_t position, const wchar_t* text) {
  DWORD_PTR arguments[3] = {number, position, reinterpret_cast<DWORD_PTR>(text)};
  logFormatted(format, arguments);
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
      work_(nullptr) {
  knownDirectory_[0] = L'\0';
}

int ExtractionRun::run(uint32_t threads) { return threads > 1 ? runAhead(threads) : runInOrder(); }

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
  bool exists = false;
  // Only "/" splits: the prefixes are the destination's ancestors and the directories
  // inside the name, the destination itself only for the entry with an empty name.
  for (size_t length = 0;; ++length) {
    const wchar_t unit = prefix[length];
    if (unit != L'/' && unit != L'\0') continue;
    // A known directory would only fail with ERROR_ALREADY_EXISTS: nothing to report.
    if (length > 0 && !isKnownDirectory(prefix, length)) {
      prefix[length] = L'\0';
      if (CreateDirectoryW(prefix, nullptr)) {
        markCreated(slot.created, length);
        exists = unit == L'\0';
      } else if (unit == L'\0') {
        exists = GetLastError() == ERROR_ALREADY_EXISTS;
      }
      prefix[length] = unit;
    }
    if (unit == L'\0') break;
  }
  if (exists) boundedCopy(knownDirectory_, kPathUnits, target);
}

void ExtractionRun::readAhead(Entry& slot, bool allowJobs) {
  DirectoryEntry entry;
  const int read = readDirectoryEntry(archive_, size_, slot.position, entry);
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
  if (entry.isDirectory()) {
    slot.kind = kDirectory;
    for (uint32_t& word : slot.created) word = 0;
    // Anything at the target, file or directory, is left as it is and not reported.
    if (fileExists(target)) {
      boundedCopy(knownDirectory_, kPathUnits, target);
    } else {
      createDirectories(target, slot);
    }
    return;
  }
  slot.kind = kFileHere;
  if (!allowJobs || failsBeforeCreation(archive_, entry)) return;
  // A target that exists (left before the run, or an earlier entry of the same name) or
  // cannot be created now is unpacked in turn, exactly as one entry at a time would.
  slot.file = createNewTarget(target);
  if (slot.file == INVALID_HANDLE_VALUE) return;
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
  logName(kUnpackingFormat, entry.name);

  int result = kExtractOk;
  wchar_t target[kPathUnits];
  if (slot.kind == kTooLong) {
    logName(kErrorWritingFormat, entry.name);
    result = kExtractWriteFailed;
  } else if (slot.kind == kDirectory) {
    targetOf(entry.name, target);
    for (size_t length = 1; length < kPathUnits && listener_ != nullptr; ++length) {
      if (!wasCreated(slot.created, length)) continue;
      const wchar_t unit = target[length];
      target[length] = L'\0';
      listener_->onDirectoryCreated(destination_, relativePath(destination_, target));
      target[length] = unit;
    }
  } else {
    if (slot.kind == kFileHere || slot.outcome.redo) {
      targetOf(entry.name, target);
      unpackFile(archive_, entry, target, INVALID_HANDLE_VALUE, nullptr, slot.outcome);
    }
    if (slot.outcome.written && listener_ != nullptr) listener_->onFileWritten(destination_, entry.name);
    for (uint32_t i = 0; i < slot.outcome.messageCount; ++i) logName(slot.outcome.messages[i], entry.name);
    result = slot.outcome.result;
  }

  // Entries may share data, so the sum is held at the archive size.
  done_ += entry.storedSize < size_ - done_ ? entry.storedSize : size_ - done_;
  if (listener_ != nullptr) listener_->onProgress(done_, size_);
  return result;
}

int ExtractionRun::runInOrder() {
  Entry slot;
  slot.file = INVALID_HANDLE_VALUE;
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
  OrderedWork work;
  if (slots.get() == nullptr || work.start(*this, threads, kLookahead, kMemoryBudget) != OrderedWork::kOk)
    return runInOrder();
  slots_ = slots.get();
  work_ = &work;

  uint32_t position = firstEntry_;
  uint32_t read = 0;
  uint32_t reported = 0;
  // The last entry read must be reported before the walk reads on: it ends the walk, or it
  // is unpacked on this thread.
  bool waiting = false;
  int result = kExtractOk;
  for (;;) {
    while (!waiting && position < size_ && work.hasRoom()) {
      Entry& slot = slots_[read % kLookahead];
      slot.position = position;
      slot.number = read + 1;
      slot.file = INVALID_HANDLE_VALUE;
      readAhead(slot, true);
      if (slot.kind == kFileJob) {
        work.submit(slot.memory, slot.priority);
      } else {
        work.submitDone();
      }
      ++read;
      if (slot.kind == kDirectory || slot.kind == kFileJob) {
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
  if (result != kExtractOk) {
    work.stop();
    undoAhead(reported, read);
  }
  slots_ = nullptr;
  work_ = nullptr;
  return result;
}

void ExtractionRun::runJob(uint32_t job) {
  Entry& slot = slots_[job % kLookahead];
  DirectoryEntry entry;
  readDirectoryEntry(archive_, size_, slot.position, entry);
  wchar_t target[kPathUnits];
  targetOf(entry.name, target);
  const HANDLE file = slot.file;
  slot.file = INVALID_HANDLE_VALUE;
  unpackFile(archive_, entry, target, file, work_, slot.outcome);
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
      // A job cancelled before it started still holds its new, empty file.
      if (slot.file != INVALID_HANDLE_VALUE) CloseHandle(slot.file);
      slot.file = INVALID_HANDLE_VALUE;
      DeleteFileW(target);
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
