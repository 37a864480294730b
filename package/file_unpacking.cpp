#include "package/file_unpacking.h"

#include "LzmaDec.h"
#include "foundation/block_pool.h"
#include "foundation/handles.h"
#include "foundation/mapped_file.h"
#include "foundation/memory.h"
#include "foundation/ordered_work.h"
#include "foundation/output_file.h"
#include "foundation/view_guard.h"
#include "package/archive_checksum.h"
#include "package/extraction_codes.h"

const wchar_t kErrorWritingFormat[] = L"Error writing file %1%n";
const wchar_t kSizeMismatchFormat[] = L"Size mismatch for %1%n";
const wchar_t kChecksumMismatchFormat[] = L"CRC mismatch for %1%n";
const wchar_t kNoMemoryFormat[] = L"Not enough memory to unpack %1%n";

namespace {

// Read for the verification through the file's own mapping, delete to take the file back
// through its handle.
constexpr DWORD kTargetAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
// The SDK's probability tables hold this many entries besides the literal coder's
// 0x300 << (lc + lp) (NUM_BASE_PROBS in LzmaDec.c).
constexpr size_t kBaseProbabilities = 1984;
// One WriteFile at most this long, so that a stored file of any size goes out in full.
constexpr uint32_t kWriteChunk = 64u << 20;

inline uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

void report(FileOutcome& outcome, const wchar_t* format, int result) {
  // Right after the call that failed, the platform's error says why.
  if (format == kErrorWritingFormat && outcome.error == 0) outcome.error = GetLastError();
  if (outcome.messageCount < 2) outcome.messages[outcome.messageCount++] = format;
  outcome.result = result;
}

// A mapping or a view of the file could not be had: the process is short of address space.
void reportNoView(FileOutcome& outcome) {
  report(outcome, kErrorWritingFormat, kExtractWriteFailed);
  outcome.noView = true;
}

// Marks the open file for deletion when its handle closes (FileDispositionInfo), so the
// path is never opened again. Views and mappings of it must be gone.
// The platform's error of the failure that led here is kept for the message that follows.
bool deleteThroughHandle(HANDLE file) {
  const DWORD failure = GetLastError();
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  const bool deleted = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
  SetLastError(failure);
  return deleted;
}

// archiveChecksumUpdate of checksum over length bytes of a view, into checksum; false when
// the view's memory faulted (its file could not be read back).
bool guardedChecksum(const uint8_t* view, uint32_t length, uint32_t start, uint32_t& checksum) {
  uint32_t sum = start;
  auto body = [&]() { sum = archiveChecksumUpdate(start, view, length); };
  if (!runGuarded(view, length, body)) return false;
  checksum = sum;
  return true;
}

// The verification of a target that unpacking did not write (it could not be created, or
// the content had the wrong length): whatever is at the path is opened and checked.
void verifyTargetByPath(const DirectoryEntry& entry, const wchar_t* target, FileOutcome& outcome) {
  if (entry.fileSize == 0) {
    // An empty file cannot be mapped; its size and attributes say all there is to check.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(target, GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      report(outcome, kErrorWritingFormat, kExtractWriteFailed);
    } else if (attributes.nFileSizeHigh != 0 || attributes.nFileSizeLow != 0 || entry.checksum != 0) {
      // archiveChecksum of no bytes is 0.
      report(outcome, kChecksumMismatchFormat, kExtractChecksumMismatch);
    }
    return;
  }
  MappedFile mapped;
  uint32_t checksum = 0;
  if (mapped.open(target) != MappedFile::kOk || mapped.data() == nullptr ||
      !guardedChecksum(mapped.data(), mapped.size(), mapped.size(), checksum)) {
    report(outcome, kErrorWritingFormat, kExtractWriteFailed);
  } else if (mapped.size() != entry.fileSize || checksum != entry.checksum) {
    report(outcome, kChecksumMismatchFormat, kExtractChecksumMismatch);
  }
}

// The checksum of a file written through a handle, read through a mapping of that handle in
// views of kPieceBytes (one view up to kWholeViewLimit), as far as the file has been written:
// a file written in pieces can be checked piece by piece while the next ones are written.
class MappedCheck {
 public:
  static constexpr int kChecking = 0;
  static constexpr int kNoView = 1;   // a mapping or a view could not be had
  static constexpr int kFaulted = 2;  // the memory of a view faulted

