// PackageBuilder driven directly: stored forms, entry records, the printed lines, failure
// counting, and the directory and header it writes.
#include <gtest/gtest.h>

#include <memory>

#include "LzmaLib.h"
#include "package/package_archive.h"
#include "package/package_builder.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;

namespace {

// Gives each test an empty folder, an archive file inside it and a builder writing to that file,
// with the folder as current directory. addFile runs the whole path for one file: create it, queue
// it with its find data, write the queue, and return the printed lines; the test then looks at the
// record through lastEntry and at the archive's bytes through storedBytes. startArchive is left to
// the tests, and the data offsets they expect begin after the 16 header bytes.
class Building : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshTestFolder(kScratchSuite, L"building");
    archivePath_ = root_ + L"\\archive.bin";
    // A fatal assertion in a helper returns from the helper alone; this wrapper makes SetUp stop
    // too.
    ASSERT_NO_FATAL_FAILURE(freshBuilder());
    // Paths are reported as the walker reports a walk of "." inside the tree.
    inRoot_ = std::make_unique<ScopedCurrentDirectory>(root_);
  }
  void TearDown() override {
    // Ends the stay in the scratch folder first, because Windows keeps a process's current
    // directory open.
    inRoot_.reset();
    closeOutput();
  }
  // A new builder writing a new, empty archive file.
  void freshBuilder() {
    // The old handle has to go first: it does not share writing, so opening the same file for
    // writing again would fail.
    closeOutput();
    // CREATE_ALWAYS empties the archive of the builder before. Sharing for reading is what lets
    // storedBytes look into the file while this handle is still open.
    output_ = CreateFileW(archivePath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output_, INVALID_HANDLE_VALUE);
    archive_ = PackageBuilder::create();
    ASSERT_TRUE(archive_.valid());
    archive_->setOutputFile(output_);
  }
  void closeOutput() {
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    // Makes a second call harmless: many tests close the file to read it, and TearDown closes
    // again.
    output_ = INVALID_HANDLE_VALUE;
  }

  // Creates root\name with content and reports it as the walker would: "./name" and the
  // find data of the file.
  std::string addFile(const std::wstring& name, const Bytes& content, DWORD reportedSize = 0xFFFFFFFF) {
    writeFileBytes(root_ + L"\\" + name, content);
    return report(L"./" + name, reportedSize);
  }
  std::string report(const std::wstring& path, DWORD reportedSize = 0xFFFFFFFF) {
    // The queue is written inside the capture, so the lines printed while writing are returned and
    // the record can be examined as soon as this returns.
    return captureOutput([&] {
      queue(path, reportedSize);
      archive_->writeQueued();
    });
  }
  // Hands path to the builder with its find data, as the walker does (reportedSize, when
  // given, in place of the file's size), without writing the queue.
  void queue(const std::wstring& path, DWORD reportedSize = 0xFFFFFFFF) {
    // Zeroed so that a path that cannot be found hands over empty find data, not leftover stack
    // bytes.
    WIN32_FIND_DATAW findData = {};
    HANDLE search = FindFirstFileW(path.c_str(), &findData);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    // 0xFFFFFFFF means that no size was given, so this one value cannot itself be reported as a
    // size.
    if (reportedSize != 0xFFFFFFFF) findData.nFileSizeLow = reportedSize;
    archive_->fileFound(path.c_str(), findData);
  }
  const ArchiveEntry& lastEntry() {
    EXPECT_GT(archive_->entryCount(), 0u);
    return *archive_->entryAt(archive_->entryCount() - 1);
  }
  Bytes storedBytes(const ArchiveEntry& entry) {
    // Reads the archive anew on each call. dataOffset counts from the file's first byte, header
    // included, so it indexes these bytes directly.
    Bytes file = readFileBytes(archivePath_);
    EXPECT_LE(entry.dataOffset + entry.storedSize, file.size());
    return Bytes(file.begin() + entry.dataOffset, file.begin() + entry.dataOffset + entry.storedSize);
  }

  std::wstring root_;
  std::wstring archivePath_;
  std::unique_ptr<ScopedCurrentDirectory> inRoot_;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  PackageBuilderHandle archive_;
};

}  // namespace

