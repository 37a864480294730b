#include "package/package_archive.h"

#include <new>

#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/thread_count.h"
#include "package/extraction_run.h"
#include "package/package_log.h"

// Extraction reads the archive layout described in archive_format.h. Every field is read
// through readDirectoryEntry, which checks each offset and length against the image
// before anything is read through it.

namespace {

const wchar_t kNotArchiveText[] = L"Not a package archive\n";
const wchar_t kCorruptDirectoryText[] = L"Corrupt directory\n";
const wchar_t kMalformedLengthFormat[] = L"Malformed directory: length %1!u! in an archive of %2!u! bytes%n";

}  // namespace

PackageArchive::PackageArchive() { destination_[0] = L'\0'; }

PackageArchiveHandle PackageArchive::create() {
  HeapBlock<void> block(memoryAlloc(sizeof(PackageArchive)));
  if (block.get() == nullptr) return PackageArchiveHandle();
  // The block gives up the memory here, so the handle becomes its only owner.
  return PackageArchiveHandle(new (block.release()) PackageArchive());
}

void PackageArchive::destroy(PackageArchive* archive) {
  if (archive == nullptr) return;
  // Placement new built the object in memoryAlloc memory, so destruction and freeing are separate
  // steps; delete would use the wrong heap functions.
  archive->~PackageArchive();
  memoryFree(archive);
}

PackageArchive::~PackageArchive() = default;

void PackageArchive::setDestination(const wchar_t* directory) {
  destination_[0] = L'\0';
  if (directory == nullptr) return;
  boundedCopy(destination_, kPathUnits, directory);
  toForwardSlashes(destination_);
}

ExtractResult PackageArchive::extract(const uint8_t* archive, uint32_t size, ExtractionListener* listener) {
  uint32_t position = 0;
  switch (locateArchiveDirectory(archive, size, position)) {
    case kDirectoryNotArchive:
      logText(kNotArchiveText);
      return kExtractNotArchive;
    case kDirectoryBadLength: {
      const DWORD_PTR arguments[2] = {readLe32(archive + 12), size};
      logFormatted(kMalformedLengthFormat, arguments);
      return kExtractMalformedDirectory;
    }
    case kDirectoryBadChecksum:
      logText(kCorruptDirectoryText);
      return kExtractCorruptDirectory;
  }
  ExtractionRun run(archive, size, position, destination_, listener);
  return run.run(extractionWorkerCount());
}
