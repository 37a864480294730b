// PackageArchive::extract on hand-made archives: results, messages, listener calls, and
// the handling of archives that are not sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "foundation/path.h"
#include "package/package_archive.h"
#include "package/package_log.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;

namespace {

// The result of one extraction with everything it made visible. The result keeps -1 when no
// archive object could be created, so a comparison with an expected code is then made against a
// value that no extraction returned.
struct Outcome {
  int result = -1;
  std::string output;
  RecordingListener listener;
};

// Runs one extraction on a fresh archive object, so no destination or other state carries over
// between calls. The printed text goes through relativeToDestination with the same destination,
// which is why expected messages in the tests name "f" and not the full path. Without a listener,
// a null pointer is passed and the recorded lists stay empty.
Outcome extractImage(const Bytes& image, const std::wstring& destination, bool withListener = true) {
  Outcome outcome;
  PackageArchiveHandle archive = PackageArchive::create();
  EXPECT_TRUE(archive.valid());
  // EXPECT_TRUE only records the failure and goes on, and the ASSERT macros cannot be used in a
  // function that returns a value, so the dereference below needs this explicit way out.
  if (!archive.valid()) return outcome;
  archive->setDestination(destination.c_str());
  outcome.output = relativeToDestination(captureOutput([&] {
    // The listener is a member of the local outcome, so the pointer is good for the duration of
    // this call, which ends before the outcome is returned.
    outcome.result = archive->extract(image.data(), static_cast<uint32_t>(image.size()),
                                      withListener ? &outcome.listener : nullptr);
  }), destination);
  return outcome;
}

// Joins expected messages, ending each with CR LF, the last one too. The messages "Not a package
// archive" and "Corrupt directory" end in a bare LF and are therefore compared without this
// helper.
std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& item : items) text += item + "\r\n";
  return text;
}

// Gives each test a root folder with an existing, empty "dest" inside it. Tests that need a
// missing destination name another path below root_, and tests that look for stray output list
// root_ as a whole.
class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshTestFolder(kScratchSuite, L"extraction");
    destination_ = root_ + L"\\dest";
    CreateDirectoryW(destination_.c_str(), nullptr);
  }
  std::wstring root_;
  std::wstring destination_;
};

}  // namespace

TEST_F(Extraction, WritesFilesAndDirectoriesAndReportsEach) {
  FixtureBuilder builder;
  // An entry with an empty name stands for the destination itself. It is announced as "Unpacking -
  // " with nothing behind it, and creates something only when the destination is missing.
  builder.addDirectory(L"");
  builder.addFile(L"plain.txt", textBytes("plain content"));
  builder.addDirectory(L"sub");
  builder.addFile(L"sub/packed.txt", compressibleBytes(5000), true);
  builder.addDirectory(L"sub/deeper");
  Bytes image = builder.build();

  Outcome outcome = extractImage(image, destination_);
  EXPECT_EQ(outcome.result, kExtractOk);
  EXPECT_EQ(readFileBytes(destination_ + L"\\plain.txt"), textBytes("plain content"));
  EXPECT_EQ(readFileBytes(destination_ + L"\\sub\\packed.txt"), compressibleBytes(5000));
  // The listing is in sorted order, not in the order of the entries, and marks folders with a
  // trailing slash; that is why "sub/deeper/" comes before "sub/packed.txt" although it was added
  // later.
  EXPECT_EQ(listTree(destination_),
            (std::vector<std::wstring>{L"plain.txt", L"sub/", L"sub/deeper/", L"sub/packed.txt"}));
  EXPECT_EQ(outcome.listener.files, (std::vector<std::wstring>{L"plain.txt", L"sub/packed.txt"}));
  // The destination exists already, so only the two directories inside it are created.
  EXPECT_EQ(outcome.listener.directories, (std::vector<std::wstring>{L"sub", L"sub/deeper"}));
  // The messages keep the order of the entries and come for every one of them, also for the
  // destination, which exists and is not reported to the listener as created.
  EXPECT_EQ(outcome.output, lines({"Unpacking - ", "Unpacking - plain.txt", "Unpacking - sub",
                                   "Unpacking - sub/packed.txt", "Unpacking - sub/deeper"}));
}

TEST_F(Extraction, ListenerGetsForwardSlashDestinationEvenFromBackslashes) {
  FixtureBuilder builder;
  builder.addDirectory(L"a");
  builder.addFile(L"a/f", textBytes("x"));
  Outcome outcome = extractImage(builder.build(), destination_);
  ASSERT_EQ(outcome.result, kExtractOk);
  std::wstring expected = destination_;
  // The destination was handed over with backslashes. The listener is expected to see the form the
  // archive keeps, in which each backslash has become a forward slash.
  std::replace(expected.begin(), expected.end(), L'\\', L'/');
  // One call for the directory "a" and one for the file "a/f", each of which passes the
  // destination along.
  ASSERT_EQ(outcome.listener.destinations.size(), 2u);
  for (const std::wstring& destination : outcome.listener.destinations) EXPECT_EQ(destination, expected);
}

TEST_F(Extraction, EmptyNameCreatesMissingDestinationAndAncestorsReportedEmpty) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  builder.addDirectory(L"a");
  builder.addDirectory(L"a/b");
  builder.addDirectory(L"a");  // exists now: not reported again
  // Two levels are missing here, "missing" and "dest" below it, so the empty-named entry has to
  // create both.
  std::wstring destination = root_ + L"\\missing\\dest";
  Outcome outcome = extractImage(builder.build(), destination);
  EXPECT_EQ(outcome.result, kExtractOk);
  // Neither "missing" nor "dest" has a name relative to the destination, so each is reported as an
  // empty string: two empty names, then "a" and "a/b". The second entry for "a" adds no fifth
  // report.
  EXPECT_EQ(outcome.listener.directories, (std::vector<std::wstring>{L"", L"", L"a", L"a/b"}));
  EXPECT_EQ(listTree(destination), (std::vector<std::wstring>{L"a/", L"a/b/"}));
}

TEST_F(Extraction, ExistingTargetOfDirectoryEntryIsLeftAlone) {
  // A directory entry whose target exists counts as done even if the target is a file: the result
  // is success, nothing is reported as created, and the file keeps its content.
  writeFileBytes(destination_ + L"\\taken", textBytes("a file"));
  CreateDirectoryW((destination_ + L"\\there").c_str(), nullptr);
  FixtureBuilder builder;
  builder.addDirectory(L"taken");
  builder.addDirectory(L"there");
  Outcome outcome = extractImage(builder.build(), destination_);
  EXPECT_EQ(outcome.result, kExtractOk);
  EXPECT_TRUE(outcome.listener.directories.empty());
  EXPECT_EQ(readFileBytes(destination_ + L"\\taken"), textBytes("a file"));
}

