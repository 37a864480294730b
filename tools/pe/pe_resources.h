// The resource section of a PE program (exe or dll, 32- or 64-bit), read and written in
// portable C++ without the platform's resource update: the written file depends only on the
// base's bytes and the resources given, so every build machine writes the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

using Bytes = std::vector<uint8_t>;

// A resource type or name: a string (stored as UTF-16 code units) when text is not empty,
// else the integer id.
struct ResourceKey {
  uint16_t id = 0;
  std::u16string text;
  bool operator==(const ResourceKey& other) const { return id == other.id && text == other.text; }
};

ResourceKey keyOf(uint16_t id);
// A string key from ASCII or UTF-16 text, upper-cased as the resource compiler stores names.
ResourceKey keyOf(const std::u16string& text);

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  Bytes data;
};

// Reads every resource of image (a program file's bytes) in the section's order.
// Returns false with problem set when image is not a PE file or its resources are damaged;
// a program without resources gives an empty list.
bool readResources(const Bytes& image, std::vector<Resource>& resources, std::wstring& problem);

// Puts resource into resources: in place of one of the same type, name and language, else
// added.
void putResource(std::vector<Resource>& resources, Resource resource);

// Removes every resource of type.
void removeType(std::vector<Resource>& resources, const ResourceKey& type);

// The first resource of type, name (any language when language is -1); nullptr if none.
const Resource* findResource(const std::vector<Resource>& resources, const ResourceKey& type,
                             const ResourceKey& name, int language = -1);

// Writes image with its resource section replaced by resources, into result: the directory
// sorted as the loader's binary search needs (at each level string keys first, ordinal by
// UTF-16 code unit, then ids ascending), zero timestamps, data aligned to 8 bytes; the
// section's raw and virtual sizes, a relocation section that follows it (moved up), the
// data directory, SizeOfImage, SizeOfInitializedData and the checksum updated.
// The image must have its resource section last (only the relocations may follow), nothing
// after its last section (a signature there: refused, as the rewrite would break it; sign
// the written file instead) and no other table inside the rewritten part.
// Returns false with problem (one line, no trailing stop) and result untouched otherwise.
bool writeResources(const Bytes& image, const std::vector<Resource>& resources, Bytes& result,
                    std::wstring& problem);

// The PE checksum of image (the optional header's CheckSum field counted as zero).
uint32_t checksumOf(const Bytes& image);

}  // namespace pe