// Leading "." and ".." components go, together with the separators around them, until a real name
// starts. "./../.\//x/./y" loses "./", "../", ".\" and "//" and leaves "x/./y": a dot component
// after the first real name stays. Names that merely begin with dots, such as "..cfg" or "...",
// are real names.
TEST(RecordedName, DropsOnlyTheLeadingDotComponentsAndSeparators) {
  struct Row {
    const wchar_t* path;
    const wchar_t* name;
  };
  const Row rows[] = {
      {L"./a/b", L"a/b"},   {L".", L""},          {L"/a", L"a"},           {L"\\a", L"a"},
      {L"..\\a", L"a"},     {L"./.cfg", L".cfg"}, {L".cfg", L".cfg"},      {L"..cfg", L"..cfg"},
      {L".../x", L".../x"}, {L"./../.\\//x/./y", L"x/./y"},                {L"", L""},
      {L"a/../b", L"a/../b"},                     {L"..", L""},            {L"./\u00e9", L"\u00e9"},
  };
  for (const Row& row : rows) EXPECT_STREQ(recordedName(row.path), row.name) << utf8(row.path);
  // Null comes back as null, unlike the empty path, which gives the empty name.
  EXPECT_EQ(recordedName(nullptr), nullptr);
}

TEST_F(Building, DirectoryEntriesHoldZerosAndPrintDirLine) {
  std::string output = captureOutput([&] {
    archive_->directoryEntered(L".");
    archive_->directoryEntered(L"./sub/deeper");
    archive_->writeQueued();
  });
  // The walk's root "." is recorded under the empty name, so its line starts with the tab.
  EXPECT_EQ(output, "\t<DIR>\r\nsub/deeper\t<DIR>\r\n");
  ASSERT_EQ(archive_->entryCount(), 2u);
  const ArchiveEntry& root = *archive_->entryAt(0);
  EXPECT_STREQ(root.name, L"");
  EXPECT_TRUE(root.isDirectory);
  EXPECT_STREQ(archive_->entryAt(1)->name, L"sub/deeper");
  // Every number and the compressed flag are passed nonzero on purpose: for a directory the
  // constructor has to drop them all.
  ArchiveEntry directory(L"d", true, 1, 2, 3, 4, true);
  EXPECT_EQ(directory.checksum + directory.dataOffset + directory.fileSize + directory.storedSize, 0u);
  EXPECT_FALSE(directory.compressed);
  // An overlong name is cut, not refused: of 300 characters the first 259 remain.
  std::wstring longName(300, L'n');
  EXPECT_EQ(std::wstring(ArchiveEntry(longName.c_str(), false, 0, 0, 0, 0, false).name), std::wstring(259, L'n'));
}

// Room is checked before an entry is added, and the table grows when fewer than 50 slots are free.
// The 151st entry finds 200 - 150 = 50 free and changes nothing; the 152nd finds 49 and makes the
// table grow to 151 + 50 + 75 = 276.
TEST_F(Building, EntryTableGrowsByHalfItsCountWhenFiftySlotsRemain) {
  EXPECT_EQ(archive_->entryCount(), 0u);
  EXPECT_EQ(archive_->entryCapacity(), 200u);
  captureOutput([&] {
    for (int i = 0; i < 151; ++i) archive_->directoryEntered(L"./d");
    archive_->writeQueued();
  });
  EXPECT_EQ(archive_->entryCapacity(), 200u);
  captureOutput([&] {
    archive_->directoryEntered(L"./d");
    archive_->writeQueued();
  });
  // 151 recorded + 50 + 151 / 2.
  EXPECT_EQ(archive_->entryCount(), 152u);
  EXPECT_EQ(archive_->entryCapacity(), 276u);
  captureOutput([&] {
    // Brings the count to 227. The last of these still finds 276 - 226 = 50 slots free, so the
    // second growth waits for the next entry.
    for (int i = 0; i < 75; ++i) archive_->directoryEntered(L"./d");
    archive_->writeQueued();
  });
  EXPECT_EQ(archive_->entryCapacity(), 276u);
  captureOutput([&] {
    archive_->directoryEntered(L"./d");
    archive_->writeQueued();
  });
  // 227 recorded + 50 + 227 / 2.
  EXPECT_EQ(archive_->entryCount(), 228u);
  EXPECT_EQ(archive_->entryCapacity(), 390u);
  // Reads every record after two growths, so one lost or damaged when the table grew would show
  // here.
  for (uint32_t i = 0; i < archive_->entryCount(); ++i) ASSERT_STREQ(archive_->entryAt(i)->name, L"d");
}

