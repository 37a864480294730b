#include "package/archive_checksum.h"

#include "platform/platform.h"

namespace {

// Slice-by-8 tables. slice[0] is the byte-at-a-time table; slice[k][n] advances
// slice[k-1][n] by one more zero byte, which lets the loop fold eight bytes per step (2.4 GB/s
// under Wine, against 1.4 with four tables). The 8 KB are made once, at the first call,
// rather than stored: every byte counts in installer.exe. They are constant from then on.
// With ARCHIVE_CHECKSUM_SMALL (setup.exe, which checks only its own archives, a few hundred
// KB) a table of the sixteen values of a half byte, 64 bytes, two steps a byte, in place of
// the 1 KB byte table: its half speed costs setup.exe well under a millisecond.
#ifndef ARCHIVE_CHECKSUM_SMALL
constexpr int kSlices = 8;
struct ChecksumTables {
  uint32_t slice[kSlices][256];
};

// Placed in .bss by name: with -fdata-sections this toolchain gives a zero-initialised object
// a data section of its own, 8 KB of the program file.
__attribute__((section(".bss"))) ChecksumTables tables;
INIT_ONCE tablesMade = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK makeTables(PINIT_ONCE, PVOID, PVOID*) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int round = 0; round < 8; ++round) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables.slice[0][n] = value;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t previous = tables.slice[k - 1][n];
      tables.slice[k][n] = (previous >> 8) ^ tables.slice[0][previous & 0xFF];
    }
  }
  return TRUE;
}

const ChecksumTables& checksumTables() {
  InitOnceExecuteOnce(&tablesMade, makeTables, nullptr, nullptr);
  return tables;
}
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
  if (left == 0) return crc;
  const ChecksumTables& t = checksumTables();
  while (left >= 8) {
    const uint32_t low = load32(p) ^ crc;
    crc = t.slice[7][low & 0xFF] ^ t.slice[6][(low >> 8) & 0xFF] ^ t.slice[5][(low >> 16) & 0xFF] ^
          t.slice[4][low >> 24] ^ t.slice[3][p[4]] ^ t.slice[2][p[5]] ^ t.slice[1][p[6]] ^ t.slice[0][p[7]];
    p += 8;
    left -= 8;
  }
  while (left-- > 0) crc = (crc >> 8) ^ t.slice[0][(crc ^ *p++) & 0xFF];
#else
  while (left-- > 0) {
    crc ^= *p++;
    crc = (crc >> 4) ^ kNibbles.t[crc & 0xF];
    crc = (crc >> 4) ^ kNibbles.t[crc & 0xF];
  }
#endif
  return crc;
}
