/*
 * Finds a string by id in two steps: findModuleBlock or findPackBlock yields the block for one
 * language, then copyBlockText walks its counted strings. The pointers handed out lead into the
 * module or the pack, so that memory must outlive them. Offsets and lengths read from the data go
 * through inside before they are followed, and one that does not fit counts as text that is
 * absent.
 */
#include "language/string_table.h"

namespace {

uint32_t read16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8; }
uint32_t read32(const uint8_t* at) { return read16(at) | read16(at + 2) << 16; }

// Whether [offset, offset + length) lies inside size bytes (no addition that can wrap).
bool inside(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

struct EnumLanguages {
  LANGID* out;
  size_t max, count;
};

BOOL CALLBACK addLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context) {
  auto& found = *reinterpret_cast<EnumLanguages*>(context);
  // Ids beyond max are dropped while the enumeration runs on, so count never exceeds max.
  if (found.count < found.max) found.out[found.count++] = language;
  return TRUE;
}

}  // namespace

bool findBlockText(const uint8_t* block, size_t bytes, UINT id, const wchar_t*& text, size_t& units) {
  size_t at = 0;
  // The strings carry no index, so the id % 16 strings before the wanted one are skipped by their
  // lengths: id 35 lies in block 3 and is reached after three skips.
  for (UINT index = id % 16;; --index) {
    if (!inside(at, 2, bytes)) return false;
    const size_t length = read16(block + at);
    at += 2;
    if (index == 0) {
      if (length == 0 || !inside(at, length * 2, bytes)) return false;
      text = reinterpret_cast<const wchar_t*>(block + at);
      units = length;
      return true;
    }
    if (!inside(at, length * 2, bytes)) return false;
    at += length * 2;
  }
}

bool copyBlockText(const uint8_t* block, size_t bytes, UINT id, wchar_t* out, size_t units) {
  const wchar_t* text = nullptr;
  size_t length = 0;
  out[0] = L'\0';
  if (block == nullptr || !findBlockText(block, bytes, id, text, length)) return false;
  if (length > units - 1) length = units - 1;
  for (size_t i = 0; i < length; ++i) out[i] = text[i];
  out[length] = L'\0';
  return true;
}

bool findModuleBlock(HMODULE module, LANGID language, UINT id, const uint8_t*& block, size_t& bytes) {
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(stringBlockOf(id)), language);
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  if (loaded == nullptr) return false;
  block = static_cast<const uint8_t*>(LockResource(loaded));
  bytes = SizeofResource(module, found);
  return block != nullptr;
}

size_t moduleLanguages(HMODULE module, UINT id, LANGID* out, size_t max) {
  EnumLanguages found = {out, max, 0};
  EnumResourceLanguagesW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(stringBlockOf(id)), addLanguage,
                         reinterpret_cast<LONG_PTR>(&found));
  return found.count;
}

size_t packLanguages(const uint8_t* pack, size_t size, LANGID* out, size_t max) {
  if (pack == nullptr || !inside(0, 8, size) || read32(pack) != kTextPackMagic) return 0;
  const size_t languages = read32(pack + 4);
  size_t count = 0;
  for (size_t i = 0; i < languages && count < max; ++i) {
    // The number of languages comes from the pack and may claim more than is there; the walk ends
    // at the first entry that does not fit whole and keeps those already read.
    if (!inside(8 + i * 8, 8, size)) break;
    out[count++] = static_cast<LANGID>(read16(pack + 8 + i * 8));
  }
  return count;
}

bool findPackBlock(const uint8_t* pack, size_t size, LANGID language, UINT id, const uint8_t*& block, size_t& bytes) {
  if (pack == nullptr || !inside(0, 8, size) || read32(pack) != kTextPackMagic) return false;
  const size_t languages = read32(pack + 4);
  const UINT wanted = stringBlockOf(id);
  for (size_t i = 0; i < languages && inside(8 + i * 8, 8, size); ++i) {
    const uint8_t* entry = pack + 8 + i * 8;
    if (read16(entry) != language) continue;
    size_t at = read32(entry + 4);
    for (size_t blocks = read16(entry + 2); blocks > 0; --blocks) {
      // The offset in at comes straight from the pack, so the block's 8 bytes of number and length
      // are tested before they are read; at + 8 below then stays within size.
      if (!inside(at, 8, size)) return false;
      const size_t length = read32(pack + at + 4);
      if (!inside(at + 8, length, size)) return false;
      if (read32(pack + at) == wanted) {
        block = pack + at + 8;
        bytes = length;
        return true;
      }
      // The padding is stepped over too: a length of 10 rounds up to 12, so at moves on by 20. If
      // that leads past the end, the next round's check refuses it.
      at += 8 + ((length + 3) & ~static_cast<size_t>(3));
    }
    // The first entry of a language decides; a later one with the same id is not consulted.
    return false;
  }
  return false;
}
