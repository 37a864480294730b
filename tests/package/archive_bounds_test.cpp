// The archive reader's bounds, one by one: entry length, name terminator, data offset plus
// stored size, directory length. For each, a fixture that reaches exactly the archive's end
// is accepted, and the same fixture one byte longer gives the malformed code and message.
// Every image lies at the very end of a committed page with a reserved page after it, so a
// read of one byte beyond the image faults and the test program dies.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "package/package_archive.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;

namespace {

// An archive image whose last byte is the last byte of committed memory.
class GuardedImage {
 public:
  explicit GuardedImage(const Bytes& image) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    const size_t committed = (image.size() / page + 1) * page;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, committed + page, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ == nullptr || VirtualAlloc(base_, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      ADD_FAILURE() << "cannot reserve the guarded image";
      return;
    }
    data_ = base_ + committed - image.size();
    std::copy(image.begin(), image.end(), data_);
    size_ = static_cast<uint32_t>(image.size());
  }
  ~GuardedImage() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

TEST(GuardedImage, AReadOneBytePastTheImageFaults) {
  const Bytes image(100, 7);
  GuardedImage guarded(image);
  ASSERT_NE(guarded.data(), nullptr);
  EXPECT_EQ(guarded.data()[guarded.size() - 1], 7);
  MEMORY_BASIC_INFORMATION after;
  ASSERT_NE(VirtualQuery(guarded.data() + guarded.size(), &after, sizeof(after)), 0u);
  EXPECT_EQ(after.State, static_cast<DWORD>(MEM_RESERVE));
}

// A file entry whose stored form is the last `stored` bytes of the archive: they lie in the
// name of the directory entry that follows it, so that its checksum covers no field of its
// own. fileSize and storedSize are both `stored`; dataOffset is size - 8 whatever `stored`
// is, so stored = 9 reaches one byte beyond the end.
Bytes dataAtTheEnd(uint32_t stored) {
  FixtureBuilder builder;
  FixtureEntry file;
  file.name = L"f";
  builder.addEntry(file);
  builder.addDirectory(L"dataname");
  Bytes image = builder.build();
  const uint32_t size = static_cast<uint32_t>(image.size());
  FixtureEntry& entry = builder.entries()[0];
  entry.dataOffset = size - 8;
  entry.fileSize = stored;
  entry.storedSize = stored;
  entry.checksum = referenceChecksum(image.data() + size - 8, 8);
  return builder.build();
}

// An empty file entry whose dataOffset lies fromEnd bytes before the archive's end (0: the
// end itself, -1: one byte beyond it).
Bytes emptyDataAt(int32_t fromEnd) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  FixtureEntry file;
  file.name = L"empty";
  builder.addEntry(file);
  const uint32_t size = static_cast<uint32_t>(builder.build().size());
  builder.entries()[1].dataOffset = static_cast<uint32_t>(static_cast<int32_t>(size) - fromEnd);
  return builder.build();
}

// The last entry padded by `padding` bytes beyond its name, its entryLength saying `claimed`
// bytes of padding.
Bytes paddedLastEntry(uint32_t padding, uint32_t claimed) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  FixtureEntry& last = builder.addDirectory(L"padded");
  last.entryLength = 20 + 14 + claimed;
  builder.addDirectoryBytes(Bytes(padding, 0xA5));
  return builder.build();
}

// The last entry's name "d" with its terminator given `terminatorBytes` of the two bytes it
// needs, the archive ending there.
Bytes terminatorAtTheEnd(uint32_t terminatorBytes) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  FixtureEntry& last = builder.addDirectory(L"d");
  last.terminated = false;
  last.entryLength = 20 + 2 + terminatorBytes;
  builder.addDirectoryBytes(Bytes(terminatorBytes, 0));
  return builder.build();
}

// A directory right after the header, directoryLength saying `extra` bytes more than there
// are (0: exactly the bytes after the header).
Bytes directoryLengthBeyond(uint32_t extra) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  builder.addDirectory(L"only");
  Bytes image = builder.build();
  const uint32_t length = static_cast<uint32_t>(image.size()) - 16 + extra;
  for (int i = 0; i < 4; ++i) image[12 + i] = static_cast<uint8_t>(length >> (8 * i));
  return image;
}

struct BoundCase {
  const char* label;
  std::function<Bytes()> image;
  int expected;
  // For kExtractMalformedDirectory: the output's last line, "%s" standing for the image size.
  std::string message;
};

