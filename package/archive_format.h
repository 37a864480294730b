// The package archive format: its byte layout, the building side's entry record
// (ArchiveEntry), and the bounded reader and the writer of directory entries.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/bounded_string.h"

// Byte layout of a package archive. All integers are little-endian and unsigned.
//
//   offset  width  field
//   header, 16 bytes at offset 0:
//     0       4    magic               "ZEPK"
//     4       4    reserved            written as 0, never read
//     8       4    directoryChecksum   archiveChecksum of the directory's bytes
//    12       4    directoryLength     the directory is the archive's last directoryLength bytes
//   data area: the stored form of each file, back to back from offset 16 in the order the
//     files were added; each entry's dataOffset is absolute, from the archive's first byte.
//   directory: entries back to back up to the archive's end (no count, no terminator):
//     0       2    entryLength         bytes from this entry to the next; 20 + name + terminator
//     2       2    flags               bit 0 directory (decides first), bit 1 LZMA-compressed
//     4       4    checksum            archiveChecksum of the uncompressed content (fileSize bytes)
//     8       4    dataOffset          start of the stored form
//    12       4    fileSize            uncompressed size
//    16       4    storedSize          stored size; compressed forms count their 5 property bytes
//    20       var  name                UTF-16LE relative path with "/" separators, 0-terminated,
//                                      at most 259 units; empty for the destination itself
//   Stored form: the file's bytes (storedSize == fileSize), or, when compressed, the 5 LZMA
//   property bytes followed by the raw stream (no size field, no end marker).
//   Directory entries hold 0 in checksum, dataOffset, fileSize and storedSize.

constexpr uint32_t kArchiveHeaderSize = 16;
constexpr uint32_t kEntryFixedSize = 20;
constexpr uint16_t kEntryFlagDirectory = 0x0001;
constexpr uint16_t kEntryFlagCompressed = 0x0002;
constexpr uint32_t kLzmaPropertySize = 5;
constexpr uint8_t kArchiveMagic[4] = {'Z', 'E', 'P', 'K'};

// Little-endian access to unaligned bytes.
inline uint16_t readLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline uint32_t readLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
inline void writeLe16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}
inline void writeLe32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

// The building side's record of one added file or directory; one directory entry each.
struct ArchiveEntry {
  // Takes all seven values; name is copied and cut at 259 units (null counts as empty).
  // A directory gets 0 in every number and compressed false, whatever was passed.
  ArchiveEntry(const wchar_t* name, bool isDirectory, uint32_t checksum, uint32_t dataOffset,
               uint32_t fileSize, uint32_t storedSize, bool compressed);

  wchar_t name[kPathUnits];
  uint32_t dataOffset;
  uint32_t fileSize;
  uint32_t storedSize;
  uint32_t checksum;
  bool compressed;
  bool isDirectory;
};

// Bytes that encodeDirectoryEntry writes for entry: 20 + (name length + 1) * 2, no padding.
uint32_t directoryEntrySize(const ArchiveEntry& entry);

// Writes entry's directory bytes at out, which holds directoryEntrySize(entry) bytes.
// Returns the count written.
uint32_t encodeDirectoryEntry(const ArchiveEntry& entry, uint8_t* out);

// One directory entry as read from an archive image; name is a terminated copy.
struct DirectoryEntry {
  uint16_t entryLength;
  uint16_t flags;
  uint32_t checksum;
  uint32_t dataOffset;
  uint32_t fileSize;
  uint32_t storedSize;
  wchar_t name[kPathUnits];

  bool isDirectory() const { return (flags & kEntryFlagDirectory) != 0; }
  bool isCompressed() const { return (flags & kEntryFlagCompressed) != 0; }
};

// Results of readDirectoryEntry.
using EntryResult = int;
constexpr EntryResult kEntryValid = 0;
constexpr EntryResult kEntryPastEnd = 1;          // fewer than 20 bytes left, or entryLength runs past the end
constexpr EntryResult kEntryTooShort = 2;         // entryLength below 20
constexpr EntryResult kEntryUnterminated = 3;     // no 0 unit inside the entry
constexpr EntryResult kEntryNameTooLong = 4;      // more than 259 units before the terminator
constexpr EntryResult kEntryDataOutside = 5;      // a file's dataOffset + storedSize lies beyond the archive

// Reads the entry at position (below size) of the archive image of size bytes into entry,
// reading nothing outside [position, position + entryLength) and the archive. A file
// entry's stored form must lie inside the archive. Returns kEntryValid or the first
// violation found (entry is then partly filled).
EntryResult readDirectoryEntry(const uint8_t* archive, uint32_t size, uint32_t position, DirectoryEntry& entry);

// Results of locateArchiveDirectory.
using DirectoryResult = int;
constexpr DirectoryResult kDirectoryFound = 0;
constexpr DirectoryResult kDirectoryNotArchive = 1;   // null, shorter than the header, or another magic
constexpr DirectoryResult kDirectoryBadLength = 2;    // directoryLength reaches into the header or beyond
constexpr DirectoryResult kDirectoryBadChecksum = 3;  // the directory's bytes do not give directoryChecksum

// Checks the header of the archive image of size bytes and its directory's checksum; with
// kDirectoryFound, position is the directory's first byte (the directory runs to the end).
DirectoryResult locateArchiveDirectory(const uint8_t* archive, uint32_t size, uint32_t& position);