// A file already at a target that is also a file elsewhere (a hard link) is not written:
// its content would change there too. One thread and four, compressed and stored.
TEST_F(Extraction, AnExistingTargetWithAnotherHardLinkIsNotWrittenThrough) {
  for (const wchar_t* threads : {L"1", L"4"}) {
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(utf8(threads) + (compressed ? " compressed" : " stored"));
      ScopedThreads scoped(threads);
      // The file to protect lies in a folder of its own and is given a second name inside the
      // destination. Both names lead to the same data, so a plain overwrite of lib.dll would
      // change system.dll as well.
      const std::wstring outside = freshTestFolder(kScratchSuite, L"extraction-outside") + L"\\system.dll";
      writeFileBytes(outside, textBytes("a file of the system"));
      const std::wstring dest = freshTestFolder(kScratchSuite, L"extraction-hardlink");
      ASSERT_TRUE(CreateHardLinkW((dest + L"\\lib.dll").c_str(), outside.c_str(), nullptr));
      FixtureBuilder builder;
      builder.addFile(L"lib.dll", textBytes("the product's own library"), compressed);
      Outcome outcome = extractImage(builder.build(), dest);
      // Not written; what is there is then verified, and found not to be the entry's.
      EXPECT_EQ(outcome.result, kExtractChecksumMismatch);
      // The refusal is printed as a write error, while the result comes from the check that
      // follows: the bytes found at the target do not match the entry's checksum.
      EXPECT_NE(outcome.output.find("Error writing file lib.dll"), std::string::npos) << outcome.output;
      EXPECT_EQ(readFileBytes(outside), textBytes("a file of the system"));
      // A file that was not written must not be reported, as the listener would otherwise take the
      // existing one for a product of this extraction.
      EXPECT_TRUE(outcome.listener.files.empty());
    }
  }
}

// A folder inside the destination that is a link (a symbolic link to a folder elsewhere):
// nothing is unpacked through it, whether a directory entry names it or only a file below it
// does.
TEST_F(Extraction, AFolderInsideTheDestinationThatIsALinkIsRefused) {
  const std::wstring elsewhere = freshTestFolder(kScratchSuite, L"extraction-elsewhere");
  // In the first case the directory entry meets the link itself. In the second no entry names
  // "docs", so the link can be noticed only while the path of docs/guide.txt is being handled.
  const struct {
    const char* what;
    bool withDirectoryEntry;
  } cases[] = {{"named by a directory entry", true}, {"only below a file's name", false}};
  for (const auto& c : cases) {
    for (const wchar_t* threads : {L"1", L"4"}) {
      SCOPED_TRACE(std::string(c.what) + " threads " + utf8(threads));
      ScopedThreads scoped(threads);
      // The thread count and the case are both part of the folder name, for example
      // "extraction-link-4-f", so that the four runs do not share a destination or a link.
      const std::wstring dest =
          freshTestFolder(kScratchSuite, L"extraction-link-" + std::wstring(threads) + (c.withDirectoryEntry ? L"-d" : L"-f"));
      // GTEST_SKIP returns from the whole test, not just from this round of the loop, so the
      // remaining combinations are skipped too where links cannot be made.
      if (!makeFolderLink(dest + L"\\docs", elsewhere)) GTEST_SKIP() << "no symbolic links can be made here";
      FixtureBuilder builder;
      if (c.withDirectoryEntry) builder.addDirectory(L"docs");
      builder.addFile(L"docs/guide.txt", textBytes("guide"));
      Outcome outcome = extractImage(builder.build(), dest);
      EXPECT_EQ(outcome.result, kExtractWriteFailed);
      // The message names the link, "docs", and not the file below it, in both cases.
      EXPECT_NE(outcome.output.find("Refused destination, a link - docs"), std::string::npos) << outcome.output;
      // The folder behind the link is shared by all rounds and not emptied between them, so a file
      // that got through in one round would also fail the later ones.
      EXPECT_FALSE(pathExists(elsewhere + L"\\guide.txt"));
    }
  }
}

