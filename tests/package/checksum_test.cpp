// archiveChecksum against its definition, and the LZMA library as the archive uses it.
#include <gtest/gtest.h>

#include "LzmaLib.h"
#include "package/archive_checksum.h"
#include "package_test_support.h"

using namespace packagetest;

TEST(ArchiveChecksum, KnownValues) {
  EXPECT_EQ(archiveChecksum(nullptr, 0), 0u);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(archiveChecksum(abc, 3), 0xC8232689u);
  // Not the stock CRC-32 (0x352441C2 for "abc"): the register starts at the length and
  // the result is not inverted.
  EXPECT_NE(archiveChecksum(abc, 3), 0x352441C2u);
}

TEST(ArchiveChecksum, MatchesByteAtATimeDefinitionForEveryLengthAndAlignment) {
  Bytes data = randomBytes(4096 + 64, 7);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u}) {
      ASSERT_EQ(archiveChecksum(data.data() + offset, static_cast<uint32_t>(length)),
                referenceChecksum(data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  Bytes zeros(100000, 0);
  EXPECT_EQ(archiveChecksum(zeros.data(), 100000), referenceChecksum(zeros));
}

TEST(ArchiveChecksum, PieceByPieceEqualsTheWhole) {
  Bytes data = randomBytes(70000, 11);
  const uint32_t whole = referenceChecksum(data);
  // Cuts at odd places, an empty piece, and one piece holding everything.
  const std::vector<std::vector<uint32_t>> cuts = {{70000}, {1, 69999}, {7, 0, 9, 65536, 4448}, {33333, 36667}};
  for (const std::vector<uint32_t>& pieces : cuts) {
    uint32_t checksum = static_cast<uint32_t>(data.size());
    uint32_t offset = 0;
    for (uint32_t length : pieces) {
      checksum = archiveChecksumUpdate(checksum, data.data() + offset, length);
      offset += length;
    }
    EXPECT_EQ(checksum, whole) << pieces.size() << " pieces";
  }
}

// The builder's parameters (level 9, everything else at the library's default) give the
// standard property bytes, and the extractor's call decodes what they produce.
TEST(Lzma, LevelNineRoundTripWithDefaultProperties) {
  Bytes content = compressibleBytes(300000);
  Bytes compressed(content.size() + 1029);
  size_t streamLength = compressed.size() - 5;
  size_t propertySize = 5;
  ASSERT_EQ(LzmaCompress(compressed.data() + 5, &streamLength, content.data(), content.size(), compressed.data(),
                         &propertySize, 9, 0, -1, -1, -1, -1, -1),
            0);
  EXPECT_EQ(propertySize, 5u);
  const uint8_t expected[5] = {0x5D, 0x00, 0x00, 0x00, 0x04};
  EXPECT_TRUE(std::equal(expected, expected + 5, compressed.begin()));
  EXPECT_LT(streamLength, content.size() / 4);

  Bytes decoded(content.size());
  size_t decodedLength = decoded.size();
  size_t sourceLength = streamLength;
  ASSERT_EQ(LzmaUncompress(decoded.data(), &decodedLength, compressed.data() + 5, &sourceLength, compressed.data(), 5),
            0);
  EXPECT_EQ(decodedLength, content.size());
  EXPECT_EQ(sourceLength, streamLength);
  EXPECT_EQ(decoded, content);
}
