// PackageBuilder: the walk queues items; writeQueued compresses the files on worker threads
// and writes stored forms, entry records and lines on the calling thread in walk order; the
// directory and header follow in the layout described in archive_format.h.
//
// Threads: the workers share one Pipeline under an SRW lock with one condition variable.
// A worker takes the largest file not yet started whose encoder fits the encoder budget and
// whose in-memory result fits the result budget; the file the writer waits for (the lowest
// walk index not started) ignores the result budget, so the writer always gets what it needs
// next. Everything a worker produces stays in its job until the writer has appended it; the
// writer alone touches the output file, the entry table and the log.
#include "package/package_builder.h"

#include <new>

#include "Alloc.h"
#include "LzmaEnc.h"
#include "foundation/handles.h"
#include "foundation/mapped_file.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/sorted_string_list.h"
#include "foundation/thread_count.h"
#include "foundation/view_guard.h"
#include "package/archive_checksum.h"
#include "package/package_log.h"

namespace {

const wchar_t kErrorReadingFormat[] = L"Error reading file %1%n";
const wchar_t kUnableToCompressFormat[] = L"Unable to compress %1 - %2!d!. Writing file uncompressed%n";
const wchar_t kShortWriteFormat[] = L"%1 had a problem. %2!d! bytes, but %3!d! written%n";
const wchar_t kFileLineFormat[] = L"%1%t%2!d! bytes (%3!d!)%n";
const wchar_t kDirectoryLineFormat[] = L"%1%t<DIR>%n";

constexpr int kLzmaLevel = 9;
// What level 9 declares: lc 3, lp 0, pb 2 and a 64 MiB dictionary. A file smaller than the
// dictionary is encoded with a window of its own size (no match can reach further back),
// and the stream decodes the same under the larger declared dictionary.
constexpr uint8_t kStoredProperties[kLzmaPropertySize] = {0x5D, 0x00, 0x00, 0x00, 0x04};
constexpr uint32_t kLargestWindow = 64u << 20;
constexpr uint32_t kSmallestWindow = 1u << 12;  // the encoder's own lower bound
// Room a stream may take beyond the file size before the file is stored as it is.
constexpr uint64_t kStreamSlack = PackageBuilder::kCompressionSlack - kLzmaPropertySize;
constexpr uint64_t kFallbackBudget = 512u << 20;

ArchiveEntry* newEntry(const wchar_t* name, bool isDirectory, uint32_t checksum, uint32_t dataOffset,
                       uint32_t fileSize, uint32_t storedSize, bool compressed) {
  void* block = memoryAlloc(sizeof(ArchiveEntry));
  if (block == nullptr) return nullptr;
  return new (block) ArchiveEntry(name, isDirectory, checksum, dataOffset, fileSize, storedSize, compressed);
}

// One WriteFile; answers the bytes written (0 when the call fails).
uint32_t writeSome(HANDLE file, const void* bytes, uint32_t count) {
  DWORD written = 0;
  if (!WriteFile(file, bytes, count, &written, nullptr)) return 0;
  return written;
}

bool writeAll(HANDLE file, const void* bytes, uint32_t count) { return writeSome(file, bytes, count) == count; }

// Level 9 with the window cut to the file. A file of kLargeFileSize or more gets the SDK's
// match finder on a thread of its own beside the encoder (numThreads 2; its matches are the
// single-threaded finder's, so the stream does not depend on it) and follows at most
// kLargeFileCycles links of the binary tree per position instead of level 9's 48: the
// largest files are the longest single jobs of a build, and on a 60 MB log the fewer cycles
// take about a third of the time for a stream about 7% longer (decoded as fast). Smaller
// files keep level 9 on one thread each: the workers already use the cores.
constexpr uint64_t kLargeFileSize = 4u << 20;
constexpr uint32_t kLargeFileCycles = 8;
void encoderProperties(CLzmaEncProps& properties, uint64_t fileSize) {
  LzmaEncProps_Init(&properties);
  properties.level = kLzmaLevel;
  properties.reduceSize = fileSize;
  const bool large = fileSize >= kLargeFileSize;
  properties.numThreads = large ? 2 : 1;
  if (large) properties.mc = kLargeFileCycles;
}

// Bytes that one encoder takes for a file of fileSize bytes: the window is the file's size
// (at least 4 KiB) up to 64 MiB, and the binary-tree match finder needs about 9.5 bytes per
// window byte plus its hash table (about 700 MB at 64 MiB). Budgets how many run at once.
uint64_t encoderMemory(uint64_t fileSize) {
  uint32_t window = fileSize > kLargestWindow ? kLargestWindow : static_cast<uint32_t>(fileSize);
  if (window < kSmallestWindow) window = kSmallestWindow;
  // The hash table of the four-byte binary-tree match finder (LzFind.c): the window rounded
  // up to a power of two, halved, halved again above 16 Mi entries, at least 64 Ki.
  uint32_t hash = window - 1;
  hash |= hash >> 1;
  hash |= hash >> 2;
  hash |= hash >> 4;
  hash |= hash >> 8;
  hash |= hash >> 16;
  hash >>= 1;
  if (hash >= (1u << 24)) hash >>= 1;
  hash |= 0xFFFF;
  uint64_t hashBytes = 4 * (static_cast<uint64_t>(hash) + 1 + (1u << 10) + (1u << 16));
  uint64_t treeBytes = 8 * (static_cast<uint64_t>(window) + 1);  // two links per position
  uint64_t windowBytes = (static_cast<uint64_t>(window) + (1u << 13)) * 3 / 2;
  constexpr uint64_t kEncoderState = 2u << 20;  // price tables, range coder, saved state
  // The match finder's thread hands its matches over in blocks (LzFindMt.c: 256 KiB of
  // hashes, 4 MiB of tree results).
  constexpr uint64_t kFinderThreadBlocks = 5u << 20;
  return hashBytes + treeBytes + windowBytes + kEncoderState + (fileSize >= kLargeFileSize ? kFinderThreadBlocks : 0);
}

}  // namespace

