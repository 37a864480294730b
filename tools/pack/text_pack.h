// The writing side of the text pack (its layout and reader: language/string_table.h): the
// string tables of several languages in one block. mksetup writes setup.exe's and rewrites
// the uninstaller's with it; the build writes the uninstaller's (text-pack, tools/native)
// from the compiled string tables. Portable C++: no platform headers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

// One RT_STRING block: its number (the block of ids 16(number-1) .. 16 number - 1) and bytes.
struct TextBlock {
  unsigned number;
  std::vector<unsigned char> bytes;
};

// The string table of one language: its blocks in the order the pack lists them.
struct TextTable {
  uint16_t language;
  std::vector<TextBlock> blocks;
};

// The pack of tables, in their order. No table gives a pack of no language.
std::vector<unsigned char> writeTextPack(const std::vector<TextTable>& tables);

// The string tables of a compiled resource file (windres -O res): every RT_STRING resource
// with a numbered name, by language and block number in ascending order. False, tables
// empty, for a file whose resource headers run past its end.
bool readResourceStringTables(const std::vector<unsigned char>& res, std::vector<TextTable>& tables);
