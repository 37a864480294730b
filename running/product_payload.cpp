// ProductFiles::addArchive on its own: only setup.exe reads a payload, and the uninstaller,
// which links the rest, carries no archive reader.
#include "running/product_files.h"

#include "package/archive_format.h"

bool ProductFiles::addArchive(const uint8_t* archive, uint32_t size, uint32_t index) {
  uint32_t position = 0;
  if (locateArchiveDirectory(archive, size, position) != kDirectoryFound) return false;
  while (position < size) {
    DirectoryEntry entry;
    if (readDirectoryEntry(archive, size, position, entry) != kEntryValid) return false;
    if (!entry.isDirectory()) add(index, entry.name);
    position += entry.entryLength;
  }
  return true;
}