  MappedCheck(HANDLE file, uint32_t fileSize)
      : file_(file), fileSize_(fileSize), checked_(0), checksum_(fileSize), failure_(kChecking) {}
  MappedCheck(const MappedCheck&) = delete;
  MappedCheck& operator=(const MappedCheck&) = delete;

  // Reads the file's bytes from where the last call ended up to end (fileSize, or a multiple
  // of kPieceBytes below it, all written by now) into the checksum. Does nothing once a call
  // has failed.
  void checkUpTo(uint32_t end) {
    if (failure_ != kChecking || checked_ >= end) return;
    // A mapping of the file as long as it is now, which holds end.
    KernelHandle mapping(CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) {
      failure_ = kNoView;
      return;
    }
    const uint32_t step = fileSize_ <= kWholeViewLimit ? fileSize_ : kPieceBytes;
    while (checked_ < end) {
      const uint32_t length = smaller(step, end - checked_);
      ViewHandle piece(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, checked_, length));
      if (!piece.valid()) {
        failure_ = kNoView;
        return;
      }
      if (!guardedChecksum(piece.get(), length, checksum_, checksum_)) {
        failure_ = kFaulted;
        return;
      }
      checked_ += length;
    }
  }
  int failure() const { return failure_; }
  uint32_t checksum() const { return checksum_; }

 private:
  HANDLE file_;
  uint32_t fileSize_;
  uint32_t checked_;  // bytes from the file's start in checksum_
  uint32_t checksum_;
  int failure_;
};

// The verification of a file written through file: its size from the handle, its checksum
// over a mapping of the same handle (continuing checked, when given, where it left off); or,
// when the whole file is mapped already as view (its mapping was created with the file's
// size, which sets the size of the new file), the checksum over view.
void verifyThroughHandle(HANDLE file, const DirectoryEntry& entry, const uint8_t* view, MappedCheck* checked,
                         FileOutcome& outcome) {
  LARGE_INTEGER size;
  // Under Wine the size query is one more round trip to the server for a handle that has
  // not been written through: skipped where the mapping fixed the size.
  if (view == nullptr && (!GetFileSizeEx(file, &size) || size.QuadPart != static_cast<LONGLONG>(entry.fileSize))) {
    report(outcome, kChecksumMismatchFormat, kExtractChecksumMismatch);
    return;
  }
  uint32_t checksum = entry.fileSize;
  if (view != nullptr) {
    if (!guardedChecksum(view, entry.fileSize, checksum, checksum)) {
      report(outcome, kErrorWritingFormat, kExtractWriteFailed);
      return;
    }
  } else if (entry.fileSize > 0) {
    // An empty file cannot be mapped; the checksum of no bytes is 0.
    MappedCheck own(file, entry.fileSize);
    MappedCheck& check = checked != nullptr ? *checked : own;
    check.checkUpTo(entry.fileSize);
    if (check.failure() == MappedCheck::kNoView) {
      reportNoView(outcome);
      return;
    }
    if (check.failure() == MappedCheck::kFaulted) {
      report(outcome, kErrorWritingFormat, kExtractWriteFailed);
      return;
    }
    checksum = check.checksum();
  }
  if (checksum != entry.checksum) report(outcome, kChecksumMismatchFormat, kExtractChecksumMismatch);
}

// A stream that did not give fileSize bytes: the file goes again, and what is left at the
// target (nothing) is what the verification finds.
void failDecoding(HANDLE file, const DirectoryEntry& entry, FileOutcome& outcome) {
  report(outcome, kSizeMismatchFormat, kExtractSizeMismatch);
  if (deleteThroughHandle(file)) {
    report(outcome, kErrorWritingFormat, kExtractWriteFailed);
  } else {
    verifyThroughHandle(file, entry, nullptr, nullptr, outcome);
  }
}

