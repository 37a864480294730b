// The PE resource reader and writer (pe_resources.h).
#include "tools/pe/pe_resources.h"

#include <algorithm>

namespace pe {
namespace {

constexpr size_t kDirectoryResources = 2;
constexpr size_t kDirectoryCertificates = 4;
constexpr size_t kDirectoryRelocations = 5;
constexpr uint32_t kSubdirectory = 0x80000000u;

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t alignUp(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct Section {
  size_t header;  // offset of its 40-byte header in the file
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer;
};

// The parts of the headers the reader and the writer use, checked against the file.
struct Layout {
  size_t optional = 0;       // offset of the optional header
  size_t directories = 0;    // offset of the data directory
  uint32_t directoryCount = 0;
  uint32_t sectionAlignment = 0, fileAlignment = 0;
  std::vector<Section> sections;

  uint32_t directoryRva(size_t i) const { return i < directoryCount ? rva[i] : 0; }
  uint32_t directorySize(size_t i) const { return i < directoryCount ? size[i] : 0; }
  uint32_t rva[16] = {}, size[16] = {};
};

bool parseLayout(const Bytes& b, Layout& layout, std::wstring& problem) {
  problem = L"not a Windows program (no PE header)";
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  const size_t pe = le32(b, 0x3C);
  if (pe > b.size() || b.size() - pe < 24 || le32(b, pe) != 0x4550) return false;
  const size_t sectionCount = le16(b, pe + 6);
  const size_t optionalSize = le16(b, pe + 20);
  layout.optional = pe + 24;
  if (b.size() - layout.optional < optionalSize || optionalSize < 96) return false;
  const uint16_t magic = le16(b, layout.optional);
  if (magic != 0x10B && magic != 0x20B) return false;
  const size_t countAt = magic == 0x20B ? 108 : 92;
  layout.directories = layout.optional + countAt + 4;
  if (countAt + 4 > optionalSize) return false;
  layout.directoryCount = std::min<uint32_t>(le32(b, layout.optional + countAt), 16);
  if (countAt + 4 + 8 * static_cast<size_t>(layout.directoryCount) > optionalSize) return false;
  for (uint32_t i = 0; i < layout.directoryCount; ++i) {
    layout.rva[i] = le32(b, layout.directories + 8 * i);
    layout.size[i] = le32(b, layout.directories + 8 * i + 4);
  }
  layout.sectionAlignment = le32(b, layout.optional + 32);
  layout.fileAlignment = le32(b, layout.optional + 36);
  if (layout.sectionAlignment == 0 || layout.fileAlignment == 0) return false;
  const size_t table = layout.optional + optionalSize;
  if (b.size() - table < 40 * sectionCount) return false;
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t h = table + 40 * i;
    Section s = {h, le32(b, h + 8), le32(b, h + 12), le32(b, h + 16), le32(b, h + 20)};
    if (s.rawSize != 0 && (s.rawPointer > b.size() || b.size() - s.rawPointer < s.rawSize)) {
      problem = L"a section lies outside the file";
      return false;
    }
    layout.sections.push_back(s);
  }
  problem.clear();
  return true;
}

// The file offset of size bytes at rva, or SIZE_MAX when they are not all in one section's
// raw data (empty data may stand at its very end, where the writer puts an empty resource
// that comes last).
size_t offsetOf(const Layout& layout, uint32_t rva, uint32_t size) {
  for (const Section& s : layout.sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress <= s.rawSize && s.rawSize - (rva - s.virtualAddress) >= size &&
        (size != 0 || s.rawSize != 0))
      return s.rawPointer + (rva - s.virtualAddress);
  }
  return SIZE_MAX;
}

// Reading the tree: every offset checked against the directory's own extent.
struct TreeReader {
  const Bytes& b;
  const Layout& layout;
  size_t base;    // file offset of the resource directory
  size_t extent;  // bytes from base that belong to the resource section
  std::vector<Resource>& out;

  bool key(uint32_t field, ResourceKey& k) const {
    if ((field & kSubdirectory) == 0) {
      if (field > 0xFFFF) return false;
      k.id = static_cast<uint16_t>(field);
      return true;
    }
    const size_t at = field & ~kSubdirectory;
    if (at > extent || extent - at < 2) return false;
    const size_t length = le16(b, base + at);
    if ((extent - at - 2) / 2 < length || length == 0) return false;
    for (size_t i = 0; i < length; ++i) k.text.push_back(static_cast<char16_t>(le16(b, base + at + 2 + 2 * i)));
    return true;
  }

