#include "package/archive_checksum.h"

namespace {

// Slice-by-4 tables, computed by the compiler so that they are plain constant data (no
// initialisation at run time). kTables.t[0] is the byte-at-a-time table; t[k][n] advances
// t[k-1][n] by one more zero byte, which lets the loop fold four bytes per step. Four tables
// (4 KB) rather than eight: the checksum is a small part of an install, and every byte
// counts in installer.exe.
// With ARCHIVE_CHECKSUM_SMALL (setup.exe, which checks only its own archives, a few hundred
// KB) a table of the sixteen values of a half byte, 64 bytes, two steps a byte, in place of
// the 1 KB byte table: its half speed costs setup.exe well under a millisecond.
#ifndef ARCHIVE_CHECKSUM_SMALL
constexpr int kSlices = 4;
struct ChecksumTables {
  uint32_t t[kSlices][256];
};

constexpr ChecksumTables makeTables() {
  ChecksumTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int round = 0; round < 8; ++round) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables.t[0][n] = value;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t previous = tables.t[k - 1][n];
      tables.t[k][n] = (previous >> 8) ^ tables.t[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr ChecksumTables kTables = makeTables();
static_assert(kTables.t[0][1] == 0x77073096u, "reflected CRC-32 table");
#else
struct NibbleTable {
  uint32_t t[16];
};

constexpr NibbleTable makeNibbleTable() {
  NibbleTable table{};
  for (uint32_t n = 0; n < 16; ++n) {
    uint32_t value = n;
    for (int round = 0; round < 4; ++round) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table.t[n] = value;
  }
  return table;
}

constexpr NibbleTable kNibbles = makeNibbleTable();
static_assert(kNibbles.t[1] == 0x1DB71064u, "reflected CRC-32 half-byte table");
#endif

[[maybe_unused]] inline uint32_t load32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t archiveChecksum(const uint8_t* data, uint32_t length) { return archiveChecksumUpdate(length, data, length); }

uint32_t archiveChecksumUpdate(uint32_t checksumRegister, const uint8_t* data, uint32_t length) {
  uint32_t crc = checksumRegister;
  const uint8_t* p = data;
  uint32_t left = length;
#ifndef ARCHIVE_CHECKSUM_SMALL
  while (left >= 4) {
    uint32_t word = load32(p) ^ crc;
    crc = kTables.t[3][word & 0xFF] ^ kTables.t[2][(word >> 8) & 0xFF] ^ kTables.t[1][(word >> 16) & 0xFF] ^
          kTables.t[0][word >> 24];
    p += 4;
    left -= 4;
  }
  while (left-- > 0) crc = (crc >> 8) ^ kTables.t[0][(crc ^ *p++) & 0xFF];
#else
  while (left-- > 0) {
    crc ^= *p++;
    crc = (crc >> 4) ^ kNibbles.t[crc & 0xF];
    crc = (crc >> 4) ^ kNibbles.t[crc & 0xF];
  }
#endif
  return crc;
}