// Writes a file decoded in pieces on a thread of its own, and checks each piece of kPieceBytes
// through the file's mapping once it is written, while the decoder goes on with the next
// ones. The decoder decodes into a ring (its dictionary) and hands each decoded stretch
// over; before it decodes over a stretch of the ring, it waits until that stretch has been
// written.
class PieceWriter {
 public:
  PieceWriter(HANDLE file, MappedCheck& check)
      : file_(file), check_(check), ring_(nullptr), ringSize_(0), handed_(0), written_(0), ended_(false),
        abandoned_(false), failed_(false) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
  }
  ~PieceWriter() {
    finish(true);
    DeleteCriticalSection(&lock_);
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Starts the thread that writes from ring (ringSize bytes); false when it cannot be had
  // (the decoder then writes itself).
  bool start(const uint8_t* ring, uint32_t ringSize) {
    ring_ = ring;
    ringSize_ = ringSize;
    thread_.reset(
        CreateThread(nullptr, kWriterStackReserve, threadMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    return thread_.valid();
  }
  // Waits until length bytes after those handed over may be decoded into the ring; false
  // once a write has failed.
  bool waitForRoom(uint32_t length) {
    EnterCriticalSection(&lock_);
    while (!failed_ && static_cast<uint64_t>(written_) + ringSize_ < static_cast<uint64_t>(handed_) + length)
      SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    const bool room = !failed_;
    LeaveCriticalSection(&lock_);
    return room;
  }
  // The next length bytes of the ring, after those handed over before, are decoded.
  void handOver(uint32_t length) {
    EnterCriticalSection(&lock_);
    handed_ += length;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
  }
  // Nothing more comes: waits until the thread has written what was handed over (or, when
  // abandoning, until it stops at once) and ends it. Answers whether everything handed over
  // was written in full.
  bool finish(bool abandon) {
    if (!thread_.valid()) return true;
    EnterCriticalSection(&lock_);
    ended_ = true;
    abandoned_ = abandon;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    return !failed_ && written_ == handed_;
  }

 private:
  // Reserved, not committed: the thread writes and checksums, nothing deeper.
  static constexpr SIZE_T kWriterStackReserve = 64 * 1024;

  static DWORD WINAPI threadMain(void* self) {
    static_cast<PieceWriter*>(self)->writeLoop();
    return 0;
  }
  void writeLoop() {
    EnterCriticalSection(&lock_);
    for (;;) {
      while (written_ == handed_ && !ended_) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
      if (abandoned_ || written_ == handed_) break;
      const uint32_t at = written_ % ringSize_;
      const uint32_t length = smaller(smaller(handed_ - written_, ringSize_ - at), kPieceBytes);
      const uint32_t end = written_ + length;
      LeaveCriticalSection(&lock_);
      DWORD done = 0;
      const bool ok = WriteFile(file_, ring_ + at, length, &done, nullptr) && done == length;
      // The whole pieces written so far; the caller checks the rest once all is written.
      if (ok) check_.checkUpTo(end - end % kPieceBytes);
      EnterCriticalSection(&lock_);
      if (!ok) {
        failed_ = true;
        WakeAllConditionVariable(&changed_);
        break;
      }
      written_ = end;
      WakeAllConditionVariable(&changed_);
    }
    LeaveCriticalSection(&lock_);
  }

  HANDLE file_;
  MappedCheck& check_;
  const uint8_t* ring_;
  uint32_t ringSize_;
  KernelHandle thread_;
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE changed_;
  uint32_t handed_;   // bytes of the file decoded into the ring
  uint32_t written_;  // bytes of the file written
  bool ended_;
  bool abandoned_;
  bool failed_;
};

// The decoders' tables come straight from the platform's pages, not from the process heap:
// allocated and freed for every compressed file, on several threads at once, in the heap they
// left room that the listener's lasting blocks (record lines, paths) split, and the heap grew
// with every file.
void* pageAlloc(ISzAllocPtr, size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
void pageFree(ISzAllocPtr, void* address) {
  if (address != nullptr) VirtualFree(address, 0, MEM_RELEASE);
}
const ISzAlloc kDecoderMemory = {pageAlloc, pageFree};

// The LZMA decoder of one entry: its probability tables and, for a file decoded in pieces,
// its dictionary.
class Decoder {
 public:
  static constexpr int kDone = 0;
  static constexpr int kShort = 1;    // the stream failed or ended before fileSize bytes
  static constexpr int kStopped = 2;  // the work is stopping
  static constexpr int kFaulted = 3;  // the memory of a view faulted

  Decoder() : dictionarySize_(0) { LzmaDec_CONSTRUCT(&state_); }
  ~Decoder() { LzmaDec_FreeProbs(&state_, &kDecoderMemory); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // SZ_OK, SZ_ERROR_UNSUPPORTED (properties) or SZ_ERROR_MEM.
  SRes prepare(const uint8_t* properties, uint32_t fileSize) {
    const SRes result = LzmaDec_AllocateProbs(&state_, properties, kLzmaPropertySize, &kDecoderMemory);
    if (result != SZ_OK || fileSize <= kWholeViewLimit) return result;
    dictionarySize_ = smaller(state_.prop.dicSize, fileSize);
    dictionary_.reset(static_cast<uint8_t*>(memoryAlloc(dictionarySize_)));
    return dictionary_.get() != nullptr ? SZ_OK : SZ_ERROR_MEM;
  }

  // Decodes size bytes straight into out, which serves as the dictionary (the file's own
  // view). Answers kDone when all size bytes came, kShort when the stream failed or ended
  // first, kFaulted when the memory of out or of the stream faulted.
  int decodeInto(uint8_t* out, uint32_t size, const uint8_t* stream, uint32_t streamLength) {
    state_.dic = out;
    state_.dicBufSize = size;
    LzmaDec_Init(&state_);
    SRes result = SZ_ERROR_DATA;
    auto decode = [&]() {
      SizeT consumed = streamLength;
      ELzmaStatus status;
      result = LzmaDec_DecodeToDic(&state_, size, stream, &consumed, LZMA_FINISH_ANY, &status);
    };
    const ViewRange views[2] = {{out, size}, {stream, streamLength}};
    const bool ran = runGuarded(views, 2, decode);
    const bool complete = result == SZ_OK && state_.dicPos == size;
    state_.dic = nullptr;
    return !ran ? kFaulted : complete ? kDone : kShort;
  }

  // The dictionary of a file decoded in pieces (after prepare).
  const uint8_t* dictionary() const { return dictionary_.get(); }
  uint32_t dictionarySize() const { return dictionarySize_; }

  // Decodes size bytes into the dictionary and writes them to file piece by piece, or hands
  // them to writer (may be null), which writes them. A write that comes up short ends the
  // writing; the verification then finds the short file.
  int decodeToFile(HANDLE file, uint32_t size, const uint8_t* stream, uint32_t streamLength, const OrderedWork* work,
                   PieceWriter* writer) {
    state_.dic = dictionary_.get();
    state_.dicBufSize = dictionarySize_;
    LzmaDec_Init(&state_);
    int outcome = kDone;
    for (uint32_t left = size; left > 0;) {
      if (work != nullptr && work->stopping()) {
        outcome = kStopped;
        break;
      }
      if (state_.dicPos == state_.dicBufSize) state_.dicPos = 0;
      const SizeT start = state_.dicPos;
      const SizeT limit = start + smaller(smaller(left, kPieceBytes), static_cast<uint32_t>(state_.dicBufSize - start));
      if (writer != nullptr && !writer->waitForRoom(static_cast<uint32_t>(limit - start))) break;
      SizeT consumed = streamLength;
      SRes result = SZ_ERROR_DATA;
      auto decode = [&]() {
        ELzmaStatus status;
        result = LzmaDec_DecodeToDic(&state_, limit, stream, &consumed, LZMA_FINISH_ANY, &status);
      };
      if (!runGuarded(stream, streamLength, decode)) {
        outcome = kFaulted;
        break;
      }
      stream += consumed;
      streamLength -= static_cast<uint32_t>(consumed);
      const uint32_t produced = static_cast<uint32_t>(state_.dicPos - start);
      DWORD written = 0;
      if (writer != nullptr) {
        writer->handOver(produced);
      } else if (produced > 0 &&
                 (!WriteFile(file, state_.dic + start, produced, &written, nullptr) || written != produced)) {
        break;
      }
      left -= produced;
      if (left > 0 && (result != SZ_OK || produced == 0)) {
        outcome = kShort;
        break;
      }
    }
    state_.dic = nullptr;
    return outcome;
  }

 private:
  CLzmaDec state_;
  HeapBlock<uint8_t> dictionary_;
  uint32_t dictionarySize_;
};

void writeStored(HANDLE file, const uint8_t* content, uint32_t length) {
  while (length > 0) {
    const uint32_t chunk = smaller(length, kWriteChunk);
    DWORD written = 0;
    if (!WriteFile(file, content, chunk, &written, nullptr) || written != chunk) return;
    content += chunk;
    length -= chunk;
  }
}

// Allocates the file's space on its volume before a view of it is written: without that, a
// full drive or a quota shows only as a fault of the view's memory. False when the volume
// refuses; true also where the platform or the file system cannot reserve space at all
// (Wine 8 answers ERROR_CALL_NOT_IMPLEMENTED): the guard around the decoding then catches
// the fault.
bool reserveSpace(HANDLE file, uint32_t size) {
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = size;
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof(allocation))) return true;
  const DWORD error = GetLastError();
  return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_INVALID_PARAMETER;
}

// A file up to kWholeViewLimit, decoded straight into its own mapping.
void decodeIntoMapping(HANDLE file, Decoder& decoder, const DirectoryEntry& entry, const uint8_t* stored,
                       FileOutcome& outcome) {
  if (!reserveSpace(file, entry.fileSize)) {
    deleteThroughHandle(file);
    report(outcome, kErrorWritingFormat, kExtractWriteFailed);
    return;
  }
  // Creating the mapping with the file's size extends the new file to it.
  KernelHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, entry.fileSize, nullptr));
  ViewHandle view(mapping.valid() ? MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, entry.fileSize) : nullptr);
  if (!view.valid()) {
    mapping.reset();
    deleteThroughHandle(file);
    reportNoView(outcome);
    return;
  }
  const int decoded =
      decoder.decodeInto(view.get(), entry.fileSize, stored + kLzmaPropertySize, entry.storedSize - kLzmaPropertySize);
  if (decoded != Decoder::kDone) {
    view.reset();
    mapping.reset();
    if (decoded == Decoder::kShort) {
      failDecoding(file, entry, outcome);
    } else {
      deleteThroughHandle(file);
      report(outcome, kErrorWritingFormat, kExtractWriteFailed);
    }
    return;
  }
  outcome.written = true;
  verifyThroughHandle(file, entry, view.get(), nullptr, outcome);
}