const wchar_t* recordedName(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  const wchar_t* rest = path;
  for (;;) {
    if (isPathSeparator(*rest)) {
      ++rest;
      continue;
    }
    if (rest[0] == L'.') {
      uint32_t dots = rest[1] == L'.' ? 2 : 1;
      if (rest[dots] == L'\0' || isPathSeparator(rest[dots])) {
        rest += dots;
        continue;
      }
    }
    return rest;
  }
}

// How a finished file job's stored form is held until the writer appends it.
enum class Held : uint8_t {
  kEmpty,       // an empty file: nothing to write
  kUnreadable,  // the source could not be opened, mapped or read completely
  kMemory,      // the compressed form, or a small file's own bytes, in buffer
  kMapping,     // the file's own bytes, in its mapping
  kTempFile,    // the compressed form in a delete-on-close temporary file
  kSource,      // the file's own bytes, copied from the source in pieces by the writer
};

enum class JobState : uint8_t { kQueued, kRunning, kDone };

// One queued item. The worker fills the results; the writer reads them once the state is
// kDone (both under the pipeline's lock, which orders the memory accesses).
struct BuildJob {
  wchar_t* path = nullptr;  // as reported by the walk, owned
  bool isDirectory = false;
  uint32_t reportedSize = 0;  // nFileSizeLow of the find data, for the printed line
  uint64_t foundSize = 0;     // the full find-data size: chooses the path and the budget

  JobState state = JobState::kQueued;
  Held held = Held::kUnreadable;
  uint32_t fileSize = 0;
  uint32_t storedSize = 0;
  uint32_t checksum = 0;
  bool compressed = false;
  int compressCode = 0;  // non-zero: "Unable to compress" with this code
  uint8_t* buffer = nullptr;
  MappedFile* mapping = nullptr;
  FileHandle tempFile;
  uint64_t encoderCost = 0;  // reserved while running
  uint64_t resultCost = 0;   // reserved while running and held until written
  uint32_t handleCost = 0;   // open handles: reserved while running and held until written

  ~BuildJob() { releaseResult(); memoryFree(path); }
  void releaseResult() {
    memoryFree(buffer);
    buffer = nullptr;
    delete mapping;
    mapping = nullptr;
    tempFile.reset();
  }
};