TEST_F(Building, CompressibleFileIsStoredAsLzmaWithStandardProperties) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  Bytes content = compressibleBytes(100000);
  std::string output = addFile(L"text.txt", content);
  const ArchiveEntry& entry = lastEntry();
  EXPECT_TRUE(entry.compressed);
  EXPECT_FALSE(entry.isDirectory);
  // The first file's data starts right after the 16 header bytes.
  EXPECT_EQ(entry.dataOffset, 16u);
  EXPECT_EQ(entry.fileSize, content.size());
  EXPECT_EQ(entry.checksum, referenceChecksum(content));
  EXPECT_STREQ(entry.name, L"text.txt");
  Bytes stored = storedBytes(entry);
  ASSERT_EQ(stored.size(), entry.storedSize);
  ASSERT_GT(stored.size(), 5u);
  // The stored form begins with LZMA's five property bytes: one for the literal and position
  // settings, then the window size in little-endian order, 0x04000000 or 64 MiB even for this file
  // of 100000 bytes.
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x00, 0x04}));
  Bytes decoded(content.size());
  size_t decodedLength = decoded.size();
  // The properties are passed separately, so the stream's length is the stored size less 5.
  size_t sourceLength = stored.size() - 5;
  ASSERT_EQ(LzmaUncompress(decoded.data(), &decodedLength, stored.data() + 5, &sourceLength, stored.data(), 5), 0);
  EXPECT_EQ(decoded, content);
  // The number in parentheses is the whole stored size, property bytes included.
  EXPECT_EQ(output, "text.txt\t100000 bytes (" + std::to_string(entry.storedSize) + ")\r\n");
}

TEST_F(Building, IncompressibleFileBeyondTheRoomIsStoredUncompressedWithCode7) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  Bytes content = randomBytes(1200000, 3);
  std::string output = addFile(L"random.bin", content);
  const ArchiveEntry& entry = lastEntry();
  EXPECT_FALSE(entry.compressed);
  EXPECT_EQ(entry.storedSize, content.size());
  EXPECT_EQ(storedBytes(entry), content);
  // Falling back to the file's own bytes is not a failure: the message is printed, but the item is
  // not counted.
  EXPECT_EQ(archive_->failedItems(), 0u);
  EXPECT_EQ(output, "Unable to compress ./random.bin - 7. Writing file uncompressed\r\nrandom.bin\t1200000 bytes (1200000)\r\n");
}

// Random bytes grow a little when encoded. As long as the result fits the encoder's room, the
// default keeps it although it is larger than the file; setStoreIncompressible makes the builder
// store the file's own bytes instead.
TEST_F(Building, SmallIncompressibleFileIsCompressedEvenWhenLargerUnlessAskedOtherwise) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  Bytes content = randomBytes(5000, 4);
  addFile(L"r1", content);
  EXPECT_TRUE(lastEntry().compressed);
  EXPECT_GT(lastEntry().storedSize, content.size());

  archive_->setStoreIncompressible(true);
  addFile(L"r2", content);
  EXPECT_FALSE(lastEntry().compressed);
  EXPECT_EQ(lastEntry().storedSize, content.size());
  EXPECT_EQ(storedBytes(lastEntry()), content);
  // The option leaves files that do shrink alone: this one is still stored compressed.
  addFile(L"text", compressibleBytes(5000));
  EXPECT_TRUE(lastEntry().compressed);
  EXPECT_LT(lastEntry().storedSize, 5000u);
}

TEST_F(Building, StoreOptionKeepsEveryFilesOwnBytes) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  archive_->setCompress(false);
  // Compressible content is needed here, since the builder would by default store it as a smaller
  // stream.
  Bytes content = compressibleBytes(50000);
  std::string output = addFile(L"text", content);
  EXPECT_FALSE(lastEntry().compressed);
  EXPECT_EQ(storedBytes(lastEntry()), content);
  EXPECT_EQ(output, "text\t50000 bytes (50000)\r\n");
}