// Where a small file goes in a scratch block: the decoder's tables at its start, the content
// after them, and room for one byte more, so that reading the file back shows a file longer
// than written.
struct ScratchLayout {
  size_t tableBytes;
  uint8_t* content;
};

// The layout of entry in block (may be null); false when there is no block or the entry does
// not fit. An entry whose properties the decoder rejects needs no tables.
bool layScratch(uint8_t* block, const uint8_t* archive, const DirectoryEntry& entry, ScratchLayout& layout) {
  if (block == nullptr) return false;
  // Rounded up so that the content starts aligned as the heap aligns.
  layout.tableBytes = (unpackingMemory(archive, entry) + 15) & ~static_cast<size_t>(15);
  if (layout.tableBytes >= BlockPool::kBlockBytes || entry.fileSize >= BlockPool::kBlockBytes - layout.tableBytes)
    return false;
  layout.content = block + layout.tableBytes;
  return true;
}

// The decoder's tables in the scratch block: handed out once, never freed on their own.
struct ScratchTables {
  ISzAlloc interface;  // first, so that the library's pointer to it is a pointer to this
  uint8_t* block;
  size_t bytes;
};
void* scratchAlloc(ISzAllocPtr memory, size_t size) {
  const ScratchTables* tables = reinterpret_cast<const ScratchTables*>(memory);
  return size <= tables->bytes ? tables->block : nullptr;
}
void scratchFree(ISzAllocPtr, void*) {}

