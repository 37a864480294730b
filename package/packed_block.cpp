#include "package/packed_block.h"

#include "Alloc.h"
#include "Bra.h"
#include "Lzma86.h"
#include "LzmaDec.h"

namespace {

// Decodes the stream of the block at packed (as Lzma86_Decode does, but without applying a
// filter) when its filter byte is at most maxFilter.
// Inlined into both callers: the uninstaller, which reads only text, then has no call more.
inline __attribute__((always_inline)) UnpackResult decodeBlock(const uint8_t* packed, size_t size, uint8_t maxFilter,
                                                               HeapBlock<uint8_t>& block, uint32_t& unpackedSize) {
  block.reset();
  unpackedSize = 0;
  if (packed == nullptr || size < LZMA86_HEADER_SIZE || packed[0] > maxFilter) return UnpackResult::kDamaged;
  // The size's eight bytes; one of 2 GiB or more is damage.
  uint32_t unpacked = 0, high = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const uint32_t byte = packed[LZMA86_SIZE_OFFSET + i];
    if (i < 4) unpacked |= byte << (8 * i);
    else high |= byte;
  }
  if (unpacked == 0 || unpacked > 0x7FFFFFFF || high != 0) return UnpackResult::kDamaged;
  block.reset(static_cast<uint8_t*>(memoryAlloc(unpacked)));
  if (block.get() == nullptr) return UnpackResult::kNoMemory;
  SizeT decoded = unpacked;
  SizeT consumed = size - LZMA86_HEADER_SIZE;
  ELzmaStatus status;
  if (LzmaDecode(block.get(), &decoded, packed + LZMA86_HEADER_SIZE, &consumed, packed + 1, LZMA_PROPS_SIZE,
                 LZMA_FINISH_ANY, &status, &g_Alloc) != SZ_OK ||
      decoded != unpacked) {
    block.reset();
    return UnpackResult::kDamaged;
  }
  unpackedSize = unpacked;
  return UnpackResult::kOk;
}

}  // namespace

UnpackResult unpackBlock(const uint8_t* packed, size_t size, HeapBlock<uint8_t>& block, uint32_t& unpackedSize) {
  const UnpackResult result = decodeBlock(packed, size, 1, block, unpackedSize);
  if (result == UnpackResult::kOk && packed[0] == 1) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Dec(block.get(), unpackedSize, 0, &state);
  }
  return result;
}

UnpackResult unpackTextBlock(const uint8_t* packed, size_t size, HeapBlock<uint8_t>& block, uint32_t& unpackedSize) {
  return decodeBlock(packed, size, 0, block, unpackedSize);
}