namespace {

// What the workers share. Jobs are the queued files in walk order; order lists their
// indices largest first.
struct Pipeline {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  BuildJob** jobs = nullptr;
  uint32_t count = 0;
  uint32_t* order = nullptr;
  uint32_t firstQueuedInOrder = 0;  // positions of order before it are all started
  uint32_t lowestQueued = 0;        // walk index: every job before it is started
  uint64_t encoderBudget = 0;
  uint64_t resultBudget = 0;
  uint64_t encodersInUse = 0;
  uint64_t resultsInUse = 0;
  uint32_t handlesInUse = 0;
  uint32_t running = 0;
  bool compress = true;
  bool storeIncompressible = false;
};

// ISeqInStream over a file read in pieces, checksummed on the way.
struct FileInStream {
  ISeqInStream vt;
  HANDLE file;
  uint32_t checksum;
  uint64_t read;
  bool failed;
};

SRes readPiece(ISeqInStreamPtr stream, void* buffer, size_t* size) {
  FileInStream* self = reinterpret_cast<FileInStream*>(const_cast<ISeqInStream*>(stream));
  DWORD want = *size > PackageBuilder::kCopyPieceSize ? PackageBuilder::kCopyPieceSize : static_cast<DWORD>(*size);
  DWORD got = 0;
  if (!ReadFile(self->file, buffer, want, &got, nullptr)) {
    self->failed = true;
    *size = 0;
    return SZ_ERROR_READ;
  }
  self->checksum = archiveChecksumUpdate(self->checksum, static_cast<const uint8_t*>(buffer), got);
  self->read += got;
  *size = got;
  return SZ_OK;
}

// ISeqOutStream into a temporary file, refusing what goes beyond room bytes.
struct FileOutStream {
  ISeqOutStream vt;
  HANDLE file;
  uint64_t room;
  uint64_t written;
  bool overflow;
};

size_t writePiece(ISeqOutStreamPtr stream, const void* bytes, size_t size) {
  FileOutStream* self = reinterpret_cast<FileOutStream*>(const_cast<ISeqOutStream*>(stream));
  if (size > self->room - self->written) {
    self->overflow = true;
    return 0;
  }
  uint32_t written = writeSome(self->file, bytes, static_cast<uint32_t>(size));
  self->written += written;
  return written;
}

// A new file in the temporary folder that disappears when its handle is closed.
HANDLE createTempFile() {
  wchar_t folder[kPathUnits];
  wchar_t path[kPathUnits];
  DWORD length = GetTempPathW(kPathUnits, folder);
  if (length == 0 || length >= kPathUnits || GetTempFileNameW(folder, L"zpk", 0, path) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) DeleteFileW(path);
  return file;
}

// A mapped file whose own bytes are stored: a small one is copied to the heap and its
// mapping closed, so that the results waiting for the writer hold no handles; a view would
// take 64 KiB of address space anyway.
// A view that faults while it is copied makes the file unreadable.
void keepOwnBytes(BuildJob& job) {
  if (job.fileSize > PackageBuilder::kHeapCopySize) return;
  uint8_t* buffer = static_cast<uint8_t*>(memoryAlloc(job.fileSize));
  if (buffer == nullptr) return;
  const uint8_t* bytes = job.mapping->data();
  auto copy = [&]() {
    for (uint32_t i = 0; i < job.fileSize; ++i) buffer[i] = bytes[i];
  };
  if (!runGuarded(bytes, job.fileSize, copy)) {
    memoryFree(buffer);
    job.releaseResult();
    job.held = Held::kUnreadable;
    return;
  }
  delete job.mapping;
  job.mapping = nullptr;
  job.buffer = buffer;
  job.held = Held::kMemory;
}

// Files up to this size are encoded by their worker's one encoder, kept from file to file:
// its tables (a few MiB at the smallest window) are allocated once, not for every file, which
// under Wine costs page faults and a flush of every core's mappings each time. The encoder is
// set up afresh for each file, so the stream is the same.
constexpr uint32_t kReusedEncoderSize = 64u << 10;

class WorkerEncoder {
 public:
  WorkerEncoder() = default;
  WorkerEncoder(const WorkerEncoder&) = delete;
  WorkerEncoder& operator=(const WorkerEncoder&) = delete;
  ~WorkerEncoder() { reset(); }
  // The encoder, made at the first call; null when it cannot be had.
  CLzmaEncHandle get() {
    if (handle_ == nullptr) handle_ = LzmaEnc_Create(&g_Alloc);
    return handle_;
  }
  // Frees the encoder (one abandoned in the middle of a stream is not used again).
  void reset() {
    if (handle_ != nullptr) LzmaEnc_Destroy(handle_, &g_Alloc, &g_BigAlloc);
    handle_ = nullptr;
  }