  // Reads the table at offset of the given level (0 types, 1 names, 2 languages).
  bool table(size_t offset, int level, Resource& path) {
    if (offset > extent || extent - offset < 16) return false;
    const size_t count = static_cast<size_t>(le16(b, base + offset + 12)) + le16(b, base + offset + 14);
    if ((extent - offset - 16) / 8 < count) return false;
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = base + offset + 16 + 8 * i;
      const uint32_t field = le32(b, entry), target = le32(b, entry + 4);
      ResourceKey k;
      if (!key(field, k)) return false;
      if (level < 2) {
        if ((target & kSubdirectory) == 0) return false;
        (level == 0 ? path.type : path.name) = k;
        if (!table(target & ~kSubdirectory, level + 1, path)) return false;
        continue;
      }
      if ((target & kSubdirectory) != 0 || !k.text.empty() || target > extent || extent - target < 16) return false;
      Resource r;
      r.type = path.type;
      r.name = path.name;
      r.language = k.id;
      const uint32_t rva = le32(b, base + target), size = le32(b, base + target + 4);
      r.codePage = le32(b, base + target + 8);
      const size_t at = offsetOf(layout, rva, size);
      if (at == SIZE_MAX) return false;
      r.data.assign(b.begin() + at, b.begin() + at + size);
      out.push_back(std::move(r));
    }
    return true;
  }
};

// String keys first, ordinal by UTF-16 code unit; then ids ascending.
bool keyBefore(const ResourceKey& a, const ResourceKey& b) {
  if (a.text.empty() != b.text.empty()) return !a.text.empty();
  if (!a.text.empty()) return a.text < b.text;
  return a.id < b.id;
}

// One directory table being laid out: its keys in order and where each entry leads.
struct Node {
  ResourceKey key;
  std::vector<size_t> children;  // indexes into the node list (types and names) or...
  size_t resource = SIZE_MAX;    // ...the resource (languages)
  uint32_t offset = 0;           // of its table, or of its data entry for a language
};

}  // namespace

ResourceKey keyOf(uint16_t id) {
  ResourceKey k;
  k.id = id;
  return k;
}

ResourceKey keyOf(const std::u16string& text) {
  ResourceKey k;
  for (char16_t c : text) k.text.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
  return k;
}

void putResource(std::vector<Resource>& resources, Resource resource) {
  for (Resource& r : resources) {
    if (r.type == resource.type && r.name == resource.name && r.language == resource.language) {
      r = std::move(resource);
      return;
    }
  }
  resources.push_back(std::move(resource));
}

void removeType(std::vector<Resource>& resources, const ResourceKey& type) {
  resources.erase(std::remove_if(resources.begin(), resources.end(), [&type](const Resource& r) { return r.type == type; }),
                  resources.end());
}

const Resource* findResource(const std::vector<Resource>& resources, const ResourceKey& type, const ResourceKey& name,
                             int language) {
  for (const Resource& r : resources) {
    if (r.type == type && r.name == name && (language < 0 || r.language == language)) return &r;
  }
  return nullptr;
}

bool readResources(const Bytes& image, std::vector<Resource>& resources, std::wstring& problem) {
  Layout layout;
  if (!parseLayout(image, layout, problem)) return false;
  resources.clear();
  const uint32_t rva = layout.directoryRva(kDirectoryResources);
  if (rva == 0) return true;
  size_t base = SIZE_MAX, extent = 0;
  for (const Section& s : layout.sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
      base = s.rawPointer + (rva - s.virtualAddress);
      extent = s.rawSize - (rva - s.virtualAddress);
    }
  }
  Resource path;
  TreeReader reader = {image, layout, base, extent, resources};
  if (base == SIZE_MAX || !reader.table(0, 0, path)) {
    resources.clear();
    problem = L"its resource directory is damaged";
    return false;
  }
  return true;
}

