// Texts of string tables. The platform keeps a string table as RT_STRING blocks: block n
// holds the ids 16(n-1) .. 16n-1 as 16 counted strings (a 16-bit length in UTF-16 units,
// then the units, no terminator; length 0 for an id without text). This reads such blocks
// from a module in a chosen language (not the thread's, as LoadStringW would) and from a
// text pack held in memory (below). Runtime-free, nothing allocated.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "platform/platform.h"

// The RT_STRING block number that holds id.
inline UINT stringBlockOf(UINT id) { return id / 16 + 1; }

// In: one block (bytes long) of number stringBlockOf(id). Out: text (not terminated) and its
// units. Returns false when the block has no text for id or is too short to hold it.
bool findBlockText(const uint8_t* block, size_t bytes, UINT id, const wchar_t*& text, size_t& units);

// Copies what findBlockText finds into out (units >= 1), cut to units - 1 and terminated.
// Returns false, with out "", when there is no text.
bool copyBlockText(const uint8_t* block, size_t bytes, UINT id, wchar_t* out, size_t units);

// The string-table block of module holding id in exactly language; false when absent.
bool findModuleBlock(HMODULE module, LANGID language, UINT id, const uint8_t*& block, size_t& bytes);

// The languages module has a string table in, judged by the block of id: at most max ids
// into out, in the order the module lists them. Returns their count.
size_t moduleLanguages(HMODULE module, UINT id, LANGID* out, size_t max);

// A text pack: the string tables of several languages in one block, as tools/pack/text_pack.h
// writes it (mksetup --setup for setup.exe's texts archive, the build's text-pack for the
// uninstaller); both programs carry it in the packed form (package/packed_block.h), and
// their caller hands it decoded to Translations (translations.h). Little-endian:
//
//   offset  width   field
//   0       4       "TXT1"
//   4       4       L, the number of languages
//   8       8 * L   per language: LANGID (2), block count B (2), offset of its first block (4)
//   ...             per block, B of them one after the other: block number (4), length N (4),
//                   the N bytes of the RT_STRING block, zero bytes up to a multiple of 4
//
// Every offset and length is checked against the pack's size before it is used.
constexpr uint32_t kTextPackMagic = 0x31545854;  // "TXT1"

// The languages of pack: at most max ids into out. Returns their count (0 for a pack that is
// not one).
size_t packLanguages(const uint8_t* pack, size_t size, LANGID* out, size_t max);

// The block of pack holding id in exactly language; false when absent or malformed.
bool findPackBlock(const uint8_t* pack, size_t size, LANGID language, UINT id, const uint8_t*& block, size_t& bytes);