// The verification of a small file written through file: read back through the same handle
// into room bytes (fileSize + 1) of buffer, its length and checksum compared with the entry.
void verifyByReading(HANDLE file, const DirectoryEntry& entry, uint8_t* buffer, FileOutcome& outcome) {
  // Back to the start through the file position, not a read at an offset: Wine posts a
  // read with an OVERLAPPED to the handle's completion port, one more round trip.
  LARGE_INTEGER start;
  start.QuadPart = 0;
  DWORD read = 0;
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !ReadFile(file, buffer, entry.fileSize + 1, &read, nullptr)) {
    report(outcome, kErrorWritingFormat, kExtractWriteFailed);
  } else if (read != entry.fileSize || archiveChecksum(buffer, read) != entry.checksum) {
    report(outcome, kChecksumMismatchFormat, kExtractChecksumMismatch);
  }
}

// A small compressed file: decoded into the scratch block, written with one call and read
// back for the verification. A write that fails (a full drive) takes the file away again, as
// a file whose space cannot be had for its mapping.
void decodeIntoScratch(HANDLE file, const DirectoryEntry& entry, const uint8_t* stored, const ScratchLayout& layout,
                       FileOutcome& outcome) {
  ScratchTables tables = {{scratchAlloc, scratchFree}, layout.content - layout.tableBytes, layout.tableBytes};
  SizeT produced = entry.fileSize;
  SizeT consumed = entry.storedSize - kLzmaPropertySize;
  SRes result = SZ_ERROR_DATA;
  auto decode = [&]() {
    ELzmaStatus status;
    result = LzmaDecode(layout.content, &produced, stored + kLzmaPropertySize, &consumed, stored, kLzmaPropertySize,
                        LZMA_FINISH_ANY, &status, &tables.interface);
  };
  if (!runGuarded(stored, entry.storedSize, decode)) {
    deleteThroughHandle(file);
    report(outcome, kErrorWritingFormat, kExtractWriteFailed);
    return;
  }
  if (result != SZ_OK || produced != entry.fileSize) {
    failDecoding(file, entry, outcome);
    return;
  }
  DWORD written = 0;
  if (!WriteFile(file, layout.content, entry.fileSize, &written, nullptr) || written != entry.fileSize) {
    // A disk file takes fewer bytes than given only when its volume is full.
    if (written != entry.fileSize && GetLastError() == 0) SetLastError(ERROR_DISK_FULL);
    deleteThroughHandle(file);
    report(outcome, kErrorWritingFormat, kExtractWriteFailed);
    return;
  }
  outcome.written = true;
  verifyByReading(file, entry, layout.content, outcome);
}

