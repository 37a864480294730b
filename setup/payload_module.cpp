#include "setup/payload_module.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "foundation/handles.h"

namespace {

// The resource bytes go to the file in pieces of this size.
constexpr uint32_t kWritePiece = 4u << 20;
// Headers larger than this (a page; linkers write 1 KB) are no module this code writes.
constexpr uint32_t kMostHeaderBytes = 4096;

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
  uint8_t headers[kMostHeaderBytes];  // the module's headers, rewritten, zeros up to headerBytes
  uint32_t headerBytes;               // padded to the file alignment: the resources follow here
  const uint8_t* content;             // the resource section's bytes in the module's memory
  uint32_t contentBytes;
  uint32_t paddedContentBytes;
};

int makeLayout(HMODULE module, PayloadLayout& layout) {
  const uintptr_t bits = reinterpret_cast<uintptr_t>(module) & 3;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(3));
  // A data file (low bit set, image-resource bit clear) keeps the file's layout: sections at
  // their raw offsets; an image has them at their virtual addresses.
  const bool fileLayout = bits == 1;
  if (base == nullptr || !readable(base, sizeof(IMAGE_DOS_HEADER))) return kPayloadModuleNotCopyable;
  const uint32_t ntOffset = static_cast<uint32_t>(reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  if (reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_magic != IMAGE_DOS_SIGNATURE || ntOffset < sizeof(IMAGE_DOS_HEADER) ||
      ntOffset > kMostHeaderBytes - sizeof(IMAGE_NT_HEADERS32) || !readable(base + ntOffset, sizeof(IMAGE_NT_HEADERS32)))
    return kPayloadModuleNotCopyable;
  const IMAGE_NT_HEADERS32* peek = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + ntOffset);
  const uint32_t headerSize = peek->OptionalHeader.SizeOfHeaders;
  const uint32_t alignment = peek->OptionalHeader.FileAlignment;
  // setup.exe is a 32-bit module: the 32-bit optional header only.
  if (peek->Signature != IMAGE_NT_SIGNATURE || peek->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
      alignment < 512 || alignment > kMostHeaderBytes || (alignment & (alignment - 1)) != 0 || headerSize > kMostHeaderBytes ||
      headerSize < ntOffset + sizeof(IMAGE_NT_HEADERS32) || !readable(base, headerSize))
    return kPayloadModuleNotCopyable;

  layout.headerBytes = alignUp(headerSize, alignment);
  memset(layout.headers, 0, sizeof(layout.headers));
  memcpy(layout.headers, base, headerSize);
  IMAGE_NT_HEADERS32* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(layout.headers + ntOffset);
  const uint32_t optionalSize = nt->FileHeader.SizeOfOptionalHeader;
  const uint32_t sectionCount = nt->FileHeader.NumberOfSections;
  const uint32_t directoryCount = nt->OptionalHeader.NumberOfRvaAndSizes;
  const uint32_t sectionsOffset = ntOffset + 4 + sizeof(IMAGE_FILE_HEADER) + optionalSize;
  if (sectionsOffset + sectionCount * sizeof(IMAGE_SECTION_HEADER) > headerSize ||
      optionalSize < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + directoryCount * sizeof(IMAGE_DATA_DIRECTORY) ||
      directoryCount <= IMAGE_DIRECTORY_ENTRY_RESOURCE)
    return kPayloadModuleNotCopyable;
  IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
  const IMAGE_DATA_DIRECTORY resources = directories[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  if (resources.VirtualAddress == 0 || resources.Size == 0) return kPayloadModuleNotCopyable;
  // Nothing in the copy to run or bind: only the resource directory stays.
  for (uint32_t i = 0; i < directoryCount; ++i) {
    if (i != IMAGE_DIRECTORY_ENTRY_RESOURCE) directories[i].VirtualAddress = directories[i].Size = 0;
  }
  nt->OptionalHeader.AddressOfEntryPoint = 0;
  nt->OptionalHeader.CheckSum = 0;
  nt->FileHeader.Characteristics |= IMAGE_FILE_DLL;
  nt->FileHeader.PointerToSymbolTable = 0;
  nt->FileHeader.NumberOfSymbols = 0;

  IMAGE_SECTION_HEADER* sections = reinterpret_cast<IMAGE_SECTION_HEADER*>(layout.headers + sectionsOffset);
  layout.content = nullptr;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER& section = sections[i];
    // The bytes the section has: its raw data, of which an image maps VirtualSize.
    uint32_t content = section.SizeOfRawData;
    if (section.Misc.VirtualSize != 0 && section.Misc.VirtualSize < content) content = section.Misc.VirtualSize;
    const uint64_t start = section.VirtualAddress;
    const bool holdsResources = layout.content == nullptr && resources.VirtualAddress >= start &&
                                uint64_t(resources.VirtualAddress) + resources.Size <= start + content;
    const uint8_t* source = base + (fileLayout ? section.PointerToRawData : section.VirtualAddress);
    section.PointerToRelocations = section.PointerToLinenumbers = 0;
    section.NumberOfRelocations = section.NumberOfLinenumbers = 0;
    section.PointerToRawData = section.SizeOfRawData = 0;
    if (!holdsResources) continue;
    if (content > 0x7FFFFFFFu || !readable(source, content)) return kPayloadModuleNotCopyable;
    layout.content = source;
    layout.contentBytes = content;
    layout.paddedContentBytes = alignUp(content, alignment);
    section.PointerToRawData = layout.headerBytes;
    section.SizeOfRawData = layout.paddedContentBytes;
  }
  return layout.content != nullptr ? kPayloadModuleOk : kPayloadModuleNotCopyable;
}

}  // namespace

PayloadModuleResult writePayloadModule(HMODULE module, const wchar_t* path) {
  PayloadLayout layout;
  const int made = makeLayout(module, layout);
  if (made != kPayloadModuleOk) return made;
  FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return kPayloadModuleWriteFailed;
  // Zeros after the resources up to the file alignment: the file is extended to its size.
  LARGE_INTEGER padding;
  padding.QuadPart = layout.paddedContentBytes - layout.contentBytes;
  const bool written = writeAll(file.get(), layout.headers, layout.headerBytes) &&
                       writeAll(file.get(), layout.content, layout.contentBytes) &&
                       SetFilePointerEx(file.get(), padding, nullptr, FILE_CURRENT) && SetEndOfFile(file.get());
  file.reset();
  if (written) return kPayloadModuleOk;
  DeleteFileW(path);
  return kPayloadModuleWriteFailed;
}