uint32_t checksumOf(const Bytes& image) {
  const size_t field = image.size() >= 0x40 ? static_cast<size_t>(le32(image, 0x3C)) + 24 + 64 : SIZE_MAX;
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

bool writeResources(const Bytes& image, const std::vector<Resource>& resources, Bytes& result, std::wstring& problem) {
  Layout layout;
  if (!parseLayout(image, layout, problem)) return false;
  const uint32_t rsrcRva = layout.directoryRva(kDirectoryResources);
  size_t index = SIZE_MAX;
  for (size_t i = 0; i < layout.sections.size(); ++i)
    if (rsrcRva != 0 && layout.sections[i].virtualAddress == rsrcRva) index = i;
  if (index == SIZE_MAX) {
    problem = L"it has no resource section of its own (a program built with at least one resource is needed)";
    return false;
  }
  // Only the relocations may follow the resources: they do not refer to their own place.
  const bool relocationsFollow = index + 1 < layout.sections.size();
  if (layout.sections.size() > index + 2 ||
      (relocationsFollow && layout.sections[index + 1].virtualAddress != layout.directoryRva(kDirectoryRelocations))) {
    problem = L"its resource section is not the last one (only the relocations may follow it)";
    return false;
  }
  uint64_t fileEnd = 0;
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    const Section& s = layout.sections[i];
    if (i > 0 && (s.virtualAddress < layout.sections[i - 1].virtualAddress ||
                  (s.rawSize != 0 && s.rawPointer < layout.sections[i - 1].rawPointer))) {
      problem = L"its sections are not in ascending order";
      return false;
    }
    // The loader refuses sections whose ranges overlap, and the resources would be read back
    // through the earlier one; raw data inside the headers would be written over them.
    if ((i > 0 && uint64_t(layout.sections[i - 1].virtualAddress) +
                          std::max(layout.sections[i - 1].virtualSize, layout.sections[i - 1].rawSize) >
                      s.virtualAddress) ||
        (s.rawSize != 0 && s.rawPointer < layout.sections.back().header + 40)) {
      problem = L"its sections overlap (each other or its headers)";
      return false;
    }
    if (s.rawSize != 0) fileEnd = std::max<uint64_t>(fileEnd, uint64_t(s.rawPointer) + s.rawSize);
  }
  if (layout.directoryRva(kDirectoryCertificates) != 0 || layout.directorySize(kDirectoryCertificates) != 0) {
    problem = L"it is signed: new resources would break its signature (give the unsigned program; sign the written file)";
    return false;
  }
  if (image.size() != fileEnd) {
    problem = L"it carries data after its last section, which a new resource section would cut off";
    return false;
  }
  for (uint32_t i = 0; i < layout.directoryCount; ++i) {
    if (i == kDirectoryResources || i == kDirectoryRelocations || layout.rva[i] == 0) continue;
    if (layout.rva[i] >= rsrcRva) {
      problem = L"a table of its headers lies in its resource section";
      return false;
    }
  }
  const Section rsrc = layout.sections[index];
  if (rsrc.rawSize == 0 || rsrc.rawPointer % layout.fileAlignment != 0) {
    problem = L"its resource section is not laid out as the linker lays it out";
    return false;
  }

  // The tree: types, their names, their languages, each level sorted.
  std::vector<const Resource*> sorted;
  for (const Resource& r : resources) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return keyBefore(a->type, b->type);
    if (!(a->name == b->name)) return keyBefore(a->name, b->name);
    return a->language < b->language;
  });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->type == sorted[i - 1]->type && sorted[i]->name == sorted[i - 1]->name &&
        sorted[i]->language == sorted[i - 1]->language) {
      problem = L"a resource is given twice";
      return false;
    }
  }
  std::vector<Node> nodes(1);  // nodes[0]: the root
  std::vector<size_t> types, names, languages;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Resource& r = *sorted[i];
    if (i == 0 || !(r.type == sorted[i - 1]->type)) {
      nodes.push_back(Node{r.type, {}, SIZE_MAX, 0});
      nodes[0].children.push_back(nodes.size() - 1);
      types.push_back(nodes.size() - 1);
    }
    if (i == 0 || !(r.type == sorted[i - 1]->type) || !(r.name == sorted[i - 1]->name)) {
      nodes.push_back(Node{r.name, {}, SIZE_MAX, 0});
      nodes[types.back()].children.push_back(nodes.size() - 1);
      names.push_back(nodes.size() - 1);
    }
    nodes.push_back(Node{keyOf(r.language), {}, i, 0});
    nodes[names.back()].children.push_back(nodes.size() - 1);
    languages.push_back(nodes.size() - 1);
  }
  // Tables breadth first, then the data entries, the strings, the data.
  uint64_t at = 0;
  auto placeTable = [&](size_t n) {
    nodes[n].offset = static_cast<uint32_t>(at);
    at += 16 + 8 * nodes[n].children.size();
  };
  placeTable(0);
  for (size_t n : types) placeTable(n);
  for (size_t n : names) placeTable(n);
  for (size_t n : languages) {
    nodes[n].offset = static_cast<uint32_t>(at);
    at += 16;
  }
  std::vector<uint32_t> stringAt(nodes.size(), 0);
  for (size_t n = 1; n < nodes.size(); ++n) {
    if (nodes[n].key.text.empty()) continue;
    stringAt[n] = static_cast<uint32_t>(at);
    at += 2 + 2 * nodes[n].key.text.size();
  }
  std::vector<uint32_t> dataAt(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    at = alignUp(at, 8);
    dataAt[i] = static_cast<uint32_t>(at);
    at += sorted[i]->data.size();
  }
  const uint64_t rawSize = alignUp(at, layout.fileAlignment);
  const uint64_t rsrcEnd = uint64_t(rsrc.virtualAddress) + at;
  if (rsrcEnd + (relocationsFollow ? alignUp(layout.sections[index + 1].virtualSize, layout.sectionAlignment) +
                                         layout.sectionAlignment
                                   : 0) > 0x7FFFFFFFu) {
    problem = L"the resources are too large for a program file";
    return false;
  }

  Bytes section(static_cast<size_t>(rawSize), 0);
  for (size_t n = 0; n < nodes.size(); ++n) {
    if (nodes[n].resource != SIZE_MAX) continue;
    const size_t t = nodes[n].offset;
    size_t named = 0;
    for (size_t c : nodes[n].children) named += nodes[c].key.text.empty() ? 0 : 1;
    put16(section, t + 12, static_cast<uint32_t>(named));
    put16(section, t + 14, static_cast<uint32_t>(nodes[n].children.size() - named));
    for (size_t k = 0; k < nodes[n].children.size(); ++k) {
      const Node& child = nodes[nodes[n].children[k]];
      const size_t e = t + 16 + 8 * k;
      put32(section, e, child.key.text.empty() ? child.key.id : (kSubdirectory | stringAt[nodes[n].children[k]]));
      put32(section, e + 4, child.resource != SIZE_MAX ? child.offset : (kSubdirectory | child.offset));
    }
  }
  for (size_t n = 1; n < nodes.size(); ++n) {
    if (!nodes[n].key.text.empty()) {
      const std::u16string& text = nodes[n].key.text;
      put16(section, stringAt[n], static_cast<uint32_t>(text.size()));
      for (size_t i = 0; i < text.size(); ++i) put16(section, stringAt[n] + 2 + 2 * i, text[i]);
    }
    if (nodes[n].resource == SIZE_MAX) continue;
    const Resource& r = *sorted[nodes[n].resource];
    const size_t e = nodes[n].offset;
    put32(section, e, rsrc.virtualAddress + dataAt[nodes[n].resource]);
    put32(section, e + 4, static_cast<uint32_t>(r.data.size()));
    put32(section, e + 8, r.codePage);
    std::copy(r.data.begin(), r.data.end(), section.begin() + dataAt[nodes[n].resource]);
  }

  // The file: everything before the resources as it was, the new section, the relocations.
  Bytes out(image.begin(), image.begin() + rsrc.rawPointer);
  out.insert(out.end(), section.begin(), section.end());
  put32(out, rsrc.header + 8, static_cast<uint32_t>(at));
  put32(out, rsrc.header + 16, static_cast<uint32_t>(rawSize));
  uint64_t imageEnd = alignUp(rsrcEnd, layout.sectionAlignment);
  if (relocationsFollow) {
    const Section& relocations = layout.sections[index + 1];
    const uint32_t moved = static_cast<uint32_t>(imageEnd);
    put32(out, relocations.header + 12, moved);
    put32(out, relocations.header + 20, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), image.begin() + relocations.rawPointer,
               image.begin() + relocations.rawPointer + relocations.rawSize);
    put32(out, layout.directories + 8 * kDirectoryRelocations, moved);
    imageEnd = alignUp(uint64_t(moved) + (relocations.virtualSize != 0 ? relocations.virtualSize : relocations.rawSize),
                       layout.sectionAlignment);
  }
  put32(out, layout.directories + 8 * kDirectoryResources + 4, static_cast<uint32_t>(at));
  put32(out, layout.optional + 56, static_cast<uint32_t>(imageEnd));
  put32(out, layout.optional + 8, le32(image, layout.optional + 8) + static_cast<uint32_t>(rawSize) - rsrc.rawSize);
  put32(out, layout.optional + 64, checksumOf(out));
  result.swap(out);
  problem.clear();
  return true;
}

}  // namespace pe