 private:
  CLzmaEncHandle handle_ = nullptr;
};

// A file found with fewer than kHeapCopySize bytes is read whole into a heap block of one
// byte more (so that a file grown since the walk shows) with one call: no mapping and no view,
// each a round trip to the platform (Wine's server), and an unmapped view interrupts every
// processor that runs one of the process's threads. Answers false, holding nothing, when the
// file has grown that far: its mapping then takes it as it is. Otherwise job holds the bytes
// in bytes (fileSize, storedSize and checksum set), or is kEmpty or kUnreadable.
bool readWhole(BuildJob& job, HeapBlock<uint8_t>& bytes) {
  job.held = Held::kUnreadable;
  // The access and sharing of MappedFile::open.
  FileHandle file(
      CreateFileW(job.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const uint32_t room = static_cast<uint32_t>(job.foundSize) + 1;
  bytes.reset(file.valid() ? static_cast<uint8_t*>(memoryAlloc(room)) : nullptr);
  DWORD read = 0;
  if (bytes.get() == nullptr || !ReadFile(file.get(), bytes.get(), room, &read, nullptr)) {
    bytes.reset();
    return true;
  }
  if (read == room) {
    bytes.reset();
    return false;
  }
  if (read == 0) {
    // Empty, as a file that cannot be mapped: packaged with no stored bytes when it was
    // empty in the walk too.
    bytes.reset();
    if (job.foundSize == 0) job.held = Held::kEmpty;
    return true;
  }
  job.fileSize = read;
  job.storedSize = read;
  job.checksum = archiveChecksum(bytes.get(), read);
  job.held = Held::kMemory;
  return true;
}

// Maps a file of at most kLargeFileSize bytes whole; job holds the mapping (fileSize,
// storedSize and checksum set), or is kEmpty or kUnreadable.
void mapWhole(BuildJob& job) {
  job.mapping = new (std::nothrow) MappedFile();
  if (job.mapping == nullptr) {
    job.held = Held::kUnreadable;
    return;
  }
  int opened = job.mapping->open(job.path);
  // An empty file opens but cannot be mapped; it is packaged with no stored bytes.
  if (opened == MappedFile::kCannotMap && job.foundSize == 0) {
    job.releaseResult();
    job.held = Held::kEmpty;
    return;
  }
  if (opened != MappedFile::kOk || job.mapping->data() == nullptr) {
    job.releaseResult();
    job.held = Held::kUnreadable;
    return;
  }
  const uint8_t* bytes = job.mapping->data();
  uint32_t size = job.mapping->size();
  // A source on a volume that goes away faults in its view: then it is unreadable.
  uint32_t checksum = 0;
  auto sum = [&]() { checksum = archiveChecksum(bytes, size); };
  if (!runGuarded(bytes, size, sum)) {
    job.releaseResult();
    job.held = Held::kUnreadable;
    return;
  }
  job.fileSize = size;
  job.storedSize = size;
  job.checksum = checksum;
  job.held = Held::kMapping;
}

// The file's own bytes are stored: those read are kept, a mapping's are copied (keepOwnBytes).
void storeOwnBytes(BuildJob& job, HeapBlock<uint8_t>& read) {
  if (read.get() == nullptr) {
    keepOwnBytes(job);
    return;
  }
  job.buffer = read.release();
  job.held = Held::kMemory;
}

// A file of at most kLargeFileSize bytes: read or mapped whole, compressed from memory to
// memory.
void compressSmall(BuildJob& job, const Pipeline& pipeline, WorkerEncoder& encoder) {
  HeapBlock<uint8_t> read;
  if (job.foundSize >= PackageBuilder::kHeapCopySize || !readWhole(job, read)) mapWhole(job);
  if (job.held != Held::kMemory && job.held != Held::kMapping) return;
  const uint8_t* bytes = read.get() != nullptr ? read.get() : job.mapping->data();
  const uint32_t size = job.fileSize;
  if (!pipeline.compress) {
    storeOwnBytes(job, read);
    return;
  }

  uint8_t* buffer = static_cast<uint8_t*>(memoryAlloc(static_cast<size_t>(size) + PackageBuilder::kCompressionSlack));
  if (buffer == nullptr) {
    job.compressCode = SZ_ERROR_MEM;
    if (read.get() != nullptr) storeOwnBytes(job, read);
    return;
  }
  CLzmaEncProps properties;
  encoderProperties(properties, size);
  SizeT streamLength = static_cast<SizeT>(size) + kStreamSlack;
  Byte encodedProperties[LZMA_PROPS_SIZE];
  SizeT propertySize = LZMA_PROPS_SIZE;
  // LzmaEncode's steps, with the encoder held here: a fault of the source's view abandons
  // the encoding, and the encoder still frees what it allocated. A larger file's encoder is
  // its own.
  WorkerEncoder own;
  WorkerEncoder& used = size <= kReusedEncoderSize ? encoder : own;
  SRes code = SZ_ERROR_MEM;
  bool readable = true;
  CLzmaEncHandle handle = used.get();
  if (handle != nullptr) {
    code = LzmaEnc_SetProps(handle, &properties);
    if (code == SZ_OK) code = LzmaEnc_WriteProperties(handle, encodedProperties, &propertySize);
    auto encode = [&]() {
      code = LzmaEnc_MemEncode(handle, buffer + kLzmaPropertySize, &streamLength, bytes, size, 0, nullptr, &g_Alloc,
                               &g_BigAlloc);
    };
    if (code == SZ_OK) readable = runGuarded(bytes, size, encode);
  }
  if (!readable) {
    used.reset();
    memoryFree(buffer);
    job.releaseResult();
    job.held = Held::kUnreadable;
    return;
  }
  if (code != SZ_OK || (pipeline.storeIncompressible && streamLength + kLzmaPropertySize >= size)) {
    memoryFree(buffer);
    job.compressCode = code;
    storeOwnBytes(job, read);
    return;
  }
  for (uint32_t i = 0; i < kLzmaPropertySize; ++i) buffer[i] = kStoredProperties[i];
  job.buffer = buffer;
  job.storedSize = static_cast<uint32_t>(streamLength + kLzmaPropertySize);
  job.compressed = true;
  delete job.mapping;
  job.mapping = nullptr;
  job.held = Held::kMemory;
}

// A larger file: read in pieces through the incremental encoder, the stream written to a
// temporary file, so that neither the file nor its stored form is ever held in memory.
void compressLarge(BuildJob& job, const Pipeline& pipeline) {
  FileHandle source(CreateFileW(job.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size;
  if (!source.valid() || !GetFileSizeEx(source.get(), &size) || size.QuadPart <= 0 ||
      size.QuadPart > 0xFFFFFFFFll) {
    job.held = Held::kUnreadable;
    return;
  }
  job.fileSize = static_cast<uint32_t>(size.QuadPart);
  job.storedSize = job.fileSize;
  // The writer copies (and checksums) the file's own bytes unless a compressed form is kept.
  job.held = Held::kSource;
  if (!pipeline.compress) return;

  FileHandle temp(createTempFile());
  if (!temp.valid()) {
    job.compressCode = SZ_ERROR_WRITE;
    return;
  }
  FileInStream in = {{readPiece}, source.get(), job.fileSize, 0, false};
  FileOutStream out = {{writePiece}, temp.get(), job.fileSize + kStreamSlack + kLzmaPropertySize, 0, false};
  SRes code = SZ_ERROR_WRITE;
  if (writePiece(&out.vt, kStoredProperties, kLzmaPropertySize) == kLzmaPropertySize) {
    CLzmaEncHandle encoder = LzmaEnc_Create(&g_Alloc);
    if (encoder == nullptr) {
      code = SZ_ERROR_MEM;
    } else {
      CLzmaEncProps properties;
      encoderProperties(properties, job.fileSize);
      code = LzmaEnc_SetProps(encoder, &properties);
      if (code == SZ_OK) {
        LzmaEnc_SetDataSize(encoder, job.fileSize);
        code = LzmaEnc_Encode(encoder, &out.vt, &in.vt, nullptr, &g_Alloc, &g_BigAlloc);
      }
      LzmaEnc_Destroy(encoder, &g_Alloc, &g_BigAlloc);
    }
  }
  if (in.failed || (code == SZ_OK && in.read != job.fileSize)) {
    job.held = Held::kUnreadable;  // a read error, or the file changed size under the walk
    return;
  }
  if (out.overflow) code = SZ_ERROR_OUTPUT_EOF;  // as the in-memory encoder reports it
  if (code != SZ_OK) {
    job.compressCode = code;
    return;
  }
  if (pipeline.storeIncompressible && out.written >= job.fileSize) return;
  job.checksum = in.checksum;
  job.storedSize = static_cast<uint32_t>(out.written);
  job.compressed = true;
  job.tempFile.reset(temp.release());
  job.held = Held::kTempFile;
}

void runJob(BuildJob& job, const Pipeline& pipeline, WorkerEncoder& encoder) {
  if (job.foundSize > PackageBuilder::kLargeFileSize) {
    compressLarge(job, pipeline);
  } else {
    compressSmall(job, pipeline, encoder);
  }
}

// Address space a view of size bytes takes: views start on 64 KiB boundaries, so even a tiny
// file's view holds 64 KiB (thousands of held views of small files would otherwise exhaust a
// 32-bit process while the budget still saw room).
uint64_t viewCost(uint64_t size) {
  const uint64_t granularity = 65536;
  return size <= granularity ? granularity : (size + granularity - 1) / granularity * granularity;
}

// Bytes the job's result may hold in memory: its mapping and its output buffer.
uint64_t resultCost(const BuildJob& job, bool compress) {
  if (job.foundSize > PackageBuilder::kLargeFileSize) return 0;
  return compress ? viewCost(job.foundSize) + job.foundSize + PackageBuilder::kCompressionSlack
                  : viewCost(job.foundSize);
}

uint64_t heldCost(const BuildJob& job) {
  switch (job.held) {
    case Held::kMemory: return static_cast<uint64_t>(job.fileSize) + PackageBuilder::kCompressionSlack;
    case Held::kMapping: return viewCost(job.fileSize);
    default: return 0;
  }
}

// Handles a running job holds at most: the file and its mapping, or the source and the
// temporary file of the stream.
constexpr uint32_t kRunningHandles = 2;

// Handles the finished job holds until the writer has appended it.
uint32_t heldHandles(const BuildJob& job) {
  switch (job.held) {
    case Held::kMapping: return 2;
    case Held::kTempFile: return 1;
    default: return 0;
  }
}

// Queued jobs, in the order, that one choice looks at.
constexpr uint32_t kChoiceWindow = 256;

// Under the lock: the next job a worker may start, or null.
BuildJob* chooseJob(Pipeline& p) {
  while (p.firstQueuedInOrder < p.count && p.jobs[p.order[p.firstQueuedInOrder]]->state != JobState::kQueued) {
    ++p.firstQueuedInOrder;
  }
  while (p.lowestQueued < p.count && p.jobs[p.lowestQueued]->state != JobState::kQueued) ++p.lowestQueued;
  // A full budget would otherwise make every choice look at every queued job: only the next
  // kChoiceWindow in the order are looked at, and the writer's next file wherever it stands.
  for (uint32_t position = p.firstQueuedInOrder; position < p.count && position - p.firstQueuedInOrder < kChoiceWindow;
       ++position) {
    uint32_t index = p.order[position];
    BuildJob& job = *p.jobs[index];
    if (job.state != JobState::kQueued) continue;
    bool encoderFits = p.running == 0 || p.encodersInUse + job.encoderCost <= p.encoderBudget;
    // The writer's next file ignores the result and handle budgets, so that the open
    // handles stay below kHandleBudget + kRunningHandles.
    bool resultFits = index == p.lowestQueued || (p.resultsInUse + job.resultCost <= p.resultBudget &&
                                                  p.handlesInUse + kRunningHandles <= PackageBuilder::kHandleBudget);
    if (encoderFits && resultFits) return &job;
  }
  if (p.lowestQueued < p.count) {
    BuildJob& next = *p.jobs[p.lowestQueued];
    if (next.state == JobState::kQueued &&
        (p.running == 0 || p.encodersInUse + next.encoderCost <= p.encoderBudget)) {
      return &next;
    }
  }
  return nullptr;
}

DWORD WINAPI workerMain(void* parameter) {
  Pipeline& p = *static_cast<Pipeline*>(parameter);
  WorkerEncoder encoder;
  AcquireSRWLockExclusive(&p.lock);
  for (;;) {
    BuildJob* job = chooseJob(p);
    if (job == nullptr) {
      if (p.firstQueuedInOrder >= p.count) break;
      SleepConditionVariableSRW(&p.changed, &p.lock, INFINITE, 0);
      continue;
    }
    job->state = JobState::kRunning;
    p.encodersInUse += job->encoderCost;
    p.resultsInUse += job->resultCost;
    job->handleCost = kRunningHandles;
    p.handlesInUse += job->handleCost;
    ++p.running;
    ReleaseSRWLockExclusive(&p.lock);
    runJob(*job, p, encoder);
    AcquireSRWLockExclusive(&p.lock);
    p.encodersInUse -= job->encoderCost;
    p.resultsInUse -= job->resultCost;
    job->resultCost = heldCost(*job);
    p.resultsInUse += job->resultCost;
    p.handlesInUse -= job->handleCost;
    job->handleCost = heldHandles(*job);
    p.handlesInUse += job->handleCost;
    --p.running;
    job->state = JobState::kDone;
    WakeAllConditionVariable(&p.changed);
  }
  ReleaseSRWLockExclusive(&p.lock);
  return 0;
}

// The budget given, or half of what the process can still address (and no more than half
// the machine's memory); an eighth of it for results waiting to be written, the rest for
// encoders.
void setBudgets(Pipeline& p, uint64_t budget) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  uint64_t total = budget;
  if (total == 0) {
    total = kFallbackBudget;
    if (GlobalMemoryStatusEx(&status)) {
      uint64_t room = status.ullAvailVirtual < status.ullTotalPhys ? status.ullAvailVirtual : status.ullTotalPhys;
      total = room / 2;
    }
  }
  p.resultBudget = total / 8;
  p.encoderBudget = total - p.resultBudget;
}

// Sorts indices by job size, largest first, equal sizes in walk order (a merge sort, so that
// the order never depends on anything but the sizes).
void sortLargestFirst(uint32_t* order, uint32_t* scratch, uint32_t count, BuildJob* const* jobs) {
  for (uint32_t width = 1; width < count; width *= 2) {
    for (uint32_t start = 0; start < count; start += 2 * width) {
      uint32_t middle = start + width < count ? start + width : count;
      uint32_t end = start + 2 * width < count ? start + 2 * width : count;
      uint32_t left = start, right = middle, out = start;
      while (left < middle && right < end) {
        scratch[out++] = jobs[order[right]]->foundSize > jobs[order[left]]->foundSize ? order[right++] : order[left++];
      }
      while (left < middle) scratch[out++] = order[left++];
      while (right < end) scratch[out++] = order[right++];
    }
    for (uint32_t i = 0; i < count; ++i) order[i] = scratch[i];
  }
}

}  // namespace

PackageBuilder::PackageBuilder(ArchiveEntry** entries, uint8_t* copyBuffer)
    : outputFile_(nullptr),
      entries_(entries),
      entryCapacity_(kInitialEntryCapacity),
      entryCount_(0),
      queue_(nullptr),
      queueCapacity_(0),
      queueCount_(0),
      copyBuffer_(copyBuffer),
      threads_(workerThreadCount()),
      memoryBudget_(0),
      compress_(true),
      storeIncompressible_(false),
      failedItems_(0) {}

PackageBuilderHandle PackageBuilder::create() {
  HeapBlock<void> block(memoryAlloc(sizeof(PackageBuilder)));
  HeapBlock<ArchiveEntry*> entries(memoryAllocArray<ArchiveEntry*>(kInitialEntryCapacity));
  HeapBlock<uint8_t> copyBuffer(static_cast<uint8_t*>(memoryAlloc(kCopyPieceSize)));
  if (block.get() == nullptr || entries.get() == nullptr || copyBuffer.get() == nullptr) {
    return PackageBuilderHandle();
  }
  for (uint32_t slot = 0; slot < kInitialEntryCapacity; ++slot) entries.get()[slot] = nullptr;
  PackageBuilder* builder = new (block.release()) PackageBuilder(entries.release(), copyBuffer.release());
  return PackageBuilderHandle(builder);
}

void PackageBuilder::destroy(PackageBuilder* builder) {
  if (builder == nullptr) return;
  builder->~PackageBuilder();
  memoryFree(builder);
}

PackageBuilder::~PackageBuilder() {
  for (uint32_t slot = 0; slot < entryCount_; ++slot) memoryFree(entries_[slot]);
  for (uint32_t item = 0; item < queueCount_; ++item) delete queue_[item];
  memoryFree(queue_);
  memoryFree(copyBuffer_);
  memoryFree(entries_);
}

bool PackageBuilder::appendEntry(ArchiveEntry* entry) {
  if (entryCount_ + kEntryCapacityReserve > entryCapacity_) {
    // By half the count at a time: a tree of n entries copies the table O(n) times in all.
    uint32_t capacity = entryCount_ + kEntryCapacityReserve + entryCount_ / 2;
    ArchiveEntry** table = memoryAllocArray<ArchiveEntry*>(capacity);
    if (table != nullptr) {
      for (uint32_t slot = 0; slot < capacity; ++slot) table[slot] = slot < entryCount_ ? entries_[slot] : nullptr;
      memoryFree(entries_);
      entries_ = table;
      entryCapacity_ = capacity;
    }
  }
  // A table that could not grow still has free slots until the reserve is used up.
  if (entryCount_ >= entryCapacity_) {
    memoryFree(entry);
    return false;
  }
  entries_[entryCount_++] = entry;
  return entry != nullptr;
}

bool PackageBuilder::enqueue(const wchar_t* path, bool isDirectory, const WIN32_FIND_DATAW* findData) {
  if (queueCount_ == queueCapacity_) {
    uint32_t capacity = queueCapacity_ < 256 ? 256 : queueCapacity_ * 2;
    BuildJob** larger = capacity > queueCapacity_ ? memoryAllocArray<BuildJob*>(capacity) : nullptr;
    if (larger == nullptr) return false;
    for (uint32_t item = 0; item < queueCount_; ++item) larger[item] = queue_[item];
    memoryFree(queue_);
    queue_ = larger;
    queueCapacity_ = capacity;
  }
  BuildJob* job = new (std::nothrow) BuildJob();
  if (job == nullptr) return false;
  job->path = duplicateString(path);
  if (job->path == nullptr) {
    delete job;
    return false;
  }
  job->isDirectory = isDirectory;
  if (findData != nullptr) {
    job->reportedSize = findData->nFileSizeLow;
    job->foundSize = static_cast<uint64_t>(findData->nFileSizeHigh) << 32 | findData->nFileSizeLow;
  }
  queue_[queueCount_++] = job;
  return true;
}

void PackageBuilder::fileFound(const wchar_t* path, const WIN32_FIND_DATAW& findData) {
  if (!enqueue(path, false, &findData)) ++failedItems_;
}

void PackageBuilder::directoryEntered(const wchar_t* path) {
  if (!enqueue(path, true, nullptr)) ++failedItems_;
}

uint32_t PackageBuilder::copyFrom(HANDLE file, uint32_t count) {
  uint32_t written = 0;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return 0;
  while (written < count) {
    DWORD want = count - written < kCopyPieceSize ? count - written : kCopyPieceSize;
    DWORD got = 0;
    if (!ReadFile(file, copyBuffer_, want, &got, nullptr) || got == 0) break;
    uint32_t out = writeSome(outputFile_, copyBuffer_, got);
    written += out;
    if (out != got) break;
  }
  return written;
}

bool PackageBuilder::copySource(BuildJob& job, uint32_t& written) {
  written = 0;
  FileHandle source(CreateFileW(job.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source.valid()) return false;
  uint32_t checksum = job.fileSize;
  uint32_t read = 0;
  bool writing = true;
  while (read < job.fileSize) {
    DWORD want = job.fileSize - read < kCopyPieceSize ? job.fileSize - read : kCopyPieceSize;
    DWORD got = 0;
    if (!ReadFile(source.get(), copyBuffer_, want, &got, nullptr) || got == 0) return false;
    checksum = archiveChecksumUpdate(checksum, copyBuffer_, got);
    read += got;
    // After a short write the rest is still read, so that the checksum stays the file's.
    if (writing) {
      uint32_t out = writeSome(outputFile_, copyBuffer_, got);
      written += out;
      writing = out == got;
    }
  }
  job.checksum = checksum;
  return true;
}

void PackageBuilder::writeFile(BuildJob& job) {
  if (job.held == Held::kUnreadable) {
    logFormattedText(kErrorReadingFormat, job.path);
    ++failedItems_;
    return;
  }
  if (job.compressCode != 0) {
    DWORD_PTR arguments[2] = {reinterpret_cast<DWORD_PTR>(job.path), static_cast<DWORD_PTR>(job.compressCode)};
    logFormatted(kUnableToCompressFormat, arguments);
  }
  // Offsets are 32-bit: a position the call cannot give in 32 bits, or a stored form that
  // would end beyond them, makes the archive unusable.
  DWORD position = SetFilePointer(outputFile_, 0, nullptr, FILE_CURRENT);
  if (position == INVALID_SET_FILE_POINTER || job.storedSize > 0xFFFFFFFFu - position) ++failedItems_;
  uint32_t written = 0;
  switch (job.held) {
    case Held::kMemory: written = writeSome(outputFile_, job.buffer, job.storedSize); break;
    case Held::kMapping: written = writeSome(outputFile_, job.mapping->data(), job.storedSize); break;
    case Held::kTempFile: written = copyFrom(job.tempFile.get(), job.storedSize); break;
    case Held::kSource:
      if (!copySource(job, written)) {
        logFormattedText(kErrorReadingFormat, job.path);
        ++failedItems_;
        return;
      }
      break;
    default: break;
  }
  if (written != job.storedSize) {
    DWORD_PTR arguments[3] = {reinterpret_cast<DWORD_PTR>(job.path), job.fileSize, written};
    logFormatted(kShortWriteFormat, arguments);
    ++failedItems_;
  }
  const wchar_t* name = recordedName(job.path);
  if (!appendEntry(newEntry(name, false, job.checksum, position, job.fileSize, job.storedSize, job.compressed))) {
    ++failedItems_;
  }
  DWORD_PTR arguments[3] = {reinterpret_cast<DWORD_PTR>(name), job.reportedSize, job.storedSize};
  logFormatted(kFileLineFormat, arguments);
}

void PackageBuilder::writeQueued() {
  uint32_t files = 0;
  for (uint32_t item = 0; item < queueCount_; ++item) files += queue_[item]->isDirectory ? 0 : 1;

  Pipeline pipeline;
  pipeline.compress = compress_;
  pipeline.storeIncompressible = storeIncompressible_;
  setBudgets(pipeline, memoryBudget_);
  HeapBlock<BuildJob*> jobs(memoryAllocArray<BuildJob*>(files > 0 ? files : 1));
  HeapBlock<uint32_t> order(memoryAllocArray<uint32_t>(files > 0 ? files : 1));
  HeapBlock<uint32_t> scratch(memoryAllocArray<uint32_t>(files > 0 ? files : 1));
  KernelHandle workers[kMaxWorkerThreads];
  uint32_t workerCount = 0;
  if (jobs.get() != nullptr && order.get() != nullptr && scratch.get() != nullptr) {
    for (uint32_t item = 0; item < queueCount_; ++item) {
      BuildJob* job = queue_[item];
      if (job->isDirectory) continue;
      job->encoderCost = compress_ ? encoderMemory(job->foundSize) : 0;
      job->resultCost = resultCost(*job, compress_);
      order.get()[pipeline.count] = pipeline.count;
      jobs.get()[pipeline.count++] = job;
    }
    sortLargestFirst(order.get(), scratch.get(), pipeline.count, jobs.get());
    pipeline.jobs = jobs.get();
    pipeline.order = order.get();
    uint32_t wanted = threads_ < pipeline.count ? threads_ : pipeline.count;
    for (; workerCount < wanted; ++workerCount) {
      workers[workerCount].reset(CreateThread(nullptr, 0, workerMain, &pipeline, 0, nullptr));
      if (!workers[workerCount].valid()) break;
    }
  }

  // Without workers (no thread, or no memory for the job table) each file is compressed
  // here, just before it is written.
  WorkerEncoder encoder;
  for (uint32_t item = 0; item < queueCount_; ++item) {
    BuildJob& job = *queue_[item];
    if (job.isDirectory) {
      const wchar_t* name = recordedName(job.path);
      if (!appendEntry(newEntry(name, true, 0, 0, 0, 0, false))) ++failedItems_;
      logFormattedText(kDirectoryLineFormat, name);
      continue;
    }
    if (workerCount == 0) {
      runJob(job, pipeline, encoder);
      writeFile(job);
      job.releaseResult();
      continue;
    }
    AcquireSRWLockExclusive(&pipeline.lock);
    while (job.state != JobState::kDone) SleepConditionVariableSRW(&pipeline.changed, &pipeline.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&pipeline.lock);
    writeFile(job);
    job.releaseResult();
    AcquireSRWLockExclusive(&pipeline.lock);
    pipeline.resultsInUse -= job.resultCost;
    job.resultCost = 0;
    pipeline.handlesInUse -= job.handleCost;
    job.handleCost = 0;
    WakeAllConditionVariable(&pipeline.changed);
    ReleaseSRWLockExclusive(&pipeline.lock);
  }
  for (uint32_t worker = 0; worker < workerCount; ++worker) WaitForSingleObject(workers[worker].get(), INFINITE);

  for (uint32_t item = 0; item < queueCount_; ++item) delete queue_[item];
  queueCount_ = 0;
}

BuildResult PackageBuilder::startArchive() {
  uint8_t room[kArchiveHeaderSize] = {};
  return writeAll(outputFile_, room, kArchiveHeaderSize) ? kBuildOk : kBuildWriteFailed;
}

BuildResult PackageBuilder::finishArchive() {
  if (queueCount_ > 0) writeQueued();
  uint64_t length = 0;
  for (uint32_t slot = 0; slot < entryCount_; ++slot) {
    if (entries_[slot] != nullptr) length += directoryEntrySize(*entries_[slot]);
  }
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER end;
  if (!SetFilePointerEx(outputFile_, zero, &end, FILE_CURRENT)) return kBuildWriteFailed;
  if (static_cast<uint64_t>(end.QuadPart) + length > 0xFFFFFFFFu) return kBuildTooLarge;

  HeapBlock<uint8_t> directory(static_cast<uint8_t*>(memoryAlloc(length > 0 ? static_cast<size_t>(length) : 1)));
  if (directory.get() == nullptr) return kBuildNoMemory;
  uint8_t* out = directory.get();
  for (uint32_t slot = 0; slot < entryCount_; ++slot) {
    if (entries_[slot] != nullptr) out += encodeDirectoryEntry(*entries_[slot], out);
  }
  uint32_t directoryLength = static_cast<uint32_t>(length);
  if (directoryLength > 0 && !writeAll(outputFile_, directory.get(), directoryLength)) return kBuildWriteFailed;
  // The directory must be the file's last bytes.
  if (!SetEndOfFile(outputFile_)) return kBuildWriteFailed;

  uint8_t header[kArchiveHeaderSize];
  for (uint32_t i = 0; i < 4; ++i) header[i] = kArchiveMagic[i];
  writeLe32(header + 4, 0);
  writeLe32(header + 8, archiveChecksum(directory.get(), directoryLength));
  writeLe32(header + 12, directoryLength);
  if (SetFilePointer(outputFile_, 0, nullptr, FILE_BEGIN) != 0) return kBuildWriteFailed;
  return writeAll(outputFile_, header, kArchiveHeaderSize) ? kBuildOk : kBuildWriteFailed;
}