TEST_F(Building, EmptyFileGetsAnEntryWithNothingWritten) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  // Without compression stored sizes equal file sizes, so the offsets below can be worked out by
  // hand.
  archive_->setCompress(false);
  addFile(L"a", textBytes("abc"));
  std::string output = addFile(L"empty", Bytes());
  addFile(L"b", textBytes("defg"));
  ASSERT_EQ(archive_->entryCount(), 3u);
  const ArchiveEntry& empty = *archive_->entryAt(1);
  EXPECT_EQ(empty.fileSize, 0u);
  EXPECT_EQ(empty.storedSize, 0u);
  EXPECT_EQ(empty.checksum, 0u);
  EXPECT_FALSE(empty.compressed);
  EXPECT_FALSE(empty.isDirectory);
  // 16 header bytes and the 3 of "abc" give 19. The empty file takes no space, so the next file
  // has the same offset.
  EXPECT_EQ(empty.dataOffset, 19u);
  EXPECT_EQ(archive_->entryAt(2)->dataOffset, 19u);
  EXPECT_EQ(archive_->failedItems(), 0u);
  EXPECT_EQ(output, "empty\t0 bytes (0)\r\n");
  closeOutput();
  // finishArchive was not called, so the file holds the header and the data but no directory.
  EXPECT_EQ(readFileBytes(archivePath_).size(), 16u + 3 + 4);
}

TEST_F(Building, DataOffsetsRiseByEachStoredSize) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  uint32_t expected = 16;
  for (int i = 0; i < 4; ++i) {
    addFile(L"f" + std::to_wstring(i), compressibleBytes(1000 + 3000 * i));
    EXPECT_EQ(lastEntry().dataOffset, expected);
    // Adds the size as stored, not the file's own size. The final sum must equal the archive's
    // length, which rules out gaps between files and bytes after the last one.
    expected += lastEntry().storedSize;
  }
  closeOutput();
  EXPECT_EQ(readFileBytes(archivePath_).size(), expected);
}

TEST_F(Building, UnreadableFileIsReportedAndCounted) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  std::wstring missing = L"./missing";
  WIN32_FIND_DATAW findData = {};
  // The find data promises 10 bytes of a file that does not exist, as when a file vanishes between
  // the walk and the read.
  findData.nFileSizeLow = 10;
  std::string output = captureOutput([&] {
    archive_->fileFound(missing.c_str(), findData);
    archive_->writeQueued();
  });
  EXPECT_EQ(output, "Error reading file " + utf8(missing) + "\r\n");
  EXPECT_EQ(archive_->entryCount(), 0u);
  EXPECT_EQ(archive_->failedItems(), 1u);

  // A file that another process holds without sharing cannot be read either.
  std::wstring locked = root_ + L"\\locked";
  writeFileBytes(locked, textBytes("locked content"));
  // Share mode 0 makes every further open fail while this handle lives, so it is closed only after
  // the report.
  HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  output = report(L"./locked");
  CloseHandle(holder);
  EXPECT_EQ(output, "Error reading file ./locked\r\n");
  // The count adds up over the builder's life: the missing file and now the locked one.
  EXPECT_EQ(archive_->failedItems(), 2u);
  EXPECT_EQ(archive_->entryCount(), 0u);
}

