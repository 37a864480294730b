/*
 * Runs the optional x86 filter over a copy of the archive, encodes that copy behind room kept for
 * a header, then fills in the header that tells a decoder how to undo both.
 */
#include "tools/pack/packed_archive.h"

#include "Alloc.h"
#include "Bra.h"
#include "Lzma86.h"
#include "LzmaEnc.h"

bool packArchiveImage(const std::vector<unsigned char>& archive, PackedContent content,
                      std::vector<unsigned char>& packed) {
  std::vector<unsigned char> source = archive;
  const bool x86 = content == PackedContent::kPrograms;
  if (x86 && !source.empty()) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Enc(source.data(), source.size(), 0, &state);
  }
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  properties.level = 9;
  properties.reduceSize = source.size();
  properties.numThreads = 1;
  if (content == PackedContent::kUtf16Text) {
    properties.lc = 0;
    properties.lp = 1;
    properties.pb = 1;
  }
  // Input that does not compress can grow, so the buffer has slack: 3000 bytes get 14 + 3000 +
  // 1000 + 256 = 4270.
  packed.assign(LZMA86_HEADER_SIZE + source.size() + source.size() / 3 + 256, 0);
  SizeT streamSize = packed.size() - LZMA86_HEADER_SIZE;
  SizeT propertySize = LZMA_PROPS_SIZE;
  if (LzmaEncode(packed.data() + LZMA86_HEADER_SIZE, &streamSize, source.data(), source.size(), &properties,
                 packed.data() + 1, &propertySize, 0, nullptr, &g_Alloc, &g_BigAlloc) != SZ_OK ||
      propertySize != LZMA_PROPS_SIZE) {
    packed.clear();
    return false;
  }
  packed[0] = x86 ? 1 : 0;
  // Lowest byte first, so 0x1234 becomes 34 12 and six zeros. The stream is written without an end
  // mark, so its reader needs this size.
  for (unsigned i = 0; i < 8; ++i) packed[LZMA86_SIZE_OFFSET + i] = static_cast<unsigned char>(uint64_t(source.size()) >> (8 * i));
  packed.resize(LZMA86_HEADER_SIZE + streamSize);
  return true;
}
