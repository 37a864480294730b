#include "tools/pack/text_pack.h"

#include <map>

namespace {

// "TXT1", the text pack's first four bytes (kTextPackMagic).
constexpr uint32_t kMagic = 0x31545854;
constexpr unsigned kStringType = 6;  // RT_STRING

void append16(std::vector<unsigned char>& out, uint32_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void append32(std::vector<unsigned char>& out, uint32_t value) {
  append16(out, value & 0xFFFF);
  append16(out, value >> 16);
}

uint32_t read16(const std::vector<unsigned char>& in, size_t at) { return in[at] | in[at + 1] << 8; }
uint32_t read32(const std::vector<unsigned char>& in, size_t at) { return read16(in, at) | read16(in, at + 2) << 16; }

// A resource type or name at at: 0xFFFF and a number (named false), or a terminated UTF-16
// name. Moves at past it; false when it runs past end.
bool readId(const std::vector<unsigned char>& in, size_t& at, size_t end, bool& numbered, unsigned& number) {
  if (at + 2 > end) return false;
  if (read16(in, at) == 0xFFFF) {
    if (at + 4 > end) return false;
    numbered = true;
    number = read16(in, at + 2);
    at += 4;
    return true;
  }
  numbered = false;
  for (; at + 2 <= end; at += 2) {
    if (read16(in, at) == 0) {
      at += 2;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<unsigned char> writeTextPack(const std::vector<TextTable>& tables) {
  std::vector<unsigned char> pack;
  append32(pack, kMagic);
  append32(pack, static_cast<uint32_t>(tables.size()));
  size_t offset = 8 + 8 * tables.size();
  for (const TextTable& table : tables) {
    append16(pack, table.language);
    append16(pack, static_cast<uint32_t>(table.blocks.size()));
    append32(pack, static_cast<uint32_t>(offset));
    for (const TextBlock& block : table.blocks) offset += 8 + ((block.bytes.size() + 3) & ~size_t(3));
  }
  for (const TextTable& table : tables) {
    for (const TextBlock& block : table.blocks) {
      append32(pack, block.number);
      append32(pack, static_cast<uint32_t>(block.bytes.size()));
      pack.insert(pack.end(), block.bytes.begin(), block.bytes.end());
      while (pack.size() % 4 != 0) pack.push_back(0);
    }
  }
  return pack;
}

bool readResourceStringTables(const std::vector<unsigned char>& res, std::vector<TextTable>& tables) {
  tables.clear();
  std::map<uint16_t, std::map<unsigned, std::vector<unsigned char>>> found;
  // Each resource: DataSize (4), HeaderSize (4), type, name, padding to 4, DataVersion (4),
  // MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4); then the data, padded to 4.
  for (size_t at = 0; at + 8 <= res.size();) {
    const size_t dataSize = read32(res, at), headerSize = read32(res, at + 4);
    if (headerSize < 8 || headerSize > res.size() - at || dataSize > res.size() - at - headerSize) return false;
    const size_t headerEnd = at + headerSize;
    size_t cursor = at + 8;
    bool typeNumbered = false, nameNumbered = false;
    unsigned type = 0, name = 0;
    if (!readId(res, cursor, headerEnd, typeNumbered, type) || !readId(res, cursor, headerEnd, nameNumbered, name))
      return false;
    cursor = (cursor + 3) & ~size_t(3);
    if (cursor + 8 > headerEnd) return false;
    const uint16_t language = static_cast<uint16_t>(read16(res, cursor + 6));
    if (typeNumbered && type == kStringType && nameNumbered)
      found[language][name].assign(res.begin() + headerEnd, res.begin() + headerEnd + dataSize);
    at = (headerEnd + dataSize + 3) & ~size_t(3);
  }
  for (auto& language : found) {
    TextTable table{language.first, {}};
    for (auto& block : language.second) table.blocks.push_back({block.first, std::move(block.second)});
    tables.push_back(std::move(table));
  }
  return true;
}
