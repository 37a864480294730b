#include "package/package_archive.h"

#include <new>

#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "foundation/thread_count.h"
#include "package/archive_checksum.h"
#include "package/extraction_run.h"
#include "package/package_log.h"

// Extraction reads the archive layout described in archive_format.h. Every field is read
// through readDirectoryEntry, which checks each offset and length against the image
// before anything is read through it.

namespace {

const wchar_t kNotArchiveText[] = L"Not a package archive\n";
const wchar_t kCorruptDirectoryText[] = L"Corrupt directory\n";
const wchar_t kMalformedLengthFormat[] = L"Malformed directory: length %1!u! in an archive of %2!u! bytes%n";

inline wchar_t upperAscii(wchar_t unit) { return (unit >= L'a' && unit <= L'z') ? unit - (L'a' - L'A') : unit; }

bool equalsIgnoringCase(const wchar_t* begin, const wchar_t* end, const char* word) {
  for (; begin < end; ++begin, ++word) {
    if (*word == '\0' || upperAscii(*begin) != static_cast<wchar_t>(*word)) return false;
  }
  return *word == '\0';
}

// The platform opens these names as devices in any directory, whatever follows a dot.
bool isDeviceName(const wchar_t* begin, const wchar_t* end) {
  const wchar_t* base = begin;
  while (base < end && *base != L'.') ++base;
  while (base > begin && base[-1] == L' ') --base;  // trailing blanks are dropped too
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (equalsIgnoringCase(begin, base, device)) return true;
  }
  if (base - begin == 4 && base[-1] >= L'1' && base[-1] <= L'9') {
    return equalsIgnoringCase(begin, base - 1, "COM") || equalsIgnoringCase(begin, base - 1, "LPT");
  }
  return false;
}

bool isSafeComponent(const wchar_t* begin, const wchar_t* end) {
  if (begin == end) return true;  // "a//b": an empty component changes nothing
  bool dotsAndSpaces = true;
  for (const wchar_t* unit = begin; unit < end; ++unit) {
    if (*unit != L'.' && *unit != L' ') dotsAndSpaces = false;
  }
  // "..", "." and forms the platform trims to them ("...", ". .") climb or stay put.
  if (dotsAndSpaces) return false;
  return !isDeviceName(begin, end);
}

}  // namespace

bool isSafeEntryName(const wchar_t* name, bool isDirectory) {
  if (name == nullptr) return false;
  if (name[0] == L'\0') return isDirectory;
  if (name[0] == L'/' || name[0] == L'\\') return false;
  const wchar_t* component = name;
  for (const wchar_t* unit = name;; ++unit) {
    if (*unit == L':') return false;
    if (*unit == L'/' || *unit == L'\\' || *unit == L'\0') {
      if (!isSafeComponent(component, unit)) return false;
      if (*unit == L'\0') return true;
      component = unit + 1;
    }
  }
}

const wchar_t* relativePath(const wchar_t* root, const wchar_t* path) {
  if (root == nullptr || path == nullptr) return path;
  while (*root != L'\0' && *path == *root) {
    ++root;
    ++path;
  }
  if (*path == L'/' || *path == L'\\') ++path;
  return path;
}

PackageArchive::PackageArchive(ArchiveEntry** entries, uint8_t* workBuffer)
    : outputFile_(nullptr),
      entries_(entries),
      entryCapacity_(kInitialEntryCapacity),
      entryCount_(0),
      workBuffer_(workBuffer),
      workCapacity_(kInitialWorkCapacity),
      compress_(true),
      storeIncompressible_(false),
      failedItems_(0) {
  destination_[0] = L'\0';
}

PackageArchiveHandle PackageArchive::create() {
  HeapBlock<void> block(memoryAlloc(sizeof(PackageArchive)));
  HeapBlock<ArchiveEntry*> entries(memoryAllocArray<ArchiveEntry*>(kInitialEntryCapacity));
  HeapBlock<uint8_t> workBuffer(static_cast<uint8_t*>(memoryAlloc(kInitialWorkCapacity)));
  if (block.get() == nullptr || entries.get() == nullptr || workBuffer.get() == nullptr) {
    return PackageArchiveHandle();
  }
  for (uint32_t slot = 0; slot < kInitialEntryCapacity; ++slot) entries.get()[slot] = nullptr;
  PackageArchive* archive = new (block.release()) PackageArchive(entries.release(), workBuffer.release());
  return PackageArchiveHandle(archive);
}

void PackageArchive::destroy(PackageArchive* archive) {
  if (archive == nullptr) return;
  archive->~PackageArchive();
  memoryFree(archive);
}

PackageArchive::~PackageArchive() {
  for (uint32_t slot = 0; slot < entryCount_; ++slot) memoryFree(entries_[slot]);
  memoryFree(workBuffer_);
  memoryFree(entries_);
}

void PackageArchive::setDestination(const wchar_t* directory) {
  destination_[0] = L'\0';
  if (directory == nullptr) return;
  boundedCopy(destination_, kPathUnits, directory);
  toForwardSlashes(destination_);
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
  ExtractionRun run(archive, size, position, destination_, listener);
  return run.run(workerThreadCount());
}
