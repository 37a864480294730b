// archiveChecksum: the checksum that guards a package archive's directory and each file's
// content.
#pragma once
#include <stdint.h>

// In: data (may be null when length is 0), length in bytes.
// Returns the reflected CRC-32 (polynomial 0xEDB88320) of the bytes with the register
// started at the length itself and no final inversion: no bytes give 0, "abc" gives
// 0xC8232689. A stock CRC-32 routine gives other values.
uint32_t archiveChecksum(const uint8_t* data, uint32_t length);

// In: register, the value so far (the total length before the first piece), data (may be
// null when length is 0), length of this piece. Returns the register after the piece, so
// that archiveChecksum(data, n) == archiveChecksumUpdate(n, data, n) and a file read in
// pieces gives the same value piece by piece.
uint32_t archiveChecksumUpdate(uint32_t checksumRegister, const uint8_t* data, uint32_t length);