// A compressed entry with more than its property bytes stored holds a stream; any other
// entry's content is its stored bytes.
bool hasStream(const DirectoryEntry& entry) { return entry.isCompressed() && entry.storedSize > kLzmaPropertySize; }
bool hasWrongLength(const DirectoryEntry& entry) { return !hasStream(entry) && entry.storedSize != entry.fileSize; }

}  // namespace

bool isDecodedEntry(const DirectoryEntry& entry) { return hasStream(entry) && entry.fileSize > 0; }

bool failsBeforeCreation(const uint8_t* archive, const DirectoryEntry& entry) {
  if (!isDecodedEntry(entry)) return hasWrongLength(entry);
  CLzmaProps properties;
  return LzmaProps_Decode(&properties, archive + entry.dataOffset, kLzmaPropertySize) != SZ_OK;
}

size_t unpackingMemory(const uint8_t* archive, const DirectoryEntry& entry) {
  CLzmaProps properties;
  if (!isDecodedEntry(entry) || LzmaProps_Decode(&properties, archive + entry.dataOffset, kLzmaPropertySize) != SZ_OK)
    return 0;
  size_t bytes = (kBaseProbabilities + (static_cast<size_t>(0x300) << (properties.lc + properties.lp))) *
                 sizeof(CLzmaProb);
  if (entry.fileSize > kWholeViewLimit) bytes += smaller(properties.dicSize, entry.fileSize);
  return bytes;
}

