#include "package/archive_format.h"

#include "package/archive_checksum.h"

// See the byte layout in archive_format.h.

ArchiveEntry::ArchiveEntry(const wchar_t* entryName, bool directory, uint32_t entryChecksum,
                           uint32_t entryDataOffset, uint32_t entryFileSize, uint32_t entryStoredSize,
                           bool entryCompressed)
    : dataOffset(directory ? 0 : entryDataOffset),
      fileSize(directory ? 0 : entryFileSize),
      storedSize(directory ? 0 : entryStoredSize),
      checksum(directory ? 0 : entryChecksum),
      compressed(directory ? false : entryCompressed),
      isDirectory(directory) {
  boundedCopy(name, kPathUnits, entryName);
}

uint32_t directoryEntrySize(const ArchiveEntry& entry) {
  return kEntryFixedSize + (static_cast<uint32_t>(stringLength(entry.name)) + 1) * 2;
}

uint32_t encodeDirectoryEntry(const ArchiveEntry& entry, uint8_t* out) {
  uint32_t length = directoryEntrySize(entry);
  uint16_t flags = 0;
  if (entry.isDirectory) flags |= kEntryFlagDirectory;
  if (entry.compressed) flags |= kEntryFlagCompressed;
  // The length fits 16 bits: the longest name, 259 units, gives 20 + 260 * 2 = 540.
  writeLe16(out, static_cast<uint16_t>(length));
  writeLe16(out + 2, flags);
  writeLe32(out + 4, entry.checksum);
  writeLe32(out + 8, entry.dataOffset);
  writeLe32(out + 12, entry.fileSize);
  writeLe32(out + 16, entry.storedSize);
  uint8_t* name = out + kEntryFixedSize;
  // The terminator is written before it is tested for, so an empty name still takes 2 bytes and
  // its entry 22.
  for (const wchar_t* unit = entry.name;; ++unit) {
    writeLe16(name, static_cast<uint16_t>(*unit));
    name += 2;
    if (*unit == L'\0') break;
  }
  return length;
}

EntryResult readDirectoryEntry(const uint8_t* archive, uint32_t size, uint32_t position, DirectoryEntry& entry) {
  entry.name[0] = L'\0';
  // Every comparison subtracts from a checked size, never adds, so nothing can wrap.
  uint32_t left = size - position;
  if (left < kEntryFixedSize) return kEntryPastEnd;
  const uint8_t* bytes = archive + position;
  entry.entryLength = readLe16(bytes);
  entry.flags = readLe16(bytes + 2);
  entry.checksum = readLe32(bytes + 4);
  entry.dataOffset = readLe32(bytes + 8);
  entry.fileSize = readLe32(bytes + 12);
  entry.storedSize = readLe32(bytes + 16);
  if (entry.entryLength < kEntryFixedSize) return kEntryTooShort;
  if (entry.entryLength > left) return kEntryPastEnd;

  // The name is copied unit by unit: it may stand at an odd address, and the copy is the
  // terminated string the rest of extraction works with.
  uint32_t nameBytes = entry.entryLength - kEntryFixedSize;
  const uint8_t* name = bytes + kEntryFixedSize;
  for (uint32_t units = 0;; ++units) {
    if (nameBytes - units * 2 < 2) {
      entry.name[units] = L'\0';
      return kEntryUnterminated;
    }
    wchar_t unit = static_cast<wchar_t>(readLe16(name + units * 2));
    if (unit == L'\0') {
      entry.name[units] = L'\0';
      break;
    }
    if (units == kPathUnits - 1) {  // a 260th unit that is not the terminator
      entry.name[units] = L'\0';
      return kEntryNameTooLong;
    }
    entry.name[units] = unit;
  }

  if (!entry.isDirectory()) {
    if (entry.dataOffset > size || entry.storedSize > size - entry.dataOffset) return kEntryDataOutside;
  }
  return kEntryValid;
}

DirectoryResult locateArchiveDirectory(const uint8_t* archive, uint32_t size, uint32_t& position) {
  if (archive == nullptr || size < kArchiveHeaderSize) return kDirectoryNotArchive;
  for (uint32_t i = 0; i < 4; ++i) {
    if (archive[i] != kArchiveMagic[i]) return kDirectoryNotArchive;
  }
  const uint32_t length = readLe32(archive + 12);
  if (length > size - kArchiveHeaderSize) return kDirectoryBadLength;
  position = size - length;
  return archiveChecksum(archive + position, length) == readLe32(archive + 8) ? kDirectoryFound
                                                                                : kDirectoryBadChecksum;
}
