#include "package/package_archive.h"

#include <new>

#include "LzmaLib.h"
#include "foundation/mapped_file.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "package/archive_checksum.h"
#include "package/package_log.h"

// Extraction reads the archive layout described in archive_format.h. Every field is read
// through readDirectoryEntry, which checks each offset and length against the image
// before anything is read through it.

namespace {

const wchar_t kNotArchiveText[] = L"Not a package archive\n";
const wchar_t kCorruptDirectoryText[] = L"Corrupt directory\n";
const wchar_t kMalformedLengthFormat[] = L"Malformed directory: length %1!u! in an archive of %2!u! bytes%n";
const wchar_t kMalformedEntryFormat[] = L"Malformed directory entry %1!u! at offset %2!u!: %3%n";
const wchar_t kUnsafeNameFormat[] = L"Unsafe name in directory entry %1!u! at offset %2!u!: %3%n";
const wchar_t kUnpackingFormat[] = L"Unpacking - %1%n";
const wchar_t kErrorWritingFormat[] = L"Error writing file %1%n";
const wchar_t kSizeMismatchFormat[] = L"Size mismatch for %1%n";
const wchar_t kChecksumMismatchFormat[] = L"CRC mismatch for %1%n";
const wchar_t kNoMemoryFormat[] = L"Not enough memory to unpack %1%n";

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

void logEntry(const wchar_t* format, uint32_t index, uint32_t position, const wchar_t* text) {
  DWORD_PTR arguments[3] = {index, position, reinterpret_cast<DWORD_PTR>(text)};
  logFormatted(format, arguments);
}

}  // namespace

const wchar_t* relativePath(const wchar_t* root, const wchar_t* path) {
  if (root == nullptr || path == nullptr) return path;
  while (*root != L'\0' && *path == *root) {
    ++root;
    ++path;
  }
  if (*path == L'/' || *path == L'\\') ++path;
  return path;
}

PackageArchive::PackageArchive(uint8_t* workBuffer) : workBuffer_(workBuffer), workCapacity_(kInitialWorkCapacity) {
  destination_[0] = L'\0';
}

PackageArchiveHandle PackageArchive::create() {
  HeapBlock<void> block(memoryAlloc(sizeof(PackageArchive)));
  HeapBlock<uint8_t> workBuffer(static_cast<uint8_t*>(memoryAlloc(kInitialWorkCapacity)));
  if (block.get() == nullptr || workBuffer.get() == nullptr) return PackageArchiveHandle();
  PackageArchive* archive = new (block.release()) PackageArchive(workBuffer.release());
  return PackageArchiveHandle(archive);
}

void PackageArchive::destroy(PackageArchive* archive) {
  if (archive == nullptr) return;
  archive->~PackageArchive();
  memoryFree(archive);
}

PackageArchive::~PackageArchive() { memoryFree(workBuffer_); }

void PackageArchive::setDestination(const wchar_t* directory) {
  destination_[0] = L'\0';
  if (directory == nullptr) return;
  boundedCopy(destination_, kPathUnits, directory);
  toForwardSlashes(destination_);
}

void PackageArchive::createDirectoryPath(const wchar_t* path, ExtractionListener* listener) const {
  wchar_t prefix[kPathUnits];
  boundedCopy(prefix, kPathUnits, path);
  for (wchar_t* unit = prefix; *unit != L'\0'; ++unit) {
    if (*unit != L'/') continue;
    *unit = L'\0';
    if (CreateDirectoryW(prefix, nullptr) && listener != nullptr) {
      listener->onDirectoryCreated(destination_, relativePath(destination_, prefix));
    }
    *unit = L'/';
  }
  if (CreateDirectoryW(prefix, nullptr) && listener != nullptr) {
    listener->onDirectoryCreated(destination_, relativePath(destination_, prefix));
  }
}