void PrintTo(const BoundCase& row, std::ostream* out) { *out << row.label; }

std::string malformedEntry(uint32_t index, uint32_t offset, const char* reason) {
  return "Malformed directory entry " + std::to_string(index) + " at offset " + std::to_string(offset) + ": " +
         reason + "\r\n";
}

class ArchiveBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ArchiveBounds, ExactlyAtTheEndIsAcceptedAndOneBytePastIsMalformed) {
  const BoundCase& row = GetParam();
  const Bytes image = row.image();
  GuardedImage guarded(image);
  ASSERT_NE(guarded.data(), nullptr);
  const std::wstring destination = freshTestFolder(kScratchSuite, L"bounds");
  RecordingListener listener;
  int result = -1;
  const std::string output = captureOutput([&] {
    PackageArchiveHandle archive = PackageArchive::create();
    ASSERT_TRUE(archive.valid());
    archive->setDestination(destination.c_str());
    result = archive->extract(guarded.data(), guarded.size(), &listener);
  });
  EXPECT_EQ(result, row.expected) << output;
  if (row.expected == kExtractMalformedDirectory) {
    std::string message = row.message;
    const size_t size = message.find("%s");
    if (size != std::string::npos) message.replace(size, 2, std::to_string(image.size()));
    ASSERT_GE(output.size(), message.size()) << output;
    EXPECT_EQ(output.substr(output.size() - message.size()), message) << output;
  } else {
    EXPECT_EQ(output.find("Malformed"), std::string::npos) << output;
  }
}

// Offsets of the entries the messages name: the second entry of each two-entry fixture.
uint32_t secondEntryOffset(const Bytes& image) { return 16 + (image[16] | image[17] << 8); }

const BoundCase kBoundCases[] = {
    {"entry_length_to_the_end", [] { return paddedLastEntry(6, 6); }, kExtractOk, ""},
    {"entry_length_one_past", [] { return paddedLastEntry(6, 7); }, kExtractMalformedDirectory,
     malformedEntry(2, secondEntryOffset(paddedLastEntry(6, 7)), "entry runs past the end of the archive")},
    {"terminator_to_the_end", [] { return terminatorAtTheEnd(2); }, kExtractOk, ""},
    {"terminator_one_past", [] { return terminatorAtTheEnd(1); }, kExtractMalformedDirectory,
     malformedEntry(2, secondEntryOffset(terminatorAtTheEnd(1)), "name not terminated inside the entry")},
    {"stored_data_to_the_end", [] { return dataAtTheEnd(8); }, kExtractOk, ""},
    {"stored_data_one_past", [] { return dataAtTheEnd(9); }, kExtractMalformedDirectory,
     malformedEntry(1, 16, "data lies beyond the end of the archive")},
    {"data_offset_at_the_end", [] { return emptyDataAt(0); }, kExtractOk, ""},
    {"data_offset_one_past", [] { return emptyDataAt(-1); }, kExtractMalformedDirectory,
     malformedEntry(2, secondEntryOffset(emptyDataAt(-1)), "data lies beyond the end of the archive")},
    {"directory_length_to_the_header", [] { return directoryLengthBeyond(0); }, kExtractOk, ""},
    {"directory_length_one_past", [] { return directoryLengthBeyond(1); }, kExtractMalformedDirectory,
     "Malformed directory: length " + std::to_string(directoryLengthBeyond(1).size() - 15) +
         " in an archive of %s bytes\r\n"},
};

INSTANTIATE_TEST_SUITE_P(EachBound, ArchiveBounds, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.label; });

// What the accepted fixtures unpack: the bytes at the very end of the image, and an empty file.
TEST(ArchiveBoundsContent, DataEndingAtTheArchivesLastByteIsUnpackedWhole) {
  const Bytes image = dataAtTheEnd(8);
  GuardedImage guarded(image);
  const std::wstring destination = freshTestFolder(kScratchSuite, L"bounds-content");
  PackageArchiveHandle archive = PackageArchive::create();
  ASSERT_TRUE(archive.valid());
  archive->setDestination(destination.c_str());
  std::string output;
  int result = -1;
  output = captureOutput([&] { result = archive->extract(guarded.data(), guarded.size(), nullptr); });
  ASSERT_EQ(result, kExtractOk) << output;
  EXPECT_EQ(readFileBytes(destination + L"\\f"), Bytes(image.end() - 8, image.end()));
  EXPECT_TRUE(pathExists(destination + L"\\dataname"));
}

}  // namespace
