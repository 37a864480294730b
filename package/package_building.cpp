// The building side of PackageArchive: stored forms appended to the archive file, one
// entry record per walked item, and the directory and header written from the records in
// the layout described in archive_format.h.
#include <new>

#include "LzmaLib.h"
#include "foundation/mapped_file.h"
#include "foundation/memory.h"
#include "package/archive_checksum.h"
#include "package/package_archive.h"
#include "package/package_log.h"

namespace {

// Appends each walked file's stored form to the output file as the file is found, keeps a record
// per item in memory, and finally writes those records as a directory with a header that locates
// it. The walk calls fileFound and directoryEntered; a file passes through storedForm, which picks
// compressed or original bytes, then the write, then appendEntry. The methods share the output
// file's position, so startArchive must come before the walk and finishArchive after it, with
// nothing moving the position between them. Item failures are counted and the walk goes on, while
// startArchive and finishArchive return a result code.
const wchar_t kErrorReadingFormat[] = L"Error reading file %1%n";
const wchar_t kUnableToCompressFormat[] = L"Unable to compress %1 - %2!d!. Writing file uncompressed%n";
const wchar_t kShortWriteFormat[] = L"%1 had a problem. %2!d! bytes, but %3!d! written%n";
const wchar_t kFileLineFormat[] = L"%1%t%2!d! bytes (%3!d!)%n";
const wchar_t kDirectoryLineFormat[] = L"%1%t<DIR>%n";

constexpr int kLzmaLevel = 9;

// Constructs the record in place, since memoryAlloc gives only raw storage. Null means no memory;
// callers pass it straight to appendEntry, which reports it as a failure.
ArchiveEntry* newEntry(const wchar_t* name, bool isDirectory, uint32_t checksum, uint32_t dataOffset,
                       uint32_t fileSize, uint32_t storedSize, bool compressed) {
  void* block = memoryAlloc(sizeof(ArchiveEntry));
  if (block == nullptr) return nullptr;
  return new (block) ArchiveEntry(name, isDirectory, checksum, dataOffset, fileSize, storedSize, compressed);
}

// One WriteFile; answers whether all count bytes went out.
bool writeAll(HANDLE file, const void* bytes, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

inline bool isSeparator(wchar_t unit) { return unit == L'/' || unit == L'\\'; }

}  // namespace

// Each pass drops one separator or one dot component, so "../../a" shrinks step by step to "a".
// Only the front is examined: the ".." in "a/../b" stays.
const wchar_t* recordedName(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  const wchar_t* rest = path;
  for (;;) {
    if (isSeparator(*rest)) {
      ++rest;
      continue;
    }
    if (rest[0] == L'.') {
      // A dot run counts as a component only when a separator or the end follows it. For "..."
      // dots is 2 and the next unit is another dot, so the name is kept whole; "..a" is kept
      // likewise.
      uint32_t dots = rest[1] == L'.' ? 2 : 1;
      if (rest[dots] == L'\0' || isSeparator(rest[dots])) {
        rest += dots;
        continue;
      }
    }
    return rest;
  }
}

// Takes ownership of entry: the table keeps it, or it is freed when no slot is left. A null entry
// still uses up a slot but answers false, so readers of the table must expect null slots.
bool PackageArchive::appendEntry(ArchiveEntry* entry) {
  if (entryCount_ + kEntryCapacityReserve > entryCapacity_) {
    uint32_t capacity = entryCount_ + kEntryCapacityReserve;
    ArchiveEntry** table = memoryAllocArray<ArchiveEntry*>(capacity);
    if (table != nullptr) {
      // The old pointers are copied before their table is freed, and the slots beyond them are set
      // to null.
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

// Chooses the bytes to write for a file. The outputs start as the file's own bytes, so every path
// that gives up on compression leaves a valid uncompressed result. When compressed is true, data
// points into workBuffer_, which the next call may overwrite or replace, so the caller must write
// it out first.
void PackageArchive::storedForm(const wchar_t* path, const uint8_t* bytes, uint32_t size, const uint8_t*& data,
                                uint32_t& storedSize, bool& compressed) {
  data = bytes;
  storedSize = size;
  compressed = false;
  if (!compress_) return;

  int code = SZ_OK;
  // Computed in 64 bits because a size near 4 GiB would wrap in 32. A 1000-byte file needs 2029
  // bytes; a buffer already that large from an earlier file is reused.
  uint64_t need = static_cast<uint64_t>(size) + kCompressionSlack;
  if (workCapacity_ < need) {
    // The old contents are not needed, so the buffer is replaced rather than grown. When
    // the larger one cannot be had the old one stays and the file is stored as it is.
    uint8_t* larger = need > 0xFFFFFFFFu ? nullptr : static_cast<uint8_t*>(memoryAlloc(static_cast<size_t>(need)));
    if (larger == nullptr) {
      code = SZ_ERROR_MEM;
    } else {
      memoryFree(workBuffer_);
      workBuffer_ = larger;
      workCapacity_ = static_cast<uint32_t>(need);
    }
  }
  if (code == SZ_OK) {
    // The property bytes go at the front of the buffer and the stream right behind them, so one
    // write stores both. Both lengths are in-out: room available going in, bytes produced coming
    // out.
    size_t streamLength = workCapacity_ - kLzmaPropertySize;
    size_t propertySize = kLzmaPropertySize;
    code = LzmaCompress(workBuffer_ + kLzmaPropertySize, &streamLength, bytes, size, workBuffer_, &propertySize,
                        kLzmaLevel, 0, -1, -1, -1, -1, -1);
    if (code == SZ_OK) {
      // The property bytes count towards the comparison, and a tie goes to the original bytes: for
      // a 100-byte file, a 95-byte stream plus 5 property bytes is stored uncompressed.
      if (storeIncompressible_ && streamLength + kLzmaPropertySize >= size) return;
      data = workBuffer_;
      storedSize = static_cast<uint32_t>(streamLength + kLzmaPropertySize);
      compressed = true;
      return;
    }
  }
  DWORD_PTR arguments[2] = {reinterpret_cast<DWORD_PTR>(path), static_cast<DWORD_PTR>(code)};
  logFormatted(kUnableToCompressFormat, arguments);
}

// The mapping must stay open to the end of the write and the checksum, because data may point
// straight into it and the checksum reads the original bytes.
void PackageArchive::fileFound(const wchar_t* path, const WIN32_FIND_DATAW& findData) {
  MappedFile mapped;
  int opened = mapped.open(path);
  // An empty file opens but cannot be mapped; it is packaged with no stored bytes.
  bool empty = opened == MappedFile::kCannotMap && findData.nFileSizeHigh == 0 && findData.nFileSizeLow == 0;
  if (!empty && (opened != MappedFile::kOk || mapped.data() == nullptr)) {
    DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(path)};
    logFormatted(kErrorReadingFormat, arguments);
    ++failedItems_;
    return;
  }
  const uint8_t* bytes = empty ? nullptr : mapped.data();
  uint32_t size = empty ? 0 : mapped.size();

  const uint8_t* data = bytes;
  uint32_t storedSize = 0;
  bool compressed = false;
  if (size > 0) storedForm(path, bytes, size, data, storedSize, compressed);

  // Offsets are 32-bit: a position the call cannot give in 32 bits, or a stored form that
  // would end beyond them, makes the archive unusable.
  DWORD position = SetFilePointer(outputFile_, 0, nullptr, FILE_CURRENT);
  // With position 0xFFFFFFF0 there is room for 15 more bytes, so a stored form of 16 counts as
  // failed. The file is still written and recorded afterwards; only the failure count shows that
  // the archive is unusable.
  if (position == INVALID_SET_FILE_POINTER || storedSize > 0xFFFFFFFFu - position) ++failedItems_;
  if (storedSize > 0) {
    DWORD written = 0;
    // A failed call is treated as nothing written, so the comparison below catches both failures
    // and short writes.
    if (!WriteFile(outputFile_, data, storedSize, &written, nullptr)) written = 0;
    if (written != storedSize) {
      DWORD_PTR arguments[3] = {reinterpret_cast<DWORD_PTR>(path), size, written};
      logFormatted(kShortWriteFormat, arguments);
      ++failedItems_;
    }
  }

  const wchar_t* name = recordedName(path);
  // The checksum covers the file's original bytes, not the stored form, so it is the same whether
  // or not the file was compressed.
  uint32_t checksum = archiveChecksum(bytes, size);
  if (!appendEntry(newEntry(name, false, checksum, position, size, storedSize, compressed))) ++failedItems_;

  DWORD_PTR arguments[3] = {reinterpret_cast<DWORD_PTR>(name), findData.nFileSizeLow, storedSize};
  logFormatted(kFileLineFormat, arguments);
}

// A directory stores no data, so its record has zero for checksum, offset and sizes, and the
// output position does not move.
void PackageArchive::directoryEntered(const wchar_t* path) {
  const wchar_t* name = recordedName(path);
  if (!appendEntry(newEntry(name, true, 0, 0, 0, 0, false))) ++failedItems_;
  DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(name)};
  logFormatted(kDirectoryLineFormat, arguments);
}

// The room is filled with zeros and the real header is written last, so an archive that was never
// finished does not begin with the magic.
int PackageArchive::startArchive() {
  uint8_t room[kArchiveHeaderSize] = {};
  return writeAll(outputFile_, room, kArchiveHeaderSize) ? kBuildOk : kBuildWriteFailed;
}

// Expects the file position to be just past the last stored form, since the directory is written
// right there. The header goes out only after the directory has been written and the file cut to
// length, so an earlier failure leaves the zeroed room in place.
int PackageArchive::finishArchive() {
  uint64_t length = 0;
  for (uint32_t slot = 0; slot < entryCount_; ++slot) {
    // Must skip the same null slots as the encoding loop below, because this sum is the size of
    // the buffer that loop fills.
    if (entries_[slot] != nullptr) length += directoryEntrySize(*entries_[slot]);
  }
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER end;
  // Moving by zero from the current position only queries it, here in full 64 bits so that the
  // size check cannot wrap.
  if (!SetFilePointerEx(outputFile_, zero, &end, FILE_CURRENT)) return kBuildWriteFailed;
  if (static_cast<uint64_t>(end.QuadPart) + length > 0xFFFFFFFFu) return kBuildTooLarge;

  // With no records the length is 0; asking for one byte keeps a null result meaning only that
  // memory ran out.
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
  // The checksum is taken over the encoded directory bytes exactly as written, so it must follow
  // the encoding loop.
  writeLe32(header + 8, archiveChecksum(directory.get(), directoryLength));
  writeLe32(header + 12, directoryLength);
  if (SetFilePointer(outputFile_, 0, nullptr, FILE_BEGIN) != 0) return kBuildWriteFailed;
  return writeAll(outputFile_, header, kArchiveHeaderSize) ? kBuildOk : kBuildWriteFailed;
}
