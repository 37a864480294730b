// The packed form of a block of bytes that setup.exe and the uninstaller carry compressed
// (the bundle, the texts, the uninstaller's translations): the LZMA SDK's "lzma86" form,
// one byte that says whether the x86 branch filter was applied, the 5 LZMA properties, the
// unpacked size (8 bytes, little-endian), then the LZMA stream. tools/pack/packed_archive.h
// writes it. Runtime-free: one heap block.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "foundation/memory.h"

enum class UnpackResult : uint32_t {
  kOk,
  kDamaged,   // no header, an unpacked size of 0 or over 2 GiB, or a stream that does not decode to it
  kNoMemory,  // no block of the unpacked size
};

// In: packed (size bytes, may be null). Out: block and its size (unpacked bytes), both
// emptied first; set only with kOk.
UnpackResult unpackBlock(const uint8_t* packed, size_t size, HeapBlock<uint8_t>& block, uint32_t& unpackedSize);
// The same for a block packed without the x86 filter (text): one with the filter is
// kDamaged. A program that reads only such blocks links no filter code.
UnpackResult unpackTextBlock(const uint8_t* packed, size_t size, HeapBlock<uint8_t>& block, uint32_t& unpackedSize);
