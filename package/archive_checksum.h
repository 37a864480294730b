// archiveChecksum: the checksum that guards a package archive's directory and each file's
// content.
#pragma once
#include <stdint.h>

// In: data (may be null when length is 0), length in bytes.
// Returns the reflected CRC-32 (polynomial 0xEDB88320) of the bytes with the register
// started at the length itself and no final inversion: no bytes give 0, "abc" gives
// 0xC8232689. A stock CRC-32 routine gives other values.
uint32_t archiveChecksum(const uint8_t* data, uint32_t length);

// The same checksum taken piece by piece: start with register = the total length of all the
// pieces, pass each piece in order with the register the previous call answered; the last
// answer is archiveChecksum of the whole.
uint32_t archiveChecksumContinue(uint32_t register_, const uint8_t* data, uint32_t length);
