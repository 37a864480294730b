#include "setup/setup_bundle.h"

#include "Alloc.h"
#include "LzmaDec.h"
#include "foundation/entry_name.h"
#include "foundation/output_file.h"
#include "foundation/path.h"
#include "package/archive_checksum.h"
#include "package/archive_format.h"
#include "package/packed_block.h"
#include "package/package_archive.h"

namespace {

// Calls visit(entry) for each directory entry in stored order until it answers something
// other than kBundleOk, which is returned; kBundleNotArchive or kBundleMalformed for an
// archive or entry the format refuses; kBundleNoEntry when every entry was visited.
template <typename Visit>
uint32_t forEachEntry(const ArchiveView& archive, Visit visit) {
  uint32_t position = 0;
  if (locateArchiveDirectory(archive.data, archive.size, position) != kDirectoryFound) return kBundleNotArchive;
  DirectoryEntry entry;
  // The directory extends to the archive's end, so reaching size is the regular finish; a
  // directory without entries also ends as kBundleNoEntry.
  while (position < archive.size) {
    if (readDirectoryEntry(archive.data, archive.size, position, entry) != kEntryValid) return kBundleMalformed;
    position += entry.entryLength;
    const uint32_t result = visit(static_cast<const DirectoryEntry&>(entry));
    if (result != kBundleOk) return result;
  }
  return kBundleNoEntry;
}

bool sameName(const wchar_t* a, const wchar_t* b) {
  while (*a != L'\0' && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a. For "setup" and "setup.exe" it
  // compares the terminator with the dot, so a mere prefix does not match.
  return *a == *b;
}

// Decodes a validated file entry into a new block of fileSize bytes and checks its checksum.
uint32_t decodeEntry(const ArchiveView& archive, const DirectoryEntry& entry, HeapBlock<uint8_t>& content) {
  content.reset();
  // An empty file gets no block; its checksum must then be 0.
  if (entry.fileSize == 0) return entry.checksum == 0 ? kBundleOk : kBundleDamaged;
  HeapBlock<uint8_t> block(static_cast<uint8_t*>(memoryAlloc(entry.fileSize)));
  if (block.get() == nullptr) return kBundleNoMemory;
  const uint8_t* stored = archive.data + entry.dataOffset;
  if (entry.isCompressed() && entry.storedSize > kLzmaPropertySize) {
    // LzmaDecode as LzmaUncompress calls it, but from setup.exe's size-optimised decoder.
    SizeT decoded = entry.fileSize;
    // The stored data starts with the LZMA properties, which the decoder takes as a separate
    // argument, so only the bytes after them count as stream.
    SizeT consumed = entry.storedSize - kLzmaPropertySize;
    ELzmaStatus status;
    // LZMA_FINISH_ANY lets decoding stop once the output is full, without an end mark; a stream
    // that ends early is caught by comparing decoded with fileSize.
    if (LzmaDecode(block.get(), &decoded, stored + kLzmaPropertySize, &consumed, stored, kLzmaPropertySize,
                   LZMA_FINISH_ANY, &status, &g_Alloc) != SZ_OK ||
        decoded != entry.fileSize)
      return kBundleDamaged;
  } else {
    if (entry.storedSize != entry.fileSize) return kBundleDamaged;
    for (uint32_t i = 0; i < entry.fileSize; ++i) block.get()[i] = stored[i];
  }
  // Checked before content takes the block over, so on a mismatch the block is freed here and
  // content stays empty.
  if (archiveChecksum(block.get(), entry.fileSize) != entry.checksum) return kBundleDamaged;
  content.reset(block.release());
  return kBundleOk;
}

}  // namespace

#ifdef _WIN32
bool findResourceArchive(HMODULE module, const wchar_t* type, WORD id, ArchiveView& view) {
  view.data = nullptr;
  view.size = 0;
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (info == nullptr) return false;
  view.size = SizeofResource(module, info);
  view.data = static_cast<const uint8_t*>(LockResource(LoadResource(module, info)));
  return view.data != nullptr && view.size != 0;
}
#endif

BundleResult unpackArchiveImage(const uint8_t* packed, uint32_t size, HeapBlock<uint8_t>& image, ArchiveView& archive) {
  archive = ArchiveView{nullptr, 0};
  uint32_t unpacked = 0;
  const UnpackResult result = unpackBlock(packed, size, image, unpacked);
  if (result != UnpackResult::kOk) return result == UnpackResult::kNoMemory ? kBundleNoMemory : kBundleDamaged;
  archive = ArchiveView{image.get(), unpacked};
  return kBundleOk;
}

#ifdef _WIN32
BundleResult openPackedArchive(HMODULE module, WORD id, HeapBlock<uint8_t>& image, ArchiveView& archive) {
  ArchiveView packed;
  if (!findResourceArchive(module, SETUP_BUNDLE_TYPE, id, packed)) {
    image.reset();
    archive = ArchiveView{nullptr, 0};
    return kBundleAbsent;
  }
  return unpackArchiveImage(packed.data, packed.size, image, archive);
}
#endif

uint32_t readArchiveFile(const ArchiveView& archive, const wchar_t* name, HeapBlock<uint8_t>& content, uint32_t& size) {
  content.reset();
  size = 0;
  // kBundleFound stops the walk at the entry; it is no result of this function.
  constexpr uint32_t kBundleFound = 0xFFFFFFFF;
  uint32_t result = kBundleNoEntry;
  const uint32_t walked = forEachEntry(archive, [&](const DirectoryEntry& entry) -> uint32_t {
    // The first file of that name wins, since the walk stops there even when decoding fails; a
    // directory of the same name is passed over.
    if (entry.isDirectory() || !sameName(entry.name, name)) return kBundleOk;
    result = decodeEntry(archive, entry, content);
    if (result == kBundleOk) size = entry.fileSize;
    return kBundleFound;
  });
  // Two codes are kept apart. A damaged match leaves kBundleDamaged in result while walked is
  // kBundleFound; a malformed entry ahead of the match leaves its code in walked, and that is
  // returned.
  return walked == kBundleFound ? result : walked;
}

uint32_t unpackFlatArchive(const ArchiveView& archive, const wchar_t* folder, BundleFileListener& written) {
  const uint32_t walked = forEachEntry(archive, [&](const DirectoryEntry& entry) -> uint32_t {
    if (entry.isDirectory()) return kBundleOk;
    wchar_t target[kPathUnits];
    // Checked before decoding and before the file is created, so a refused name, or a path too
    // long to join, leaves nothing on disk for that entry.
    if (!isSafeFileName(entry.name) || !joinPath(target, folder, entry.name)) return kBundleMalformed;
    // Local to one entry, so at most one decoded file is held in memory at a time.
    HeapBlock<uint8_t> content;
    const uint32_t decoded = decodeEntry(archive, entry, content);
    if (decoded != kBundleOk) return decoded;
    OutputFile output;
    if (output.open(target) != OutputFile::kOk) return kBundleWriteFailed;
    // An empty file has no content block; opening the output has already created it.
    if (entry.fileSize > 0 && output.write(content.get(), entry.fileSize) != entry.fileSize) return kBundleWriteFailed;
    written.onBundleFile(entry.name, entry.fileSize);
    return kBundleOk;
  });
  // Here a walk through every entry is success, so kBundleNoEntry becomes kBundleOk.
  return walked == kBundleNoEntry ? kBundleOk : walked;
}

BundleResult archiveContentSize(const ArchiveView& archive, uint64_t& total) {
  total = 0;
  const uint32_t walked = forEachEntry(archive, [&](const DirectoryEntry& entry) -> uint32_t {
    if (!entry.isDirectory()) total += entry.fileSize;
    return kBundleOk;
  });
  return walked == kBundleNoEntry ? kBundleOk : walked;
}
