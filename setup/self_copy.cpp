#include "setup/self_copy.h"

#include <string.h>

#include "foundation/bounded_string.h"

namespace {

// The file is copied and checked in pieces of this size.
constexpr uint32_t kPiece = 1u << 20;

uint32_t read32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The image's headers, as this process has them mapped (the loader's own, checked by it).
struct ImageLayout {
  const uint8_t* base;
  const IMAGE_NT_HEADERS32* nt;
  const IMAGE_SECTION_HEADER* sections;
  uint32_t sectionCount;
};

ImageLayout imageLayout() {
  ImageLayout layout = {};
  layout.base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(layout.base);
  layout.nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(layout.base + dos->e_lfanew);
  layout.sections = IMAGE_FIRST_SECTION(layout.nt);
  layout.sectionCount = layout.nt->FileHeader.NumberOfSections;
  return layout;
}

// The bytes of a section that the image maps from the file.
uint32_t mappedBytes(const IMAGE_SECTION_HEADER& section) {
  const uint32_t virtualSize = section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
  return section.SizeOfRawData < virtualSize ? section.SizeOfRawData : virtualSize;
}

// Writable sections are copied at entry, but the resources (nothing writes them, and they
// hold the payload).
bool snapshotted(const ImageLayout& layout, const IMAGE_SECTION_HEADER& section) {
  const uint32_t resources = layout.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
  const bool holdsResources = resources >= section.VirtualAddress && resources - section.VirtualAddress < mappedBytes(section);
  return (section.Characteristics & IMAGE_SCN_MEM_WRITE) != 0 && !holdsResources && mappedBytes(section) > 0;
}

// Checks one piece of the file (its bytes at file offset [offset, offset + size)) against
// the image.
class PieceCheck {
 public:
  PieceCheck(const ImageLayout& layout, const uint8_t* snapshot, uint8_t* expected)
      : layout_(layout), snapshot_(snapshot), expected_(expected) {}

  bool matches(const uint8_t* piece, uint64_t offset, uint32_t size) {
    if (offset == 0 && !headersMatch(piece, size)) return false;
    uint32_t snapshotAt = 0;
    for (uint32_t i = 0; i < layout_.sectionCount; ++i) {
      const IMAGE_SECTION_HEADER& section = layout_.sections[i];
      const uint32_t length = mappedBytes(section);
      const uint8_t* source = layout_.base + section.VirtualAddress;
      if (snapshotted(layout_, section)) {
        source = snapshot_ + snapshotAt;
        snapshotAt += length;
      }
      const uint64_t start = section.PointerToRawData, end = start + length;
      const uint64_t from = offset > start ? offset : start, to = offset + size < end ? offset + size : end;
      if (from >= to) continue;
      const uint32_t first = static_cast<uint32_t>(from - start), count = static_cast<uint32_t>(to - from);
      memcpy(expected_, source + first, count);
      unrelocate(section, source, first, count);
      leaveOutAddressTable(section.VirtualAddress + first, count, piece + (from - offset));
      if (memcmp(expected_, piece + (from - offset), count) != 0) return false;
    }
    return true;
  }

 private:
  // The headers as the file has them: the loader writes the image's base into a relocated
  // image's ImageBase field, which is left out.
  bool headersMatch(const uint8_t* piece, uint32_t size) {
    const uint32_t headerBytes = layout_.nt->OptionalHeader.SizeOfHeaders;
    if (headerBytes > size || headerBytes > kPiece) return false;
    memcpy(expected_, layout_.base, headerBytes);
    const uint32_t imageBase = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(&layout_.nt->OptionalHeader.ImageBase) -
                                                     layout_.base);
    memcpy(expected_ + imageBase, piece + imageBase, 4);
    fileBase_ = read32(piece + imageBase);
    return memcmp(expected_, piece, headerBytes) == 0;
  }

  // The relocations the loader applied to [first, first + count) of section, taken back
  // in expected_: each 32-bit site holds the file's value plus the distance the image moved.
  void unrelocate(const IMAGE_SECTION_HEADER& section, const uint8_t* source, uint32_t first, uint32_t count) {
    const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(layout_.base)) - fileBase_;
    const IMAGE_DATA_DIRECTORY& relocations = layout_.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    if (delta == 0 || relocations.Size == 0) return;
    const uint32_t low = section.VirtualAddress + first, high = low + count;
    const uint8_t* block = layout_.base + relocations.VirtualAddress;
    const uint8_t* end = block + relocations.Size;
    while (block + 8 <= end) {
      const uint32_t page = read32(block), blockSize = read32(block + 4);
      if (blockSize < 8 || blockSize > static_cast<uint32_t>(end - block)) return;
      if (page + 4096 + 4 > low && page < high) {
        for (uint32_t at = 8; at + 2 <= blockSize; at += 2) {
          const uint16_t item = static_cast<uint16_t>(block[at] | block[at + 1] << 8);
          if ((item >> 12) != IMAGE_REL_BASED_HIGHLOW) continue;
          const uint32_t site = page + (item & 0x0FFF);
          if (site + 4 <= low || site >= high || site < section.VirtualAddress ||
              site + 4 > section.VirtualAddress + mappedBytes(section))
            continue;
          const uint32_t value = read32(source + (site - section.VirtualAddress)) - delta;
          for (uint32_t k = 0; k < 4; ++k) {
            if (site + k >= low && site + k < high) expected_[site + k - low] = static_cast<uint8_t>(value >> (8 * k));
          }
        }
      }
      block += blockSize;
    }
  }

  // The import address table is the loader's to fill: the file's bytes there are taken.
  void leaveOutAddressTable(uint32_t low, uint32_t count, const uint8_t* file) {
    const IMAGE_DATA_DIRECTORY& table = layout_.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
    const uint32_t high = low + count;
    const uint32_t from = table.VirtualAddress > low ? table.VirtualAddress : low;
    const uint32_t to = table.VirtualAddress + table.Size < high ? table.VirtualAddress + table.Size : high;
    if (table.Size != 0 && from < to) memcpy(expected_ + (from - low), file + (from - low), to - from);
  }

  const ImageLayout& layout_;
  const uint8_t* snapshot_;
  uint8_t* expected_;
  uint32_t fileBase_ = 0;
};

}  // namespace

