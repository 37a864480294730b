// A package archive's header and directory as a damaged or planted download: the input is
// the archive image. locateArchiveDirectory and readDirectoryEntry must read nothing outside
// the image and hold what they promise for every entry they accept (its bytes and stored
// form inside the image, a terminated name of at most 259 units); an accepted entry written
// again by the builder's encoder reads back the same; isSafeEntryName and the extraction's
// questions of an entry (isDecodedEntry, failsBeforeCreation, unpackingMemory) answer
// without reading outside it.
#include "fuzz_support.h"

#include "foundation/entry_name.h"
#include "package/archive_checksum.h"
#include "package/archive_format.h"
#include "package/file_unpacking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // The image in a block of its own size, so that a read past its end is seen.
  std::vector<uint8_t> image(data, data + size);
  const uint8_t* archive = image.empty() ? nullptr : image.data();
  const uint32_t length = static_cast<uint32_t>(size);
  uint32_t position = 0;
  const int located = locateArchiveDirectory(archive, length, position);
  // Also the entries of an image whose checksum is wrong: the reader must hold for any bytes.
  if (located == kDirectoryFound) {
    FUZZ_CHECK(position >= kArchiveHeaderSize && position <= length, "directory outside the image");
    FUZZ_CHECK(archiveChecksum(archive + position, length - position) == readLe32(archive + 8), "checksum not checked");
  } else if (length >= kArchiveHeaderSize) {
    const uint32_t directory = readLe32(archive + 12);
    if (directory > length - kArchiveHeaderSize) return 0;
    position = length - directory;
  } else {
    return 0;
  }
  for (uint32_t entries = 0; position < length; ++entries) {
    DirectoryEntry entry;
    const int read = readDirectoryEntry(archive, length, position, entry);
    if (read != kEntryValid) break;
    FUZZ_CHECK(entry.entryLength >= kEntryFixedSize && entry.entryLength <= length - position, "entry runs outside");
    const size_t units = unitCount(entry.name);
    FUZZ_CHECK(units < kPathUnits, "name of %zu units", units);
    FUZZ_CHECK(kEntryFixedSize + (units + 1) * 2 <= entry.entryLength, "name outside its entry");
    if (!entry.isDirectory())
      FUZZ_CHECK(entry.dataOffset <= length && entry.storedSize <= length - entry.dataOffset, "stored form outside the image");
    isSafeEntryName(entry.name, true);
    if (!entry.isDirectory()) {
      isDecodedEntry(entry);
      if (!failsBeforeCreation(archive, entry)) unpackingMemory(archive, entry);
    }
    // The builder's encoder writes the same entry back (for an entry of the length it writes).
    ArchiveEntry built(entry.name, entry.isDirectory(), entry.checksum, entry.dataOffset, entry.fileSize, entry.storedSize,
                       entry.isCompressed());
    const uint32_t encodedSize = directoryEntrySize(built);
    if (encodedSize == entry.entryLength && (entry.flags & ~(kEntryFlagDirectory | kEntryFlagCompressed)) == 0 &&
        (!entry.isDirectory() || (entry.checksum == 0 && entry.dataOffset == 0 && entry.fileSize == 0 && entry.storedSize == 0 &&
                                  !entry.isCompressed()))) {
      std::vector<uint8_t> encoded(encodedSize);
      FUZZ_CHECK(encodeDirectoryEntry(built, encoded.data()) == encodedSize, "encoder wrote another size");
      FUZZ_CHECK(memcmp(encoded.data(), archive + position, encodedSize) == 0, "entry %u does not encode back", entries);
    }
    position += entry.entryLength;
  }
  return 0;
}
