#include "package/archive_checksum.h"

namespace {

// Slice-by-8 tables, computed by the compiler so that they are plain constant data (no
// initialisation at run time). kTables.t[0] is the byte-at-a-time table; t[k][n] advances
// t[k-1][n] by one more zero byte, which lets the loop fold eight bytes per step.
struct ChecksumTables {
  uint32_t t[8][256];
};

constexpr ChecksumTables makeTables() {
  ChecksumTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int round = 0; round < 8; ++round) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables.t[0][n] = value;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t previous = tables.t[k - 1][n];
      tables.t[k][n] = (previous >> 8) ^ tables.t[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr ChecksumTables kTables = makeTables();
static_assert(kTables.t[0][1] == 0x77073096u, "reflected CRC-32 table");

inline uint32_t load32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t archiveChecksum(const uint8_t* data, uint32_t length) { return archiveChecksumContinue(length, data, length); }

uint32_t archiveChecksumContinue(uint32_t register_, const uint8_t* data, uint32_t length) {
  uint32_t crc = register_;
  const uint8_t* p = data;
  uint32_t left = length;
  while (left >= 8) {
    uint32_t low = load32(p) ^ crc;
    uint32_t high = load32(p + 4);
    crc = kTables.t[7][low & 0xFF] ^ kTables.t[6][(low >> 8) & 0xFF] ^ kTables.t[5][(low >> 16) & 0xFF] ^
          kTables.t[4][low >> 24] ^ kTables.t[3][high & 0xFF] ^ kTables.t[2][(high >> 8) & 0xFF] ^
          kTables.t[1][(high >> 16) & 0xFF] ^ kTables.t[0][high >> 24];
    p += 8;
    left -= 8;
  }
  while (left-- > 0) crc = (crc >> 8) ^ kTables.t[0][(crc ^ *p++) & 0xFF];
  return crc;
}