TEST_F(Extraction, EmptyFileIsCreatedReportedAndVerifiedBySize) {
  FixtureBuilder builder;
  builder.addFile(L"empty", Bytes());
  builder.addFile(L"after", textBytes("after"));
  Bytes image = builder.build();
  // These two assertions fix what the test rests on: an empty file has no stored bytes and a
  // checksum of 0, so there is no content to copy or decode and the file must still be created.
  ASSERT_EQ(builder.entries()[0].storedSize, 0u);
  ASSERT_EQ(builder.entries()[0].checksum, 0u);
  Outcome outcome = extractImage(image, destination_);
  EXPECT_EQ(outcome.result, kExtractOk);
  EXPECT_EQ(outcome.listener.files, (std::vector<std::wstring>{L"empty", L"after"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(destination_ + L"\\empty"));
  EXPECT_EQ(std::filesystem::file_size(destination_ + L"\\empty"), 0u);
  EXPECT_EQ(outcome.output, lines({"Unpacking - empty", "Unpacking - after"}));
}

TEST_F(Extraction, EmptyFileOverExistingFileIsTruncated) {
  // No bytes are written for an empty entry, so the old content goes away only if the target is
  // truncated when it is opened.
  writeFileBytes(destination_ + L"\\empty", textBytes("old content"));
  FixtureBuilder builder;
  builder.addFile(L"empty", Bytes());
  EXPECT_EQ(extractImage(builder.build(), destination_).result, kExtractOk);
  EXPECT_EQ(std::filesystem::file_size(destination_ + L"\\empty"), 0u);
}

TEST_F(Extraction, CompressedEntryWithFiveOrFewerStoredBytesIsTakenAsStored) {
  FixtureBuilder builder;
  // The content is added uncompressed and only the flag is changed before build(). The three
  // stored bytes are the plain text "abc", which is no valid stream, so success shows that the
  // decoder was not used.
  FixtureEntry& entry = builder.addFile(L"short", textBytes("abc"));
  entry.flags = 2;  // compressed, but only 3 stored bytes: not decoded
  Outcome outcome = extractImage(builder.build(), destination_);
  EXPECT_EQ(outcome.result, kExtractOk);
  EXPECT_EQ(readFileBytes(destination_ + L"\\short"), textBytes("abc"));
}

TEST_F(Extraction, PropertiesAreTakenFromTheStoredBytes) {
  // A level 1 stream with a 64 KiB dictionary: other property bytes than the builder's.
  Bytes content = compressibleBytes(20000);
  FixtureBuilder builder;
  builder.addFile(L"f", content, true);
  Bytes image = builder.build();
  // An LZMA stream's properties are five bytes: one for the literal and position settings, then
  // the dictionary size, lowest byte first. Offset 4 is therefore the highest byte of that size. A
  // 64 KiB dictionary, 0x00010000, has 0 there, while 0x04 would mean 64 MiB or more. The
  // assertion makes sure the stream really differs in this byte.
  ASSERT_NE(image[builder.entries()[0].dataOffset + 4], 0x04);
  EXPECT_EQ(extractImage(image, destination_).result, kExtractOk);
  EXPECT_EQ(readFileBytes(destination_ + L"\\f"), content);
}

// The content goes straight into each file's own mapping: extraction holds no buffer as
// large as the largest file.
TEST_F(Extraction, LargeCompressedEntriesNeedNoBufferOfTheirSize) {
  // 3 MiB, or 3145728 bytes, next to an entry of 1000 bytes: both must come out whole although
  // their sizes lie far apart.
  Bytes large = compressibleBytes(3u << 20);
  FixtureBuilder builder;
  builder.addFile(L"large", large, true);
  builder.addFile(L"small", compressibleBytes(1000), true);
  PackageArchiveHandle archive = PackageArchive::create();
  archive->setDestination(destination_.c_str());
  Bytes image = builder.build();
  int result = 0;
  captureOutput([&] { result = archive->extract(image.data(), static_cast<uint32_t>(image.size()), nullptr); });
  EXPECT_EQ(result, kExtractOk);
  EXPECT_EQ(readFileBytes(destination_ + L"\\large"), large);
  EXPECT_EQ(readFileBytes(destination_ + L"\\small"), compressibleBytes(1000));
}

// One row per failure of a file entry: what is printed after "Unpacking - f" and the
// result; the entry after the failing one is never reached.
struct FileFailure {
  const char* title;
  // Must add the failing entry as the builder's first one: the test reads entries()[0] for the
  // name to expect and for the stored size that progress has to show.
  std::function<void(FixtureBuilder&)> add;
  // Puts something at the target beforehand; null when the destination should be left empty. It
  // runs once, before both passes of the test.
  std::function<void(const std::wstring& destination)> prepare;
  int result;
  // Lines expected after the "Unpacking" line, without line ends; the test adds these.
  std::vector<std::string> messages;
  // Whether the listener is told of the file. This is so even when its checksum then turns out
  // wrong, because the file is on the disk by that time.
  bool fileWritten;
};

// Takes the folders from Extraction and adds only the parameter interface; TestWithParam would
// bring in a second Test base class.
class FileFailures : public Extraction, public ::testing::WithParamInterface<FileFailure> {};

// Runs each row twice on the same destination, with and without a listener. The second pass meets
// whatever the first one left, so a row has to give the same result and the same messages both
// times. A listener must not change either of them.
TEST_P(FileFailures, PrintResultAndStop) {
  const FileFailure& row = GetParam();
  FixtureBuilder builder;
  row.add(builder);
  // Stands behind the failing entry to show that extraction ends there: it must leave neither a
  // file nor a message nor a progress report.
  builder.addFile(L"next", textBytes("never reached"));
  if (row.prepare) row.prepare(destination_);
  // The first line shows the entry's name as it is stored, "nodir/f" in the first row, whereas the
  // error line there shows the target path with a backslash, "nodir\f".
  std::vector<std::string> expected = {"Unpacking - " + utf8(builder.entries()[0].name)};
  expected.insert(expected.end(), row.messages.begin(), row.messages.end());
  for (bool withListener : {true, false}) {
    Outcome outcome = extractImage(builder.build(), destination_, withListener);
    EXPECT_EQ(outcome.result, row.result) << row.title;
    std::string text;
    for (const std::string& line : expected) text += line + "\r\n";
    EXPECT_EQ(outcome.output, text) << row.title;
    EXPECT_FALSE(std::filesystem::exists(destination_ + L"\\next")) << row.title;
    if (withListener) {
      EXPECT_EQ(outcome.listener.files.size(), row.fileWritten ? 1u : 0u) << row.title;
      // Progress is reported once even though the entry failed, and it includes the entry's stored
      // bytes.
      ASSERT_EQ(outcome.listener.progress.size(), 1u) << row.title;
      EXPECT_EQ(outcome.listener.progress[0].done, builder.entries()[0].storedSize) << row.title;
    }
  }
}

// The size rows separate what is wrong with the entry from what is at the target. When the content
// cannot be produced, the target is still checked: a missing file gives kExtractWriteFailed, a
// file with the entry's size and checksum gives kExtractSizeMismatch, and one with other content
// gives kExtractChecksumMismatch. The messages show the steps that failed on the way.
INSTANTIATE_TEST_SUITE_P(
    Table, FileFailures,
    ::testing::Values(
        FileFailure{"file cannot be created: directory missing",
                    [](FixtureBuilder& b) { b.addFile(L"f", textBytes("x")).name = L"nodir/f"; },
                    nullptr, kExtractWriteFailed,
                    {"Error writing file nodir\\f"}, false},
        FileFailure{"stored size differs from file size, no file at the target",
                    [](FixtureBuilder& b) { b.addFile(L"f", textBytes("abcd")).fileSize = 5; },
                    nullptr, kExtractWriteFailed, {"Size mismatch for f", "Error writing file f"}, false},
        FileFailure{"stored size differs, the target already holds the right content",
                    [](FixtureBuilder& b) {
                      // The four stored bytes "abcd" cannot fill a file of 5. The size and the
                      // checksum describe "right", which prepare puts at the target, so the check
                      // of the existing file passes and only the size mismatch remains as the
                      // result.
                      FixtureEntry& e = b.addFile(L"f", textBytes("abcd"));
                      e.fileSize = 5;
                      e.checksum = referenceChecksum(textBytes("right"));
                    },
                    [](const std::wstring& d) { writeFileBytes(d + L"\\f", textBytes("right")); },
                    kExtractSizeMismatch, {"Size mismatch for f"}, false},
        FileFailure{"stored size differs, the target holds other content",
                    [](FixtureBuilder& b) { b.addFile(L"f", textBytes("abcd")).fileSize = 5; },
                    [](const std::wstring& d) { writeFileBytes(d + L"\\f", textBytes("other")); },
                    kExtractChecksumMismatch, {"Size mismatch for f", "CRC mismatch for f"}, false},
        FileFailure{"stream decodes to fewer bytes than the file size",
                    [](FixtureBuilder& b) { b.addFile(L"f", compressibleBytes(4000), true).fileSize = 4100; },
                    nullptr, kExtractWriteFailed, {"Size mismatch for f", "Error writing file f"}, false},
        FileFailure{"corrupt stream",
                    [](FixtureBuilder& b) {
                      Bytes stored = lzmaStoredForm(compressibleBytes(4000));
                      // Starts at index 10, behind the five property bytes, so the decoder can
                      // still be set up and the damage is met while decoding. Indexes 10, 17, 24
                      // and so on are changed.
                      for (size_t i = 10; i < stored.size(); i += 7) stored[i] ^= 0x5A;
                      FixtureEntry e;
                      e.name = L"f";
                      e.flags = 2;
                      e.fileSize = 4000;
                      e.checksum = referenceChecksum(compressibleBytes(4000));
                      e.storedSize = static_cast<uint32_t>(stored.size());
                      // Adding the data and the entry separately keeps the sizes and the checksum
                      // as set here, describing the sound content, while the stored bytes are the
                      // damaged ones.
                      e.dataOffset = b.addData(stored);
                      b.addEntry(e);
                    },
                    nullptr, kExtractWriteFailed, {"Size mismatch for f", "Error writing file f"}, false},
        FileFailure{"checksum of the written file differs",
                    [](FixtureBuilder& b) { b.addFile(L"f", textBytes("content")).checksum ^= 1; },
                    nullptr, kExtractChecksumMismatch, {"CRC mismatch for f"}, true},
        FileFailure{"empty file with a non-zero checksum",
                    [](FixtureBuilder& b) { b.addFile(L"f", Bytes()).checksum = 1; },
                    nullptr, kExtractChecksumMismatch, {"CRC mismatch for f"}, true},
        FileFailure{"empty file whose target is a directory",
                    [](FixtureBuilder& b) { b.addFile(L"f", Bytes()); },
                    [](const std::wstring& d) { CreateDirectoryW((d + L"\\f").c_str(), nullptr); },
                    kExtractWriteFailed, {"Error writing file f"}, false},
        FileFailure{"decoder's dictionary (declared 4 GiB, file nearly as large) cannot be allocated",
                    [](FixtureBuilder& b) {
                      Bytes stored = lzmaStoredForm(compressibleBytes(4000));
                      // Bytes 1 to 4 of the properties hold the dictionary size, so this declares
                      // 0xFFFFFFFF, one byte less than 4 GiB. The settings byte at index 0 stays
                      // valid.
                      for (int i = 1; i < 5; ++i) stored[i] = 0xFF;
                      FixtureEntry e;
                      e.name = L"f";
                      e.flags = 2;
                      // 4294967280 bytes, 16 short of 4 GiB. The dictionary must be declared large
                      // as well for this result: the last row has the same file size with the
                      // builder's small dictionary, and there decoding starts and ends with too
                      // few bytes.
                      e.fileSize = 0xFFFFFFF0u;
                      e.storedSize = static_cast<uint32_t>(stored.size());
                      e.dataOffset = b.addData(stored);
                      b.addEntry(e);
                    },
                    nullptr, kExtractNoMemory, {"Not enough memory to unpack f"}, false},
        FileFailure{"declared size near 4 GiB with a small dictionary: decoded in pieces, comes up short",
                    [](FixtureBuilder& b) { b.addFile(L"f", compressibleBytes(4000), true).fileSize = 0xFFFFFFF0u; },
                    nullptr, kExtractWriteFailed, {"Size mismatch for f", "Error writing file f"}, false}),
    [](const ::testing::TestParamInfo<FileFailure>& info) { return "row" + std::to_string(info.index); });

// What an administrator reads: the file by its full path, the platform's error code and text,
// once (a failed creation is also a failed check of what is there).
TEST_F(Extraction, AFailedWriteNamesTheFullPathAndTheWindowsErrorOnce) {
  FixtureBuilder builder;
  // The name is changed after the file was added, to one in a folder that no entry creates.
  // Windows answers the attempt to create the file with error 3, path not found.
  builder.addFile(L"f", textBytes("x")).name = L"nodir/f";
  PackageArchiveHandle archive = PackageArchive::create();
  ASSERT_TRUE(archive.valid());
  archive->setDestination(destination_.c_str());
  const Bytes image = builder.build();
  // The output is captured without relativeToDestination, because the full path in the message is
  // what this test is about.
  const std::string output = captureOutput([&] { archive->extract(image.data(), static_cast<uint32_t>(image.size()), nullptr); });
  // The comparison stops after the error code, since the text that Windows supplies for it depends
  // on the system's language.
  const std::string expected = "Error writing file " + utf8(destination_) + "\\nodir\\f (error 3: ";
  EXPECT_NE(output.find(expected), std::string::npos) << output;
  // The first and the last occurrence are at the same position, so there is just one. The check
  // before this one rules out that both are missing.
  EXPECT_EQ(output.find("Error writing"), output.rfind("Error writing")) << output;
}

TEST_F(Extraction, TargetPathTooLongIsAFailureWithoutWritingElsewhere) {
  // Makes the destination exactly 230 units long: the root, one separator and the rest in "d". The
  // root has to be shorter than 229 units, or the unsigned subtraction leaves no usable length.
  std::wstring folder(230 - root_.size() - 1, L'd');
  std::wstring destination = root_ + L"\\" + folder;
  ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
  // 259 - 230 gives a name of 29 units, and 230 + 1 + 29 = 260 is one more than the limit of 259.
  std::wstring name(259 - destination.size(), L'n');  // one unit too many with the separator
  for (bool directory : {false, true}) {
    FixtureBuilder builder;
    if (directory) {
      builder.addDirectory(name);
    } else {
      builder.addFile(name, textBytes("x"));
    }
    builder.addFile(L"next", textBytes("never reached"));
    Outcome outcome = extractImage(builder.build(), destination);
    EXPECT_EQ(outcome.result, kExtractWriteFailed);
    EXPECT_EQ(outcome.output, lines({"Unpacking - " + utf8(name),
                                     "Error writing file " + utf8(name) + " (the path is longer than 259 characters)"}));
    EXPECT_EQ(outcome.listener.progress.size(), 1u);
    EXPECT_TRUE(listTree(destination).empty());
    // Lists the root and not only the destination, so that a file created under a shortened or
    // misjoined path would show up here.
    EXPECT_EQ(listTree(root_), (std::vector<std::wstring>{folder + L"/", L"dest/"}));
  }
  // One unit less fits.
  FixtureBuilder builder;
  // Without its first unit the name has 28, and 230 + 1 + 28 = 259 is still allowed.
  builder.addFile(name.substr(1), textBytes("x"));
  EXPECT_EQ(extractImage(builder.build(), destination).result, kExtractOk);
}

// Legal names that begin with dots: a join that canonicalizes takes them as steps up.
TEST_F(Extraction, DotLeadingNamesStayInsideTheDestination) {
  ScopedCurrentDirectory inRoot(root_);
  OutsideSnapshot outside = OutsideSnapshot::take({root_});
  // The destination is given once with backslashes and once with forward slashes, as the result
  // must not depend on how it is joined to the names.
  for (bool backslashes : {true, false}) {
    std::wstring destination = destination_;
    if (!backslashes) std::replace(destination.begin(), destination.end(), L'\\', L'/');
    FixtureBuilder builder;
    builder.addDirectory(L"..dir");
    builder.addFile(L"..data", textBytes("1"));
    builder.addFile(L"...x", textBytes("2"));
    builder.addFile(L"..dir/..inner", textBytes("3"));
    // A backslash inside an entry's name separates folders just as a slash does: this file is
    // expected in "..dir", next to "..inner".
    builder.addFile(L"..dir\\...y", textBytes("4"));
    Outcome outcome = extractImage(builder.build(), destination);
    EXPECT_EQ(outcome.result, kExtractOk) << outcome.output;
    EXPECT_EQ(listTree(destination_), (std::vector<std::wstring>{L"...x", L"..data", L"..dir/", L"..dir/...y",
                                                                 L"..dir/..inner"}));
    EXPECT_EQ(readFileBytes(destination_ + L"\\..dir\\..inner"), textBytes("3"));
    EXPECT_EQ(outside.changedFolder(), L"");
    // The second round expects the same tree, so it has to start from an empty destination.
    std::filesystem::remove_all(destination_);
    std::filesystem::create_directories(destination_);
  }
}

TEST_F(Extraction, NotAnArchiveIsAFailureThatTouchesNothing) {
  // A sound archive to damage. Its empty-named entry would create the missing destination, so the
  // absence of that folder afterwards shows that no entry was handled.
  Bytes sound = [] {
    FixtureBuilder builder;
    builder.addDirectory(L"");
    builder.addFile(L"f", textBytes("x"));
    return builder.build();
  }();
  Bytes badMagic = sound;
  badMagic[3] = 'Q';
  // 15 bytes are one less than the header of 16, and the magic in front is intact. The next image
  // stops right after the magic.
  Bytes shortImage(sound.begin(), sound.begin() + 15);
  Bytes magicOnly = textBytes("ZEPK");
  std::wstring destination = root_ + L"\\never";
  for (const Bytes* image : {&badMagic, &shortImage, &magicOnly}) {
    Outcome outcome = extractImage(*image, destination);
    EXPECT_EQ(outcome.result, kExtractNotArchive);
    EXPECT_EQ(outcome.output, "Not a package archive\n");
    EXPECT_TRUE(outcome.listener.progress.empty());
    EXPECT_TRUE(outcome.listener.directories.empty());
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  PackageArchiveHandle archive = PackageArchive::create();
  int result = 0;
  // A null image is refused even though the size given with it is not zero. Capturing keeps the
  // message out of the test's own output.
  captureOutput([&] { result = archive->extract(nullptr, 100, nullptr); });
  EXPECT_EQ(result, kExtractNotArchive);
}

TEST_F(Extraction, CorruptDirectoryStopsBeforeAnyEntry) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  builder.addFile(L"f", textBytes("x"));
  Bytes image = builder.build();
  // One changed bit in the header is enough for the directory to be rejected as a whole, before
  // any entry is announced or the destination created.
  image[8] ^= 0x01;
  std::wstring destination = root_ + L"\\never";
  Outcome outcome = extractImage(image, destination);
  EXPECT_EQ(outcome.result, kExtractCorruptDirectory);
  EXPECT_EQ(outcome.output, "Corrupt directory\n");
  EXPECT_TRUE(outcome.listener.progress.empty());
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(Extraction, EmptyDirectoryGivesNoEntries) {
  Bytes image = FixtureBuilder().build();
  // A header of 16 bytes and nothing else. Having no entries is a success without output, not an
  // error.
  ASSERT_EQ(image.size(), 16u);
  Outcome outcome = extractImage(image, destination_);
  EXPECT_EQ(outcome.result, kExtractOk);
  EXPECT_EQ(outcome.output, "");
  EXPECT_TRUE(outcome.listener.progress.empty());
}

// One row per malformed directory: the first entry is sound and extracted, the second is
// damaged as the row says.
struct Malformation {
  const char* title;
  // Adds the second entry, or raw bytes in place of one. It must not touch the first entry, whose
  // size goes into the expected offset.
  std::function<void(FixtureBuilder&)> damage;
  // The text expected after the offset and the colon in the message.
  std::string reason;
};

class MalformedDirectories : public Extraction, public ::testing::WithParamInterface<Malformation> {};

TEST_P(MalformedDirectories, StopAtTheEntryNamingItsPosition) {
  const Malformation& row = GetParam();
  FixtureBuilder builder;
  builder.addFile(L"first", textBytes("first"));
  row.damage(builder);
  Bytes image = builder.build();
  // The directory is the last part of the image, so the image size less the directory size is
  // where it starts. The first entry takes 20 fixed bytes and 12 for its name: "first" has 5
  // units, the terminator makes 6, at 2 bytes each. The second entry begins behind these 32 bytes.
  uint32_t secondPosition = static_cast<uint32_t>(image.size() - builder.directoryBytes().size()) + 20 + 12;
  Outcome outcome = extractImage(image, destination_);
  EXPECT_EQ(outcome.result, kExtractMalformedDirectory) << row.title;
  EXPECT_EQ(outcome.output, lines({"Unpacking - first", "Malformed directory entry 2 at offset " +
                                                            std::to_string(secondPosition) + ": " + row.reason}))
      << row.title;
  // The entry before the damaged one stays on the disk; a malformed entry ends the extraction
  // without taking back what was done.
  EXPECT_EQ(listTree(destination_), (std::vector<std::wstring>{L"first"})) << row.title;
  // The damaged entry is neither announced nor counted, so progress was reported for the first
  // entry alone.
  EXPECT_EQ(outcome.listener.progress.size(), 1u) << row.title;
}

// Sets the name and leaves the other fields at their defaults, so a row shows just the values that
// make its entry malformed.
FixtureEntry plainEntry(const std::wstring& name) {
  FixtureEntry entry;
  entry.name = name;
  return entry;
}

// An entry is 20 fixed bytes and a terminated name of 2-byte units. Length 19 cannot hold the
// fixed part. Length 26 for "abcdef" leaves room for "abc" and no terminator, and 21 leaves a
// single byte, which is not even one unit. The name of 260 units is well formed as an entry and
// fails on its length alone.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedDirectories,
    ::testing::Values(
        Malformation{"entry length 0", [](FixtureBuilder& b) { b.addEntry(plainEntry(L"x")).entryLength = 0; },
                     "entry length below 20"},
        Malformation{"entry length 19", [](FixtureBuilder& b) { b.addEntry(plainEntry(L"x")).entryLength = 19; },
                     "entry length below 20"},
        Malformation{"entry length 0xFFFF", [](FixtureBuilder& b) { b.addEntry(plainEntry(L"x")).entryLength = 0xFFFF; },
                     "entry runs past the end of the archive"},
        Malformation{"fewer than 20 bytes left", [](FixtureBuilder& b) { b.addDirectoryBytes(Bytes(19, 0x16)); },
                     "entry runs past the end of the archive"},
        Malformation{"name without terminator",
                     [](FixtureBuilder& b) { b.addEntry(plainEntry(L"abc")).terminated = false; },
                     "name not terminated inside the entry"},
        Malformation{"entry length cuts the name",
                     [](FixtureBuilder& b) { b.addEntry(plainEntry(L"abcdef")).entryLength = 20 + 6; },
                     "name not terminated inside the entry"},
        Malformation{"odd entry length leaves half a unit",
                     [](FixtureBuilder& b) { b.addEntry(plainEntry(L"")).entryLength = 21; },
                     "name not terminated inside the entry"},
        Malformation{"name of 260 units", [](FixtureBuilder& b) { b.addEntry(plainEntry(std::wstring(260, L'n'))); },
                     "name longer than 259 units"},
        Malformation{"data offset beyond the archive",
                     [](FixtureBuilder& b) {
                       FixtureEntry& e = b.addEntry(plainEntry(L"x"));
                       // The offset alone, 2147483647, lies far behind the end of this small
                       // archive.
                       e.dataOffset = 0x7FFFFFFF;
                       e.storedSize = 1;
                       e.fileSize = 1;
                     },
                     "data lies beyond the end of the archive"},
        Malformation{"offset plus size wraps 32 bits",
                     [](FixtureBuilder& b) {
                       FixtureEntry& e = b.addEntry(plainEntry(L"x"));
                       e.dataOffset = 16;
                       // 16 + 0xFFFFFFF8 is 2 to the power of 32 plus 8. A sum kept in 32 bits
                       // would come to 8 and seem to lie inside the archive, so the check must not
                       // rely on such a sum.
                       e.storedSize = 0xFFFFFFF8u;
                       e.fileSize = 0xFFFFFFF8u;
                     },
                     "data lies beyond the end of the archive"},
        Malformation{"stored form runs one byte past the end",
                     [](FixtureBuilder& b) {
                       FixtureEntry& e = b.addEntry(plainEntry(L"x"));
                       // The data starts inside the archive, right behind the header, but would
                       // end at 16 + 1000 = 1016, beyond this small image.
                       e.dataOffset = 16;
                       e.storedSize = 1000;
                       e.fileSize = 1000;
                     },
                     "data lies beyond the end of the archive"}),
    [](const ::testing::TestParamInfo<Malformation>& info) { return "row" + std::to_string(info.index); });

TEST_F(Extraction, DirectoryLengthBeyondTheArchiveIsMalformed) {
  FixtureBuilder builder;
  builder.addFile(L"f", textBytes("x"));
  Bytes image = builder.build();
  // Leaves 15 bytes in front of the directory where the header needs 16. In an image of 100 bytes
  // this would be a length of 85, with 84 the most that fits.
  uint32_t length = static_cast<uint32_t>(image.size()) - 15;  // reaches into the header
  sealDirectory(image, static_cast<uint32_t>(image.size()) - 16);
  // Overwrites the length at offset 12, lowest byte first, after sealing with the largest length
  // that fits. Two bytes are enough, as the image is far smaller than 64 KiB. The result must name
  // the length and not a corrupt directory.
  image[12] = static_cast<uint8_t>(length);
  image[13] = static_cast<uint8_t>(length >> 8);
  Outcome outcome = extractImage(image, destination_);
  EXPECT_EQ(outcome.result, kExtractMalformedDirectory);
  EXPECT_EQ(outcome.output, lines({"Malformed directory: length " + std::to_string(length) + " in an archive of " +
                                   std::to_string(image.size()) + " bytes"}));
  EXPECT_TRUE(listTree(destination_).empty());

  // The largest length that still leaves the header is read (and here fails as an entry).
  sealDirectory(image, static_cast<uint32_t>(image.size()) - 16);
  EXPECT_EQ(extractImage(image, destination_).result, kExtractMalformedDirectory);
}

// The second column matters for the empty name, which means the destination and so is allowed for
// a directory but not for a file.
TEST(EntryNames, SafetyTable) {
  struct Row {
    const wchar_t* name;
    bool directory;
    bool safe;
  };
  // Windows drops dots and spaces at the end of a name, so "...", ". ." and ".. " are refused,
  // while "...x" is an ordinary name. A colon marks a drive or a stream. Device names are reserved
  // with an extension too, as in "nul.txt", but only as a whole: "com10", "lpt" and "CONFIG.SYS"
  // are ordinary. ".." is refused even where the path would end up inside again, as in "a/..".
  const Row rows[] = {
      {L"a", false, true},           {L"a/b/c.txt", false, true},     {L".cfg", false, true},
      {L"a..b", false, true},        {L"...x", false, true},          {L"CONFIG.SYS", false, true},
      {L"com10", false, true},       {L"lpt", false, true},           {L"a//b", false, true},
      {L"", true, true},             {L"a\\b", true, true},           {L"\u00e9t\u00e9/\u65e5\u672c", false, true},
      {L"", false, false},           {L"/x", false, false},           {L"\\x", false, false},
      {L"\\\\server\\share\\x", false, false},                        {L"//server/share/x", true, false},
      {L"C:x", false, false},        {L"C:/x", true, false},          {L"x:stream", false, false},
      {L"a/x::$DATA", false, false}, {L"..", true, false},            {L"../x", false, false},
      {L"a/../../x", false, false},  {L"a\\..\\..\\x", false, false}, {L"a/..", true, false},
      {L".", true, false},           {L"a/./b", false, false},        {L"...", false, false},
      {L". .", true, false},         {L"a/.. /b", false, false},      {L"CON", false, false},
      {L"nul.txt", false, false},    {L"a/Com1", false, false},       {L"lpt9.log", true, false},
      {L"aux ", false, false},       {L"CONOUT$", false, false},      {L"prn.x.y", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(isSafeEntryName(row.name, row.directory), row.safe) << utf8(row.name) << " dir " << row.directory;
  }
  // A null name is refused even for a directory, where an empty one would be allowed.
  EXPECT_FALSE(isSafeEntryName(nullptr, true));
}

// The names a source tree made elsewhere may hold that no Windows file system can.
TEST(EntryNames, WindowsNameTable) {
  struct Row {
    const wchar_t* name;
    bool held;
  };
  const wchar_t pair[] = {L'a', 0xD83D, 0xDE00, 0};  // a, U+1F600
  const wchar_t lowAlone[] = {L'a', 0xDCE9, L'.', L't', 0};
  const wchar_t highAlone[] = {0xD83D, L'x', 0};
  const wchar_t highLast[] = {L'x', 0xD83D, 0};
  // isWindowsName judges a single name and not a path, so both separators make it fail and the
  // empty name is refused. It is also stricter than isSafeEntryName about characters: wildcards,
  // angle brackets, the bar, quotes and control characters are refused, and so is a dot or space
  // at the end.
  const Row rows[] = {
      {L"a.txt", true},    {L".cfg", true},      {L"a..b", true},      {L"CONFIG.SYS", true}, {L"com10", true},
      {L"été", true}, {pair, true},     {L"x y", true},       {L"", false},          {L"a:b.txt", false},
      {L"what?.txt", false}, {L"a*b", false},    {L"a<b", false},      {L"a>b", false},       {L"a|b", false},
      {L"a\"b", false},    {L"a/b", false},      {L"a\\b", false},    {L"tab\there", false}, {L"x.", false},
      {L"x ", false},       {L".", false},        {L"..", false},       {L"CON.txt", false},   {L"nul", false},
      {L"Com1.log", false}, {L"LPT9", false},     {L"aux .txt", false}, {lowAlone, false},     {highAlone, false},
      {highLast, false},
  };
  for (const Row& row : rows) EXPECT_EQ(isWindowsName(row.name), row.held) << utf8(row.name);
  // The limit for one name is 255 units, apart from the 259 that apply to a path: 255 pass and 256
  // fail.
  std::wstring longest(255, L'n');
  EXPECT_TRUE(isWindowsName(longest.c_str()));
  longest += L'n';
  EXPECT_FALSE(isWindowsName(longest.c_str()));
  EXPECT_FALSE(isWindowsName(nullptr));
}

TEST_F(Extraction, UnsafeNamesStopBeforeAnythingIsCreatedOutside) {
  const wchar_t* names[] = {L"/abs", L"\\rooted", L"\\\\server\\share\\f", L"C:stream", L"../outside",
                            L"sub/../../outside", L"f:ads", L"NUL", L"..", L""};
  // Two levels below the root, so that "../outside" and "sub/../../outside" would both land in
  // "inner", where the listing of the root shows them.
  std::wstring destination = root_ + L"\\inner\\dest";
  std::filesystem::create_directories(destination);
  // With the root as current directory, a name that is resolved against it instead of the
  // destination would also leave its trace in a folder the test examines.
  ScopedCurrentDirectory inRoot(root_);
  OutsideSnapshot outside = OutsideSnapshot::take({root_, root_ + L"\\inner"});
  for (const wchar_t* name : names) {
    for (bool directory : {false, true}) {
      if (name[0] == L'\0' && directory) continue;  // the destination itself: allowed
      FixtureBuilder builder;
      builder.addDirectory(L"sub");
      if (directory) {
        builder.addDirectory(name);
      } else {
        builder.addFile(name, textBytes("hostile"));
      }
      builder.addFile(L"next", textBytes("never reached"));
      Bytes image = builder.build();
      // The first entry is "sub": 20 fixed bytes and 8 for three units and the terminator. The
      // refused entry starts 28 bytes into the directory.
      uint32_t position = static_cast<uint32_t>(image.size() - builder.directoryBytes().size()) + 20 + 8;
      Outcome outcome = extractImage(image, destination);
      EXPECT_EQ(outcome.result, kExtractUnsafeName) << utf8(name);
      // The name is checked before the entry is announced, so the refusal takes the place of its
      // "Unpacking" line.
      EXPECT_EQ(outcome.output, lines({"Unpacking - sub", "Unsafe name in directory entry 2 at offset " +
                                                              std::to_string(position) + ": " + utf8(name)}))
          << utf8(name);
      EXPECT_EQ(listTree(root_), (std::vector<std::wstring>{L"dest/", L"inner/", L"inner/dest/", L"inner/dest/sub/"}))
          << utf8(name);
      EXPECT_EQ(outside.changedFolder(), L"") << utf8(name);
      // Clears what the first entry created, so that each name starts with an empty destination.
      // This removes only an empty folder and throws if something was left in it.
      std::filesystem::remove(destination + L"\\sub");
    }
  }
}

TEST_F(Extraction, ProgressRisesByStoredSizeAndStaysBelowTheArchiveSize) {
  FixtureBuilder builder;
  builder.addDirectory(L"");
  builder.addFile(L"a", textBytes("alpha"));
  builder.addFile(L"b", compressibleBytes(10000), true);
  builder.addDirectory(L"d");
  builder.addFile(L"d/c", Bytes());
  Bytes image = builder.build();
  Outcome outcome = extractImage(image, destination_);
  ASSERT_EQ(outcome.result, kExtractOk);
  // One report per entry, directories and the empty file included; those add nothing, so the value
  // can stay the same from one report to the next.
  ASSERT_EQ(outcome.listener.progress.size(), builder.entries().size());
  uint32_t expected = 0;
  for (size_t i = 0; i < builder.entries().size(); ++i) {
    expected += builder.entries()[i].storedSize;
    EXPECT_EQ(outcome.listener.progress[i].done, expected);
    EXPECT_EQ(outcome.listener.progress[i].size, image.size());
  }
  // The stored bytes cannot add up to the whole archive here, because the header and the directory
  // take up room in it too.
  EXPECT_LT(expected, image.size());
}

TEST_F(Extraction, ProgressIsHeldAtTheArchiveSizeWhenEntriesShareData) {
  FixtureBuilder builder;
  // A copy and not a reference, taken with the data offset and sizes filled in. The seven further
  // entries made from it get new names and point to the same stored bytes.
  FixtureEntry shared = builder.addFile(L"f0", compressibleBytes(3000));
  for (int i = 1; i < 8; ++i) {
    FixtureEntry copy = shared;
    copy.name = L"f" + std::to_wstring(i);
    builder.addEntry(copy);
  }
  Bytes image = builder.build();
  Outcome outcome = extractImage(image, destination_);
  ASSERT_EQ(outcome.result, kExtractOk);
  ASSERT_EQ(outcome.listener.progress.size(), 8u);
  uint32_t previous = 0;
  // Eight entries of 3000 bytes count as 24000, but the archive holds the data once and is only a
  // little larger than 3000. From the second entry on the plain sum would exceed its size, so the
  // value has to stop there, without ever going back.
  for (const auto& step : outcome.listener.progress) {
    EXPECT_GE(step.done, previous);
    EXPECT_LE(step.done, image.size());
    previous = step.done;
  }
  EXPECT_EQ(previous, image.size());
}

// A listener that asks to stop once it has seen a number of entries.
class StoppingListener : public RecordingListener {
 public:
  explicit StoppingListener(size_t after) : after_(after) {}
  // Counts the progress reports recorded by the base class. As these come for every entry,
  // directories count towards the limit as well.
  bool stopRequested() override { return progress.size() >= after_; }

 private:
  size_t after_;
};

TEST_F(Extraction, AStopRequestEndsTheExtractionAfterTheEntryItCameWith) {
  FixtureBuilder builder;
  builder.addDirectory(L"d");
  // Enough files that the workers are ahead of the entry reported when the stop comes.
  for (int i = 0; i < 40; ++i) builder.addFile(L"d/f" + std::to_wstring(i), compressibleBytes(2000 + i));
  const Bytes image = builder.build();
  // The first three entries are "d", "d/f0" and "d/f1", so the request takes effect after d/f1.
  // extractImage brings its own listener, which is why the archive is run by hand here.
  StoppingListener listener(3);
  PackageArchiveHandle archive = PackageArchive::create();
  ASSERT_TRUE(archive.valid());
  archive->setDestination(destination_.c_str());
  int result = -1;
  const std::string output = relativeToDestination(captureOutput([&] {
    result = archive->extract(image.data(), static_cast<uint32_t>(image.size()), &listener);
  }), destination_);
  EXPECT_EQ(result, kExtractStopped);
  EXPECT_NE(output.find("Stopped on request after d/f1\r\n"), std::string::npos) << output;
  ASSERT_EQ(listener.progress.size(), 3u) << "no entry is reported after the stop";
  EXPECT_EQ(listener.files, (std::vector<std::wstring>{L"d/f0", L"d/f1"}));
  // What was written and reported stays (the caller's rollback takes it back); nothing that
  // was unpacked ahead of it is left.
  for (int i = 0; i < 40; ++i) {
    // f0 and f1 were reported before the stop and must exist; f2 to f39 must not, even if a worker
    // had already unpacked some of them.
    const bool reported = i < 2;
    EXPECT_EQ(GetFileAttributesW((destination_ + L"\\d\\f" + std::to_wstring(i)).c_str()) != INVALID_FILE_ATTRIBUTES,
              reported)
        << i;
  }
}

TEST_F(Extraction, EmptyDestinationUsesNamesRelativeToTheCurrentDirectory) {
  FixtureBuilder builder;
  builder.addDirectory(L"rel");
  builder.addFile(L"rel/f", textBytes("here"));
  // Declared outside the block so that the current directory is changed only while extracting; the
  // checks after it use the full path again.
  Outcome outcome;
  {
    ScopedCurrentDirectory inDestination(destination_);
    outcome = extractImage(builder.build(), L"");
  }
  EXPECT_EQ(outcome.result, kExtractOk);
  EXPECT_EQ(readFileBytes(destination_ + L"\\rel\\f"), textBytes("here"));
  EXPECT_EQ(outcome.listener.directories, (std::vector<std::wstring>{L"rel"}));
}

TEST(PackageArchiveState, CreateSetDestinationAndRelativePath) {
  PackageArchiveHandle archive = PackageArchive::create();
  ASSERT_TRUE(archive.valid());
  EXPECT_STREQ(archive->destination(), L"");
  archive->setDestination(L"C:\\Program Files\\Foo");
  EXPECT_STREQ(archive->destination(), L"C:/Program Files/Foo");
  // A destination of 300 units is cut to 259 without an error, and null sets it back to empty.
  std::wstring longer(300, L'x');
  archive->setDestination(longer.c_str());
  EXPECT_EQ(std::wstring(archive->destination()), std::wstring(259, L'x'));
  archive->setDestination(nullptr);
  EXPECT_STREQ(archive->destination(), L"");
  archive.reset();
  EXPECT_FALSE(archive.valid());
  archive.reset();  // an empty handle: nothing happens

  struct Row {
    const wchar_t* root;
    const wchar_t* path;
    const wchar_t* expected;
  };
  // Either separator may follow the root. A path that ends at the root or above it gives an empty
  // string, which is how created ancestors come to be reported with empty names. An empty or null
  // root returns the path unchanged. The comparison is sensitive to case: "Dest" and "dest"
  // differ, so the result starts at that component, "dest/a".
  const Row rows[] = {
      {L"C:/x/dest", L"C:/x/dest\\a/b", L"a/b"}, {L"C:/x/dest", L"C:/x/dest/a", L"a"},
      {L"C:/x/dest", L"C:/x/dest", L""},         {L"C:/x/dest", L"C:/x", L""},
      {L"C:/x/dest", L"C:", L""},                {L"", L"rel/a", L"rel/a"},
      {nullptr, L"p", L"p"},                     {L"C:/x/Dest", L"C:/x/dest/a", L"dest/a"},
  };
  for (const Row& row : rows) EXPECT_STREQ(relativePath(row.root, row.path), row.expected) << utf8(row.path);
  // A null path comes back as null and not as an empty string.
  EXPECT_EQ(relativePath(L"r", nullptr), nullptr);
}

TEST(PackageLog, FormatsInsertsAndWritesNothingForOverlongMessages) {
  std::string output = captureOutput([] {
    // The inserts of a FormatMessage pattern: a string is passed as its address and a number as
    // its value, each in one DWORD_PTR. The !d! in the pattern reads the widened -5 as a signed
    // number again.
    DWORD_PTR arguments[3] = {reinterpret_cast<DWORD_PTR>(L"name"), static_cast<DWORD_PTR>(-5), 42};
    logFormatted(L"%1%t%2!d! bytes (%3!d!)%n", arguments);
    logText(L"plain\n");
    logText(nullptr);
    // A message of 5000 units is too long to be formatted and is dropped whole, line end included;
    // the expected output goes straight from "plain" to the last text.
    std::wstring huge(5000, L'h');
    DWORD_PTR hugeArgument[1] = {reinterpret_cast<DWORD_PTR>(huge.c_str())};
    logFormatted(L"%1%n", hugeArgument);
    logText(L"\u00e9\u65e5\n");
  });
  // %t becomes a tab and %n becomes CR LF, while logText leaves its bare LF as it is. The null
  // text adds nothing. The output is UTF-8: the two characters of the last line take two and three
  // bytes.
  EXPECT_EQ(output, "name\t-5 bytes (42)\r\nplain\n\xc3\xa9\xe6\x97\xa5\n");
}