HANDLE createNewTarget(const wchar_t* target) {
  return CreateFileW(target, kTargetAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void unpackFile(const uint8_t* archive, const DirectoryEntry& entry, const wchar_t* target, HANDLE created,
                const OrderedWork* work, BlockPool* scratch, FileOutcome& outcome) {
  outcome.result = kExtractOk;
  outcome.written = false;
  outcome.redo = false;
  outcome.noView = false;
  outcome.messageCount = 0;
  outcome.error = 0;
  FileHandle file(created);
  const uint8_t* stored = archive + entry.dataOffset;
  const bool decoded = isDecodedEntry(entry);
  // A file that fits in the scratch block needs no mapping and no view: those are five round
  // trips to the platform (under Wine, its server: the mapping, its information, the view,
  // the unmapping and the mapping's close), an unmapped view interrupts every processor that
  // runs one of the process's threads, and writing through a view costs more per byte than
  // one write from memory that is used again. Its decoder's tables come from the block too.
  BorrowedBlock block(scratch);
  ScratchLayout layout;
  const bool small = layScratch(block.get(), archive, entry, layout);
  Decoder decoder;
  CLzmaProps properties;
  const SRes prepared = !decoded ? SZ_OK
                        : small  ? LzmaProps_Decode(&properties, stored, kLzmaPropertySize)
                                 : decoder.prepare(stored, entry.fileSize);
  // A failure that one-thread extraction meets before creating anything: a file created for
  // it goes again, and the extraction's own thread unpacks the entry when its turn comes.
  const bool wrongLength = hasWrongLength(entry);
  if (file.valid() && (wrongLength || prepared != SZ_OK)) {
    deleteThroughHandle(file.get());
    outcome.redo = true;
    return;
  }
  if (wrongLength || prepared == SZ_ERROR_UNSUPPORTED) {
    report(outcome, kSizeMismatchFormat, kExtractSizeMismatch);
    verifyTargetByPath(entry, target, outcome);
    return;
  }
  if (prepared != SZ_OK) {
    report(outcome, kNoMemoryFormat, kExtractNoMemory);
    return;
  }
  if (!file.valid()) {
    file.reset(createOrTruncateFile(target, kTargetAccess, FILE_SHARE_READ));
    if (!file.valid()) {
      report(outcome, kErrorWritingFormat, kExtractWriteFailed);
      verifyTargetByPath(entry, target, outcome);
      return;
    }
  }

  if (!decoded) {
    writeStored(file.get(), stored, entry.fileSize);
    outcome.written = true;
    if (small) {
      verifyByReading(file.get(), entry, layout.content, outcome);
    } else {
      verifyThroughHandle(file.get(), entry, nullptr, nullptr, outcome);
    }
  } else if (small) {
    decodeIntoScratch(file.get(), entry, stored, layout, outcome);
  } else if (entry.fileSize <= kWholeViewLimit) {
    decodeIntoMapping(file.get(), decoder, entry, stored, outcome);
  } else {
    // Beside the other workers (work given), the writes and the check of the written pieces
    // run on a thread of their own while the decoding goes on: a file this large is the one
    // the others wait for.
    MappedCheck check(file.get(), entry.fileSize);
    PieceWriter writer(file.get(), check);
    const bool piecesBeside = work != nullptr && writer.start(decoder.dictionary(), decoder.dictionarySize());
    const int decodedPieces =
        decoder.decodeToFile(file.get(), entry.fileSize, stored + kLzmaPropertySize,
                             entry.storedSize - kLzmaPropertySize, work, piecesBeside ? &writer : nullptr);
    const bool allWritten =
        writer.finish(decodedPieces == Decoder::kStopped || decodedPieces == Decoder::kFaulted) && piecesBeside;
    if (decodedPieces == Decoder::kStopped) {
      deleteThroughHandle(file.get());
    } else if (decodedPieces == Decoder::kFaulted) {
      deleteThroughHandle(file.get());
      report(outcome, kErrorWritingFormat, kExtractWriteFailed);
    } else if (decodedPieces == Decoder::kShort) {
      failDecoding(file.get(), entry, outcome);
    } else {
      outcome.written = true;
      // A check that the writer's thread began goes on where it stopped; after a short write
      // the file is checked afresh, as without that thread.
      verifyThroughHandle(file.get(), entry, nullptr, allWritten ? &check : nullptr, outcome);
    }
  }
  // Address space is shared with the other workers' views: on a worker, such a failure would
  // depend on the number of threads. The file goes again and the entry's turn decides.
  if (created != INVALID_HANDLE_VALUE && outcome.noView) {
    deleteThroughHandle(file.get());
    outcome.redo = true;
  }
}