TEST_F(Building, ShortWriteIsReportedWithTheMappedSizeAndCounted) {
  // Writing through a handle opened for reading fails with 0 bytes written. It has to share
  // writing, because the fixture's own output handle on the same file is still open.
  HANDLE readOnly = CreateFileW(archivePath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  archive_->setOutputFile(readOnly);
  archive_->setCompress(false);
  // The false size of 999 tells the sources of the printed numbers apart: the file's line shows
  // the size from the find data, while the problem line and the stored size show the 12 bytes
  // really there.
  std::string output = addFile(L"data", textBytes("twelve bytes"), 999);
  CloseHandle(readOnly);
  EXPECT_EQ(output, "./data had a problem. 12 bytes, but 0 written\r\ndata\t999 bytes (12)\r\n");
  // The record is kept in spite of the failed write; only failedItems tells that the archive is
  // damaged.
  EXPECT_EQ(lastEntry().storedSize, 12u);
  EXPECT_EQ(archive_->failedItems(), 1u);
}

TEST_F(Building, FinishWritesHeaderAndDirectoryInRecordOrder) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  // No writeQueued follows, so what this leaves queued is written by the next addFile, ahead of
  // that call's own file.
  captureOutput([&] { archive_->directoryEntered(L"."); });
  addFile(L"one", compressibleBytes(3000));
  captureOutput([&] { archive_->directoryEntered(L"./sub"); });
  addFile(L"empty", Bytes());
  addFile(L"\u65e5\u672c", textBytes("x"));
  ASSERT_EQ(archive_->finishArchive(), kBuildOk);
  closeOutput();

  Bytes image = readFileBytes(archivePath_);
  ReadArchive read = readArchive(image);
  ASSERT_TRUE(read.valid) << read.problem;
  EXPECT_EQ(read.reserved, 0u);
  ASSERT_EQ(read.entries.size(), archive_->entryCount());
  // The directory is the last part of the archive, so its start is found by counting back from the
  // end.
  uint32_t position = static_cast<uint32_t>(image.size()) - read.directoryLength;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const ArchiveEntry& record = *archive_->entryAt(static_cast<uint32_t>(i));
    const ReadEntry& entry = read.entries[i];
    EXPECT_EQ(entry.position, position);
    // A record is 20 fixed bytes and the UTF-16 name with its terminator: "one" takes 20 + 2 * 4 =
    // 28, the root's empty name 22.
    EXPECT_EQ(entry.entryLength, 20 + 2 * (entry.name.size() + 1));
    EXPECT_EQ(entry.name, record.name);
    // Bit 0 marks a directory and bit 1 a compressed file.
    EXPECT_EQ(entry.flags, (record.isDirectory ? 1 : 0) | (record.compressed ? 2 : 0));
    EXPECT_EQ(entry.checksum, record.checksum);
    EXPECT_EQ(entry.dataOffset, record.dataOffset);
    EXPECT_EQ(entry.fileSize, record.fileSize);
    EXPECT_EQ(entry.storedSize, record.storedSize);
    position += entry.entryLength;
  }
  // The records follow each other without gaps and end exactly at the archive's last byte.
  EXPECT_EQ(position, image.size());
  // And it unpacks.
  std::wstring destination = root_ + L"\\out";
  PackageArchiveHandle reader = PackageArchive::create();
  reader->setDestination(destination.c_str());
  int result = -1;
  captureOutput([&] { result = reader->extract(image.data(), static_cast<uint32_t>(image.size()), nullptr); });
  EXPECT_EQ(result, kExtractOk);
  // Entry 1 is "one", because the root directory took entry 0.
  EXPECT_EQ(readFileBytes(destination + L"\\" + archive_->entryAt(1)->name), compressibleBytes(3000));
}