int PackageArchive::extract(const uint8_t* archive, uint32_t size, ExtractionListener* listener) {
  if (archive == nullptr || size < kArchiveHeaderSize || archive[0] != kArchiveMagic[0] ||
      archive[1] != kArchiveMagic[1] || archive[2] != kArchiveMagic[2] || archive[3] != kArchiveMagic[3]) {
    logText(kNotArchiveText);
    return kExtractNotArchive;
  }
  uint32_t directoryLength = readLe32(archive + 12);
  if (directoryLength > size - kArchiveHeaderSize) {
    DWORD_PTR arguments[2] = {directoryLength, size};
    logFormatted(kMalformedLengthFormat, arguments);
    return kExtractMalformedDirectory;
  }
  uint32_t position = size - directoryLength;
  if (archiveChecksum(archive + position, directoryLength) != readLe32(archive + 8)) {
    logText(kCorruptDirectoryText);
    return kExtractCorruptDirectory;
  }

  uint32_t done = 0;
  DirectoryEntry entry;
  wchar_t target[kPathUnits];
  // Each valid entry is at least 20 bytes long and lies inside the archive, so the walk
  // moves forward and ends at the archive's end.
  for (uint32_t index = 1; position < size; ++index) {
    int read = readDirectoryEntry(archive, size, position, entry);
    if (read != kEntryValid) {
      logEntry(kMalformedEntryFormat, index, position, malformedReason(read));
      return kExtractMalformedDirectory;
    }
    if (!isSafeEntryName(entry.name, entry.isDirectory())) {
      logEntry(kUnsafeNameFormat, index, position, entry.name);
      return kExtractUnsafeName;
    }
    logName(kUnpackingFormat, entry.name);

    int result = kExtractOk;
    // A target that does not fit is not written anywhere, not even cut short. joinPath, not
    // PathCombineW, whose canonicalisation takes a legal name that begins with dots
    // ("..data") as a step up out of the destination.
    bool targetFits = destination_[0] != L'\0' ? joinPath(target, destination_, entry.name)
                                                : boundedCopy(target, kPathUnits, entry.name) == kBoundedOk;
    if (!targetFits) {
      logName(kErrorWritingFormat, entry.name);
      result = kExtractWriteFailed;
    } else if (entry.isDirectory()) {
      if (!fileExists(target)) createDirectoryPath(target, listener);
    } else {
      result = extractFile(archive, entry, target, listener);
    }

    // Entries may share data, so the sum is held at the archive size.
    done += entry.storedSize < size - done ? entry.storedSize : size - done;
    if (listener != nullptr) listener->onProgress(done, size);
    if (result != kExtractOk) return result;
    position += entry.entryLength;
  }
  return kExtractOk;
}

int PackageArchive::extractFile(const uint8_t* archive, const DirectoryEntry& entry, const wchar_t* target,
                                ExtractionListener* listener) {
  const uint8_t* stored = archive + entry.dataOffset;
  const uint8_t* content = stored;
  uint32_t length = entry.storedSize;
  if (entry.isCompressed() && entry.storedSize > kLzmaPropertySize) {
    if (workCapacity_ < entry.fileSize) {
      uint8_t* larger = static_cast<uint8_t*>(memoryAlloc(entry.fileSize));
      if (larger == nullptr) {
        logName(kNoMemoryFormat, entry.name);
        return kExtractNoMemory;
      }
      memoryFree(workBuffer_);
      workBuffer_ = larger;
      workCapacity_ = entry.fileSize;
    }
    SizeT decoded = entry.fileSize;
    SizeT consumed = entry.storedSize - kLzmaPropertySize;
    if (LzmaUncompress(workBuffer_, &decoded, stored + kLzmaPropertySize, &consumed, stored, kLzmaPropertySize) ==
        SZ_OK) {
      content = workBuffer_;
      length = static_cast<uint32_t>(decoded);
    } else {
      // The stored bytes stand as the content, as far as the decoder read them; their
      // length then decides (nearly always a size mismatch).
      length = static_cast<uint32_t>(consumed);
    }
  }

  int result = kExtractOk;
  if (length == entry.fileSize) {
    OutputFile output;
    if (output.open(target) != OutputFile::kOk) {
      logName(kErrorWritingFormat, entry.name);
      result = kExtractWriteFailed;
    } else {
      if (length > 0) output.write(content, length);
      if (listener != nullptr) listener->onFileWritten(destination_, entry.name);
      output.close();
    }
  } else {
    logName(kSizeMismatchFormat, entry.name);
    result = kExtractSizeMismatch;
  }
  int verified = verifyFile(entry, target);
  return verified >= 0 ? verified : result;
}

int PackageArchive::verifyFile(const DirectoryEntry& entry, const wchar_t* target) const {
  if (entry.fileSize == 0) {
    // An empty file cannot be mapped; its size and attributes say all there is to check.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(target, GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      logName(kErrorWritingFormat, entry.name);
      return kExtractWriteFailed;
    }
    // archiveChecksum of no bytes is 0.
    if (attributes.nFileSizeHigh != 0 || attributes.nFileSizeLow != 0 || entry.checksum != 0) {
      logName(kChecksumMismatchFormat, entry.name);
      return kExtractChecksumMismatch;
    }
    return -1;
  }
  MappedFile mapped;
  if (mapped.open(target) != MappedFile::kOk || mapped.data() == nullptr) {
    logName(kErrorWritingFormat, entry.name);
    return kExtractWriteFailed;
  }
  if (mapped.size() != entry.fileSize || archiveChecksum(mapped.data(), mapped.size()) != entry.checksum) {
    logName(kChecksumMismatchFormat, entry.name);
    return kExtractChecksumMismatch;
  }
  return -1;
}
