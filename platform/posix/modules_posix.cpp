// The POSIX side of the tools' platform, programs read as data: LoadLibraryExW with
// LOAD_LIBRARY_AS_DATAFILE and the resource calls over the project's PE resource reader, and
// the version resource's queries (win32_subset.h).
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "platform/posix/win32_subset.h"
#include "tools/pe/pe_resources.h"

namespace {

constexpr uint32_t kModuleMagic = 0x4D4F4431;   // "MOD1"
constexpr uint32_t kVersionMagic = 0x56455231;  // "VER1"

struct DataModule {
  uint32_t magic = kModuleMagic;
  std::vector<pe::Resource> resources;
};

DataModule* moduleOf(HMODULE module) {
  DataModule* data = static_cast<DataModule*>(module);
  return data != nullptr && data->magic == kModuleMagic ? data : nullptr;
}

std::u16string upperUnits(LPCWSTR text) {
  std::u16string units;
  for (; *text != 0; ++text) units.push_back(static_cast<char16_t>(platformUpperUnit(*text)));
  return units;
}

// Whether key is what a MAKEINTRESOURCEW or a string names (a string compared without case;
// "#123" is the integer 123, as Win32 reads it).
bool matches(const pe::ResourceKey& key, LPCWSTR wanted) {
  if (IS_INTRESOURCE(wanted)) return key.text.empty() && key.id == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(wanted));
  if (wanted[0] == L'#') {
    uint32_t id = 0;
    for (LPCWSTR at = wanted + 1; *at >= L'0' && *at <= L'9'; ++at) id = id * 10 + static_cast<uint32_t>(*at - L'0');
    return key.text.empty() && key.id == id;
  }
  if (key.text.empty()) return false;
  std::u16string keyUpper;
  for (char16_t unit : key.text) keyUpper.push_back(static_cast<char16_t>(platformUpperUnit(static_cast<WCHAR>(unit))));
  return keyUpper == upperUnits(wanted);
}