TEST_F(Building, FinishWithoutEntriesWritesTheBareHeader) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  ASSERT_EQ(archive_->finishArchive(), kBuildOk);
  closeOutput();
  // The directory length in bytes 12 to 15 is 0, and nothing follows the header.
  EXPECT_EQ(readFileBytes(archivePath_), (Bytes{'Z', 'E', 'P', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Files above kLargeFileSize go through the incremental encoder in pieces and a temporary
// file; their stored forms must be what the small path gives in kind: the standard
// property bytes, a stream LzmaUncompress decodes, the content's checksum, or the file's
// own bytes copied in pieces when it is not compressed.
TEST_F(Building, LargeFilesInPiecesRoundTrip) {
  // One byte above the limit, the smallest size that is handled as a large file.
  const uint32_t large = PackageBuilder::kLargeFileSize + 1;
  // Zeros with a numbered line every 64 KiB: compressible and quick to compress (repetitive
  // text at level 9 takes seconds per MiB).
  auto sparse = [](size_t size) {
    Bytes bytes(size);
    for (size_t at = 0, line = 0; at < size; at += 65536, ++line) {
      std::string text = "record " + std::to_string(line) + " of a sparse file\n";
      for (size_t i = 0; i < text.size() && at + i < size; ++i) bytes[at + i] = static_cast<uint8_t>(text[i]);
    }
    return bytes;
  };
  struct Row {
    const char* title;
    Bytes content;
    bool compress;
    bool storeIncompressible;
    bool compressed;      // expected stored form
    const char* message;  // expected line before the file's line, or ""
  };
  const Row rows[] = {
      {"compressible, in pieces, the window the file's size", sparse(40u << 20), true, false, true, ""},
      {"compressible, larger than the 64 MiB window", sparse(70u << 20), true, false, true, ""},
      {"incompressible: stream beyond the room", randomBytes(large, 11), true, false, false,
       "Unable to compress ./big.bin - 7. Writing file uncompressed\r\n"},
      {"compressible, --store-incompressible", sparse(large), true, true, true, ""},
      {"compressible, --store", sparse(large), false, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    // The options stay set on a builder, so each row gets its own, with an empty archive.
    ASSERT_NO_FATAL_FAILURE(freshBuilder());
    archive_->setCompress(row.compress);
    archive_->setStoreIncompressible(row.storeIncompressible);
    ASSERT_EQ(archive_->startArchive(), kBuildOk);
    // A small file in front makes the large one start at an offset other than 16.
    addFile(L"small.txt", compressibleBytes(3000));
    std::string output = addFile(L"big.bin", row.content);
    closeOutput();
    EXPECT_EQ(archive_->failedItems(), 0u);
    ASSERT_EQ(archive_->entryCount(), 2u);
    const ArchiveEntry& entry = *archive_->entryAt(1);
    EXPECT_EQ(entry.dataOffset, 16 + archive_->entryAt(0)->storedSize);
    EXPECT_EQ(entry.fileSize, row.content.size());
    EXPECT_EQ(entry.checksum, referenceChecksum(row.content));
    EXPECT_EQ(entry.compressed, row.compressed);
    EXPECT_EQ(output, std::string(row.message) + "big.bin\t" + std::to_string(row.content.size()) + " bytes (" +
                           std::to_string(entry.storedSize) + ")\r\n");
    Bytes stored = storedBytes(entry);
    ASSERT_EQ(stored.size(), entry.storedSize);
    if (!row.compressed) {
      EXPECT_TRUE(stored == row.content);
      continue;
    }
    // A loose bound that still proves real compression: 40 MiB have to end below 10 MiB.
    EXPECT_LT(stored.size(), row.content.size() / 4);
    // The same five bytes as for a small file, also where the encoder worked with a smaller
    // window.
    ASSERT_EQ(Bytes(stored.begin(), stored.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x00, 0x04}));
    Bytes decoded(row.content.size());
    size_t decodedLength = decoded.size();
    size_t sourceLength = stored.size() - 5;
    ASSERT_EQ(LzmaUncompress(decoded.data(), &decodedLength, stored.data() + 5, &sourceLength, stored.data(), 5), 0);
    // LzmaUncompress replaces decodedLength by the count it produced, so a stream that ends early
    // is noticed here.
    EXPECT_EQ(decodedLength, row.content.size());
    EXPECT_TRUE(decoded == row.content);
  }
}

// A large file another process holds without sharing is reported like a small one: no
// entry, nothing written, one failed item; the files around it are still written.
TEST_F(Building, UnreadableLargeFileIsReportedAndCounted) {
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  std::wstring locked = root_ + L"\\locked.bin";
  writeFileBytes(locked, compressibleBytes(PackageBuilder::kLargeFileSize + 10));
  writeFileBytes(root_ + L"\\after", textBytes("after"));
  HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::string output = captureOutput([&] {
    // Both files go into one queue, so the failure happens while another item waits to be written.
    for (const wchar_t* name : {L"./locked.bin", L"./after"}) queue(name);
    archive_->writeQueued();
  });
  CloseHandle(holder);
  // This runs before the entry count is asserted, so it asks for entry 0 only when there is one.
  EXPECT_EQ(output, "Error reading file ./locked.bin\r\nafter\t5 bytes (" +
                        std::to_string(archive_->entryCount() ? archive_->entryAt(0)->storedSize : 0) + ")\r\n");
  EXPECT_EQ(archive_->failedItems(), 1u);
  ASSERT_EQ(archive_->entryCount(), 1u);
  EXPECT_STREQ(archive_->entryAt(0)->name, L"after");
  // The failed file left no gap: the next one starts right after the header.
  EXPECT_EQ(archive_->entryAt(0)->dataOffset, 16u);
}

// The same queue of mixed items written with one worker, with eight and with eight in a
// tiny memory budget: the same bytes, entries and lines in walk order (the largest files
// start first, so later ones are written from results that waited).
TEST_F(Building, ThreadCountChangesNothing) {
  std::vector<std::pair<std::wstring, Bytes>> files = {
      {L"a.txt", compressibleBytes(200000)}, {L"noise", randomBytes(300000, 21)}, {L"empty", Bytes()},
      {L"mid.txt", compressibleBytes(3u << 20)}, {L"tiny", textBytes("t")}, {L"small", randomBytes(900, 22)},
  };
  // All files exist before the first run, so each run reads the same input.
  for (auto& [name, content] : files) writeFileBytes(root_ + L"\\" + name, content);
  std::vector<std::string> outputs;
  std::vector<Bytes> images;
  // Eight workers also with a budget of one byte: every encoder then waits until none
  // runs and every result until it is the next to write, and the run must still finish.
  struct Run {
    uint32_t threads;
    uint64_t budget;
  };
  // The run with one worker comes first and is the reference for the other two.
  for (Run run : {Run{1, 0}, Run{8, 0}, Run{8, 1}}) {
    ASSERT_NO_FATAL_FAILURE(freshBuilder());
    archive_->setThreadCount(run.threads);
    archive_->setMemoryBudget(run.budget);
    EXPECT_EQ(archive_->threadCount(), run.threads);
    ASSERT_EQ(archive_->startArchive(), kBuildOk);
    outputs.push_back(captureOutput([&] {
      archive_->directoryEntered(L".");
      for (auto& [name, content] : files) {
        queue(L"./" + name);
        // A directory between files has no data to encode, yet it must keep its place in the walk.
        // No such folder exists on disk; the builder takes the caller's word.
        if (name == L"empty") archive_->directoryEntered(L"./sub");
      }
      // Called without writeQueued, so finishArchive has to write what is still queued. It stays
      // inside the capture because the printed lines are compared too.
      EXPECT_EQ(archive_->finishArchive(), kBuildOk);
    }));
    closeOutput();
    EXPECT_EQ(archive_->failedItems(), 0u);
    images.push_back(readFileBytes(archivePath_));
  }
  for (size_t i = 1; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[0], outputs[i]) << i;
    EXPECT_TRUE(images[0] == images[i]) << i;
  }
  // One image is enough to check the order, since the loop above compares all of them with the
  // first.
  ReadArchive read = readArchive(images[1]);
  ASSERT_TRUE(read.valid) << read.problem;
  std::vector<std::wstring> names;
  for (const ReadEntry& entry : read.entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"a.txt", L"noise", L"empty", L"sub", L"mid.txt", L"tiny", L"small"}));
}