void SelfCopy::capture(const wchar_t* path) {
  const DWORD length = path != nullptr ? (boundedCopy(path_, kPathUnits, path) == kBoundedOk ? 1 : 0)
                                       : GetModuleFileNameW(nullptr, path_, kPathUnits);
  if (length == 0 || length >= kPathUnits) {
    path_[0] = L'\0';
    return;
  }
  // Read sharing only: nobody renames, deletes or writes it while this process runs.
  file_.reset(CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  const ImageLayout layout = imageLayout();
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < layout.sectionCount; ++i) {
    if (snapshotted(layout, layout.sections[i])) bytes += mappedBytes(layout.sections[i]);
  }
  writable_.reset(memoryAllocArray<uint8_t>(bytes + 1));
  if (writable_.get() == nullptr) {
    file_.reset();
    return;
  }
  writableBytes_ = bytes;
  uint32_t at = 0;
  for (uint32_t i = 0; i < layout.sectionCount; ++i) {
    const IMAGE_SECTION_HEADER& section = layout.sections[i];
    if (!snapshotted(layout, section)) continue;
    memcpy(writable_.get() + at, layout.base + section.VirtualAddress, mappedBytes(section));
    at += mappedBytes(section);
  }
}

int SelfCopy::write(const wchar_t* target) const {
  if (!file_.valid() || writable_.get() == nullptr) return kSelfCopyNotHeld;
  HeapBlock<uint8_t> piece(memoryAllocArray<uint8_t>(2 * kPiece));
  if (piece.get() == nullptr) return kSelfCopyNotHeld;
  FileHandle out(CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return kSelfCopyWriteFailed;
  const ImageLayout layout = imageLayout();
  PieceCheck check(layout, writable_.get(), piece.get() + kPiece);
  LARGE_INTEGER start = {};
  int result = SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) ? kSelfCopyOk : kSelfCopyNotHeld;
  for (uint64_t offset = 0; result == kSelfCopyOk;) {
    DWORD got = 0;
    if (!ReadFile(file_.get(), piece.get(), kPiece, &got, nullptr)) {
      result = kSelfCopyNotHeld;
      break;
    }
    if (got == 0) break;
    if (!check.matches(piece.get(), offset, got)) {
      result = kSelfCopyDiffers;
      break;
    }
    DWORD written = 0;
    if (!WriteFile(out.get(), piece.get(), got, &written, nullptr) || written != got) result = kSelfCopyWriteFailed;
    offset += got;
  }
  // A file shorter than its sections is no copy of the image either.
  uint64_t mappedEnd = layout.nt->OptionalHeader.SizeOfHeaders;
  for (uint32_t i = 0; i < layout.sectionCount; ++i) {
    const uint64_t end = static_cast<uint64_t>(layout.sections[i].PointerToRawData) + mappedBytes(layout.sections[i]);
    if (end > mappedEnd) mappedEnd = end;
  }
  LARGE_INTEGER size = {};
  if (result == kSelfCopyOk && (!GetFileSizeEx(out.get(), &size) || static_cast<uint64_t>(size.QuadPart) < mappedEnd))
    result = kSelfCopyDiffers;
  out.reset();
  if (result != kSelfCopyOk) DeleteFileW(target);
  return result;
}