bool readFile(LPCWSTR path, pe::Bytes& bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

// The program's version resource (RT_VERSION 16, the first), or false.
bool versionResource(LPCWSTR path, pe::Bytes& data) {
  pe::Bytes image;
  std::vector<pe::Resource> resources;
  std::wstring problem;
  if (path == nullptr || !readFile(path, image)) return false;
  if (!pe::readResources(image, resources, problem)) {
    SetLastError(193);  // ERROR_BAD_EXE_FORMAT
    return false;
  }
  for (const pe::Resource& resource : resources) {
    if (resource.type.text.empty() && resource.type.id == 16) {
      data = resource.data;
      return !data.empty();
    }
  }
  SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
  return false;
}

uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// One node of a version resource (VS_VERSIONINFO, StringFileInfo, StringTable, String): its
// length, value length and type, key, and where its value and children begin.
struct VersionNode {
  size_t start, end;  // the node's bytes
  size_t keyStart, keyUnits;
  size_t value;       // offset of the value
  size_t valueLength; // as stored: bytes for binary values, units for text
  bool text;
  size_t children;    // offset of the first child
};

size_t align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

bool readNode(const uint8_t* data, size_t size, size_t start, size_t limit, VersionNode& node) {
  if (start + 6 > limit || limit > size) return false;
  const size_t length = le16(data + start);
  if (length < 6 || start + length > limit) return false;
  node.start = start;
  node.end = start + length;
  node.valueLength = le16(data + start + 2);
  node.text = le16(data + start + 4) == 1;
  node.keyStart = start + 6;
  size_t at = node.keyStart;
  while (at + 2 <= node.end && le16(data + at) != 0) at += 2;
  if (at + 2 > node.end) return false;
  node.keyUnits = (at - node.keyStart) / 2;
  node.value = align4(at + 2);
  const size_t valueBytes = node.text ? node.valueLength * 2 : node.valueLength;
  node.children = align4(node.value + valueBytes);
  if (node.value > node.end) node.value = node.end;
  if (node.children > node.end) node.children = node.end;
  return true;
}

bool keyIs(const uint8_t* data, const VersionNode& node, const std::u16string& wanted) {
  if (node.keyUnits != wanted.size()) return false;
  for (size_t i = 0; i < node.keyUnits; ++i) {
    const WCHAR unit = static_cast<WCHAR>(le16(data + node.keyStart + 2 * i));
    if (platformUpperUnit(unit) != platformUpperUnit(static_cast<WCHAR>(wanted[i]))) return false;
  }
  return true;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE, DWORD flags) {
  if ((flags & LOAD_LIBRARY_AS_DATAFILE) == 0 || path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pe::Bytes image;
  if (!readFile(path, image)) return nullptr;
  DataModule* module = new (std::nothrow) DataModule();
  if (module == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::wstring problem;
  if (!pe::readResources(image, module->resources, problem)) {
    delete module;
    SetLastError(193);  // ERROR_BAD_EXE_FORMAT
    return nullptr;
  }
  return module;
}

BOOL FreeLibrary(HMODULE handle) {
  DataModule* module = moduleOf(handle);
  if (module == nullptr) return FALSE;
  module->magic = 0;
  delete module;
  return TRUE;
}

HRSRC FindResourceExW(HMODULE handle, LPCWSTR type, LPCWSTR name, WORD language) {
  DataModule* module = moduleOf(handle);
  if (module == nullptr || type == nullptr || name == nullptr) return nullptr;
  for (pe::Resource& resource : module->resources) {
    if (matches(resource.type, type) && matches(resource.name, name) && resource.language == language) return &resource;
  }
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

HRSRC FindResourceW(HMODULE handle, LPCWSTR name, LPCWSTR type) {
  DataModule* module = moduleOf(handle);
  if (module == nullptr || type == nullptr || name == nullptr) return nullptr;
  for (WORD language : {static_cast<WORD>(0), static_cast<WORD>(0x409)}) {
    HRSRC found = FindResourceExW(handle, type, name, language);
    if (found != nullptr) return found;
  }
  for (pe::Resource& resource : module->resources) {
    if (matches(resource.type, type) && matches(resource.name, name)) return &resource;
  }
  SetLastError(1814);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) { return resource; }

void* LockResource(HGLOBAL loaded) {
  pe::Resource* resource = static_cast<pe::Resource*>(loaded);
  return resource != nullptr && !resource->data.empty() ? resource->data.data() : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource != nullptr ? static_cast<DWORD>(static_cast<pe::Resource*>(resource)->data.size()) : 0;
}

BOOL EnumResourceNamesW(HMODULE handle, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR parameter) {
  DataModule* module = moduleOf(handle);
  if (module == nullptr) return FALSE;
  // Each name once, in the directory's order (the reader keeps the section's order).
  std::vector<const pe::ResourceKey*> seen;
  for (const pe::Resource& resource : module->resources) {
    if (!matches(resource.type, type)) continue;
    bool again = false;
    for (const pe::ResourceKey* key : seen) again = again || *key == resource.name;
    if (again) continue;
    seen.push_back(&resource.name);
    std::vector<wchar_t> text;
    for (char16_t unit : resource.name.text) text.push_back(static_cast<wchar_t>(unit));
    text.push_back(0);
    LPWSTR name = resource.name.text.empty() ? const_cast<LPWSTR>(MAKEINTRESOURCEW(resource.name.id)) : text.data();
    if (!callback(handle, type, name, parameter)) break;
  }
  return TRUE;
}

BOOL EnumResourceLanguagesW(HMODULE handle, LPCWSTR type, LPCWSTR name, ENUMRESLANGPROCW callback, LONG_PTR parameter) {
  DataModule* module = moduleOf(handle);
  if (module == nullptr) return FALSE;
  for (const pe::Resource& resource : module->resources) {
    if (matches(resource.type, type) && matches(resource.name, name) &&
        !callback(handle, type, name, resource.language, parameter))
      break;
  }
  return TRUE;
}

// The block: magic, the resource's size, the resource, then room for the texts' wchar_t
// copies (one unit per two bytes of the resource, and a terminator).
DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  pe::Bytes data;
  if (!versionResource(path, data)) return 0;
  return static_cast<DWORD>(8 + align4(data.size()) + (data.size() / 2 + 1) * sizeof(wchar_t));
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD bytes, void* block) {
  pe::Bytes data;
  if (block == nullptr || !versionResource(path, data)) return FALSE;
  const size_t needed = 8 + align4(data.size()) + (data.size() / 2 + 1) * sizeof(wchar_t);
  if (bytes < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  uint8_t* out = static_cast<uint8_t*>(block);
  memset(out, 0, needed);
  const uint32_t header[2] = {kVersionMagic, static_cast<uint32_t>(data.size())};
  memcpy(out, header, sizeof header);
  memcpy(out + 8, data.data(), data.size());
  return TRUE;
}

BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** value, UINT* units) {
  if (block == nullptr || subBlock == nullptr || value == nullptr) return FALSE;
  uint32_t header[2];
  memcpy(header, block, sizeof header);
  if (header[0] != kVersionMagic) return FALSE;
  uint8_t* base = static_cast<uint8_t*>(const_cast<void*>(block));
  const uint8_t* data = base + 8;
  const size_t size = header[1];
  wchar_t* wide = reinterpret_cast<wchar_t*>(base + 8 + align4(size));
  // The path's steps, "\\" separated.
  std::vector<std::u16string> steps;
  std::u16string step;
  for (LPCWSTR at = subBlock;; ++at) {
    if (*at == L'\\' || *at == 0) {
      if (!step.empty()) steps.push_back(step);
      step.clear();
      if (*at == 0) break;
    } else {
      step.push_back(static_cast<char16_t>(*at));
    }
  }
  VersionNode node;
  if (!readNode(data, size, 0, size, node)) return FALSE;
  for (const std::u16string& wanted : steps) {
    bool found = false;
    for (size_t child = node.children; child < node.end && !found;) {
      VersionNode next;
      if (!readNode(data, size, child, node.end, next)) return FALSE;
      if (keyIs(data, next, wanted)) {
        node = next;
        found = true;
      }
      child = align4(next.end);
    }
    if (!found) return FALSE;
  }
  if (!node.text) {
    // A binary value ("\\": the fixed part), as the resource holds it.
    *value = const_cast<uint8_t*>(data + node.value);
    if (units != nullptr) *units = static_cast<UINT>(node.valueLength);
    return node.valueLength != 0;
  }
  // A text: its units widened into the block's text room, terminated.
  wchar_t* copy = wide + node.value / 2;
  size_t count = 0;
  for (size_t at = node.value; at + 2 <= node.end && count < node.valueLength; at += 2, ++count) {
    const uint16_t unit = le16(data + at);
    if (unit == 0) break;
    copy[count] = unit;
  }
  copy[count] = 0;
  *value = copy;
  if (units != nullptr) *units = static_cast<UINT>(count + (count < node.valueLength ? 1 : 0));
  return TRUE;
}