// A worker encodes its small files one after the other with the one encoder it keeps: each
// stream must be the one a fresh encoder gives for that file alone, whatever came before
// (larger and smaller windows, incompressible data).
TEST_F(Building, KeptEncoderGivesEachFileTheStreamOfAFreshOne) {
  // The sizes go up and down from file to file: 60000, 20, 5000, 65536, 1, 3000 and 65537 bytes.
  std::vector<std::pair<std::wstring, Bytes>> files = {
      {L"a", compressibleBytes(60000)}, {L"b", textBytes("export const v = 1;\n")}, {L"c", randomBytes(5000, 31)},
      {L"d", compressibleBytes(65536)}, {L"e", textBytes("x")},                        {L"f", compressibleBytes(3000)},
      {L"g", compressibleBytes(65537)},
  };
  for (auto& [name, content] : files) writeFileBytes(root_ + L"\\" + name, content);
  std::vector<Bytes> alone;
  for (auto& [name, content] : files) {
    // A new builder for each file gives the reference stream, made with nothing encoded before it.
    ASSERT_NO_FATAL_FAILURE(freshBuilder());
    ASSERT_EQ(archive_->startArchive(), kBuildOk);
    report(L"./" + name);
    // The bytes are copied out now, because the next freshBuilder empties the archive.
    alone.push_back(storedBytes(lastEntry()));
  }
  ASSERT_NO_FATAL_FAILURE(freshBuilder());
  // With a single worker all seven files pass through the same kept encoder.
  archive_->setThreadCount(1);
  ASSERT_EQ(archive_->startArchive(), kBuildOk);
  captureOutput([&] {
    // Everything is queued before the one writeQueued, so the files are encoded in one run and not
    // each in a run of its own.
    for (auto& [name, content] : files) queue(L"./" + name);
    archive_->writeQueued();
  });
  ASSERT_EQ(archive_->entryCount(), files.size());
  for (uint32_t i = 0; i < files.size(); ++i) {
    // This holds for the random file and the single byte too, since by default a stream larger
    // than its file is kept.
    EXPECT_TRUE(archive_->entryAt(i)->compressed) << i;
    // Only the stored bytes are compared; the offsets differ, as each reference file was the first
    // in its archive.
    EXPECT_TRUE(storedBytes(*archive_->entryAt(i)) == alone[i]) << i;
  }
}
