#include "setup/payload_module.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "foundation/handles.h"
#include "foundation/memory.h"

namespace {

// The resource bytes go to the file in pieces of this size.
constexpr uint32_t kWritePiece = 4u << 20;
// Headers larger than this are no module this code writes.
constexpr uint32_t kMostHeaderBytes = 64u << 10;

// Whether [start, start + size) is committed memory this process may read.
bool readable(const uint8_t* start, size_t size) {
  const uint8_t* end = start + size;
  if (end < start) return false;
  for (const uint8_t* at = start; at < end;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof(info)) != sizeof(info)) return false;
    if (info.State != MEM_COMMIT || info.Protect == 0 || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD | PAGE_EXECUTE)) != 0)
      return false;
    const uint8_t* regionEnd = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= at) return false;
    at = regionEnd;
  }
  return true;
}

uint32_t alignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

bool writeAll(HANDLE file, const uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    const DWORD piece = size < kWritePiece ? size : kWritePiece;
    DWORD written = 0;
    if (!WriteFile(file, bytes, piece, &written, nullptr) || written != piece) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

// The copy's headers, made and checked before any file exists.
struct PayloadLayout {
  HeapBlock<uint8_t> headers;  // the module's headers, rewritten, padded to the file alignment
  uint32_t headerBytes = 0;    // the padded size: the resource bytes follow at this offset
  const uint8_t* content = nullptr;  // the resource section's bytes in the module's memory
  uint32_t contentBytes = 0;
  uint32_t paddedContentBytes = 0;
};

int makeLayout(HMODULE module, PayloadLayout& layout) {
  const uintptr_t bits = reinterpret_cast<uintptr_t>(module) & 3;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(3));
  // A data file (low bit set, image-resource bit clear) keeps the file's layout: sections at
  // their raw offsets; an image has them at their virtual addresses.
  const bool fileLayout = (bits & 2) == 0 && (bits & 1) != 0;
  if (base == nullptr || !readable(base, sizeof(IMAGE_DOS_HEADER))) return kPayloadModuleNotCopyable;
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, base, sizeof(dos));
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < static_cast<LONG>(sizeof(dos)) ||
      dos.e_lfanew > static_cast<LONG>(kMostHeaderBytes))
    return kPayloadModuleNotCopyable;
  const uint32_t ntOffset = static_cast<uint32_t>(dos.e_lfanew);
  const uint32_t optionalOffset = ntOffset + 4 + sizeof(IMAGE_FILE_HEADER);
  // SizeOfHeaders and FileAlignment lie at the same offsets in both optional header forms.
  if (!readable(base + ntOffset, sizeof(IMAGE_NT_HEADERS32))) return kPayloadModuleNotCopyable;
  IMAGE_NT_HEADERS32 peek;
  memcpy(&peek, base + ntOffset, sizeof(peek));
  const uint32_t headerSize = peek.OptionalHeader.SizeOfHeaders;
  const uint32_t alignment = peek.OptionalHeader.FileAlignment;
  if (peek.Signature != IMAGE_NT_SIGNATURE || alignment < 512 || alignment > 65536 || (alignment & (alignment - 1)) != 0 ||
      headerSize > kMostHeaderBytes || headerSize < optionalOffset || !readable(base, headerSize))
    return kPayloadModuleNotCopyable;

  layout.headerBytes = alignUp(headerSize, alignment);
  layout.headers.reset(memoryAllocArray<uint8_t>(layout.headerBytes));
  uint8_t* headers = layout.headers.get();
  if (headers == nullptr) return kPayloadModuleNotCopyable;
  memset(headers, 0, layout.headerBytes);
  memcpy(headers, base, headerSize);

  IMAGE_FILE_HEADER* file = reinterpret_cast<IMAGE_FILE_HEADER*>(headers + ntOffset + 4);
  uint8_t* optional = headers + optionalOffset;
  const uint32_t optionalSize = file->SizeOfOptionalHeader;
  const uint32_t sectionsOffset = optionalOffset + optionalSize;
  const uint32_t sectionCount = file->NumberOfSections;
  if (sectionsOffset + sectionCount * sizeof(IMAGE_SECTION_HEADER) > headerSize || optionalSize < 2)
    return kPayloadModuleNotCopyable;
  const WORD magic = *reinterpret_cast<const WORD*>(optional);
  IMAGE_DATA_DIRECTORY* directories;
  uint32_t directoryCount, directoriesOffset;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && optionalSize >= offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) {
    IMAGE_OPTIONAL_HEADER32* header = reinterpret_cast<IMAGE_OPTIONAL_HEADER32*>(optional);
    header->AddressOfEntryPoint = 0;
    header->CheckSum = 0;
    directoriesOffset = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    directoryCount = header->NumberOfRvaAndSizes;
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && optionalSize >= offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)) {
    IMAGE_OPTIONAL_HEADER64* header = reinterpret_cast<IMAGE_OPTIONAL_HEADER64*>(optional);
    header->AddressOfEntryPoint = 0;
    header->CheckSum = 0;
    directoriesOffset = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    directoryCount = header->NumberOfRvaAndSizes;
  } else {
    return kPayloadModuleNotCopyable;
  }
  if (directoryCount > (optionalSize - directoriesOffset) / sizeof(IMAGE_DATA_DIRECTORY) ||
      directoryCount <= IMAGE_DIRECTORY_ENTRY_RESOURCE)
    return kPayloadModuleNotCopyable;
  directories = reinterpret_cast<IMAGE_DATA_DIRECTORY*>(optional + directoriesOffset);
  const IMAGE_DATA_DIRECTORY resources = directories[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  if (resources.VirtualAddress == 0 || resources.Size == 0) return kPayloadModuleNotCopyable;
  // Nothing in the copy to run or bind: only the resource directory stays.
  for (uint32_t i = 0; i < directoryCount; ++i) {
    if (i != IMAGE_DIRECTORY_ENTRY_RESOURCE) directories[i].VirtualAddress = directories[i].Size = 0;
  }
  file->Characteristics |= IMAGE_FILE_DLL;
  file->PointerToSymbolTable = 0;
  file->NumberOfSymbols = 0;

  IMAGE_SECTION_HEADER* sections = reinterpret_cast<IMAGE_SECTION_HEADER*>(headers + sectionsOffset);
  bool found = false;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER& section = sections[i];
    // The bytes the section has: its raw data, of which an image maps VirtualSize.
    uint32_t content = section.SizeOfRawData;
    if (section.Misc.VirtualSize != 0 && section.Misc.VirtualSize < content) content = section.Misc.VirtualSize;
    const uint64_t start = section.VirtualAddress;
    const bool holdsResources = !found && resources.VirtualAddress >= start &&
                                uint64_t(resources.VirtualAddress) + resources.Size <= start + content;
    section.PointerToRelocations = section.PointerToLinenumbers = 0;
    section.NumberOfRelocations = section.NumberOfLinenumbers = 0;
    if (!holdsResources) {
      section.PointerToRawData = section.SizeOfRawData = 0;
      continue;
    }
    const uint8_t* source = base + (fileLayout ? section.PointerToRawData : section.VirtualAddress);
    if (content > 0x7FFFFFFFu - alignment || !readable(source, content)) return kPayloadModuleNotCopyable;
    found = true;
    layout.content = source;
    layout.contentBytes = content;
    layout.paddedContentBytes = alignUp(content, alignment);
    section.PointerToRawData = layout.headerBytes;
    section.SizeOfRawData = layout.paddedContentBytes;
  }
  return found ? kPayloadModuleOk : kPayloadModuleNotCopyable;
}

}  // namespace

int writePayloadModule(HMODULE module, const wchar_t* path) {
  PayloadLayout layout;
  const int made = makeLayout(module, layout);
  if (made != kPayloadModuleOk) return made;
  FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return kPayloadModuleWriteFailed;
  // Zeros after the resources, up to the file alignment.
  const uint32_t padding = layout.paddedContentBytes - layout.contentBytes;
  HeapBlock<uint8_t> zeros(memoryAllocArray<uint8_t>(padding + 1));
  bool written = zeros.get() != nullptr;
  if (written) {
    memset(zeros.get(), 0, padding + 1);
    written = writeAll(file.get(), layout.headers.get(), layout.headerBytes) &&
              writeAll(file.get(), layout.content, layout.contentBytes) && writeAll(file.get(), zeros.get(), padding);
  }
  file.reset();
  if (written) return kPayloadModuleOk;
  DeleteFileW(path);
  return kPayloadModuleWriteFailed;
}
