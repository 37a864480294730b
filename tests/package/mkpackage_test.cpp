// mkpackage.exe run as a vendor runs it: real trees packed into archives that an
// independent reader checks byte for byte and that PackageArchive unpacks exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "package/package_archive.h"
#include "package/package_builder.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The exit code starts at 0xFFFFFFFF, so a tool that never started or never ended cannot pass for
// one that returned 0, 1 or 2.
struct ToolRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;
  std::string errors;
};

std::wstring toolPath() { return binPath(L"mkpackage.exe"); }

// Runs mkpackage.exe with arguments (each quoted) and collects its output streams.
ToolRun runTool(const std::vector<std::wstring>& arguments) {
  ToolRun run;
  // Both names are fixed, so each run uses the same two files; their text is copied into the
  // result before returning.
  std::wstring outPath = scratchPath(kScratchSuite, L"mkpackage-stdout.txt");
  std::wstring errPath = scratchPath(kScratchSuite, L"mkpackage-stderr.txt");  // one test program only uses these
  std::wstring commandLine = L"\"" + toolPath() + L"\"";
  // Arguments are quoted but not escaped. A caller must not pass one that contains a quote or ends
  // in a backslash, because Windows argument parsing would read a closing \" as a literal quote.
  for (const std::wstring& argument : arguments) commandLine += L" \"" + argument + L"\"";
  // No hang guard: level 9 runs on large trees take as long as they take.
  ProcessRun process =
      finishProcess(startProcess(toolPath(), commandLine, L"", outPath, errPath, CREATE_NO_WINDOW), INFINITE);
  // A non-fatal check, since ASSERT_ macros need a void function. After a failed start the caller
  // still gets a result, with the initial exit code.
  EXPECT_TRUE(process.started) << "cannot start " << utf8(toolPath());
  if (process.exited) run.exitCode = process.exitCode;
  run.output = readFile(outPath);
  run.errors = readFile(errPath);
  return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test a source folder and an archive path beside it, not inside it. The archive itself
// is not created here, so a test that finds one knows that the tool or the test wrote it. files_
// mirrors what put has written and serves as the expected content.
class MkPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshTestFolder(kScratchSuite, L"mkpackage");
    source_ = root_ + L"\\src";
    archive_ = root_ + L"\\package.zepk";
    fs::create_directories(source_);
  }
  void put(const std::wstring& relative, const Bytes& content) {
    fs::path path = fs::path(source_) / relative;
    fs::create_directories(path.parent_path());
    writeFileBytes(path.wstring(), content);
    // The key uses forward slashes, the form in which the archive stores names, so an entry's name
    // can be looked up directly.
    files_[fs::path(relative).generic_wstring()] = content;
  }
  // Folders made here are not recorded in files_; a test that checks directories has to list them
  // itself.
  void directory(const std::wstring& relative) { fs::create_directories(fs::path(source_) / relative); }

  std::wstring root_, source_, archive_;
  std::map<std::wstring, Bytes> files_;
};

}  // namespace

TEST_F(MkPackage, RoundTripOfARealTree) {
  put(L"readme.txt", textBytes("read me\r\n"));
  put(L".cfg", textBytes("key=value\n"));
  put(L"empty", Bytes());
  put(L"large.txt", compressibleBytes(1536 * 1024));         // > 1 MiB: the work buffer grows
  put(L"noise.bin", randomBytes(2 * 1024 * 1024, 99));       // larger still, and does not compress
  put(L"sub/deeper/nums.txt", compressibleBytes(7000));
  put(L"sub/.hidden/.x", textBytes("dot in a dot directory"));
  put(L"donn\u00e9es/\u65e5\u672c\u8a9e.txt", textBytes("non-ASCII names"));
  directory(L"emptydir");
  directory(L"sub/emptyinner");

  ToolRun run = runTool({source_, archive_});
  ASSERT_EQ(run.exitCode, 0u) << run.output << run.errors;
  EXPECT_TRUE(contains(run.output, "noise.bin - 7. Writing file uncompressed\r\n")) << run.output;
  // The leading line break ties the name to the start of a line. Without it, a longer path that
  // ends in "empty" would match as well.
  EXPECT_TRUE(contains(run.output, "\r\nempty\t0 bytes (0)\r\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "sub/emptyinner\t<DIR>\r\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "\r\n.cfg\t10 bytes (")) << run.output;
  EXPECT_TRUE(contains(run.output, utf8(L"donn\u00e9es/\u65e5\u672c\u8a9e.txt\t15 bytes ("))) << run.output;

  // The archive, byte for byte, as an independent reader sees it.
  Bytes image = readFileBytes(archive_);
  ReadArchive read = readArchive(image);
  ASSERT_TRUE(read.valid) << read.problem;
  EXPECT_EQ(read.reserved, 0u);
  // The source folder itself is an entry with an empty name, and parents that put created
  // implicitly count too. With seven directories and eight files, 15 entries are expected.
  std::set<std::wstring> directories = {L"", L"emptydir", L"sub", L"sub/deeper", L"sub/.hidden", L"sub/emptyinner",
                                        L"donn\u00e9es"};
  ASSERT_EQ(read.entries.size(), directories.size() + files_.size());
  ASSERT_EQ(read.entries[0].name, L"");
  std::set<std::wstring> seen;
  // Two cursors follow the layout: nextData starts behind the 16-byte header and moves by each
  // file's stored size, while position starts at the directory, which ends the image. Comparing
  // them with every entry rules out gaps and overlaps.
  uint32_t nextData = 16;
  uint32_t position = static_cast<uint32_t>(image.size()) - read.directoryLength;
  for (const ReadEntry& entry : read.entries) {
    SCOPED_TRACE(utf8(entry.name));
    EXPECT_EQ(entry.position, position);
    // For "sub" this is 20 + 2 * (3 + 1) = 28: the fixed fields, three UTF-16 units and the
    // terminator.
    EXPECT_EQ(entry.entryLength, 20 + 2 * (entry.name.size() + 1));  // no padding
    position += entry.entryLength;
    EXPECT_TRUE(seen.insert(entry.name).second);
    // "sub/deeper" has the parent "sub"; a name without a slash has the root, "". The root entry
    // passes because its own name was inserted just above.
    size_t slash = entry.name.rfind(L'/');
    std::wstring parent = slash == std::wstring::npos ? L"" : entry.name.substr(0, slash);
    EXPECT_TRUE(seen.count(parent)) << "parent listed after its content";
    EXPECT_EQ(entry.name.find(L'\\'), std::wstring::npos);
    if (directories.count(entry.name)) {
      EXPECT_EQ(entry.flags, 1u);
      // The OR is zero only if all four fields are zero.
      EXPECT_EQ(entry.checksum | entry.dataOffset | entry.fileSize | entry.storedSize, 0u);
      continue;
    }
    ASSERT_TRUE(files_.count(entry.name));
    const Bytes& content = files_[entry.name];
    EXPECT_EQ(entry.fileSize, content.size());
    EXPECT_EQ(entry.checksum, referenceChecksum(content));
    // This holds for the empty file too: it records the current end of the data and moves the
    // cursor by 0.
    EXPECT_EQ(entry.dataOffset, nextData);
    // The sum is made in 64 bits so that it cannot wrap. The check is fatal because the
    // comparisons below read the image through this offset.
    ASSERT_LE(entry.dataOffset + uint64_t(entry.storedSize), image.size() - read.directoryLength);
    nextData += entry.storedSize;
    const uint8_t* stored = image.data() + entry.dataOffset;
    if (content.empty()) {
      EXPECT_EQ(entry.flags, 0u);
      EXPECT_EQ(entry.storedSize, 0u);
    } else if (entry.name == L"noise.bin") {
      EXPECT_EQ(entry.flags, 0u);
      EXPECT_EQ(entry.storedSize, content.size());
      EXPECT_TRUE(std::equal(content.begin(), content.end(), stored));
    } else {
      EXPECT_EQ(entry.flags, 2u);
      // Only the LZMA properties are compared here: one byte of coding parameters, then the
      // dictionary size in little-endian order, 0x04000000 or 64 MiB. The extraction further down
      // proves the stream itself.
      EXPECT_TRUE(std::equal(stored, stored + 5, Bytes{0x5D, 0x00, 0x00, 0x00, 0x04}.begin()));
    }
  }
  // Both cursors must end exactly on a boundary, the directory at the end of the image and the
  // data at the start of the directory, so no byte is left unaccounted for.
  EXPECT_EQ(position, image.size());
  EXPECT_EQ(nextData, image.size() - read.directoryLength);

  // Unpacked into a folder that does not exist yet, given with backslashes.
  std::wstring destination = root_ + L"\\out\\dest";
  fs::create_directories(root_ + L"\\out");
  PackageArchiveHandle archive = PackageArchive::create();
  archive->setDestination(destination.c_str());
  RecordingListener listener;
  int result = -1;
  std::string output = captureOutput(
      [&] { result = archive->extract(image.data(), static_cast<uint32_t>(image.size()), &listener); });
  ASSERT_EQ(result, kExtractOk) << output;
  // The listings also cover the empty folders, which the comparison of file contents below would
  // miss.
  EXPECT_EQ(listTree(destination), listTree(source_));
  for (const auto& [name, content] : files_) EXPECT_EQ(readFileBytes(destination + L"\\" + name), content) << utf8(name);
  // Multisets ignore the order of the notifications but still show a file or directory that was
  // reported twice, which a plain set would hide.
  std::multiset<std::wstring> writtenFiles(listener.files.begin(), listener.files.end());
  std::multiset<std::wstring> createdDirectories(listener.directories.begin(), listener.directories.end());
  std::multiset<std::wstring> expectedFiles;
  for (const auto& item : files_) expectedFiles.insert(item.first);
  EXPECT_EQ(writtenFiles, expectedFiles);
  EXPECT_EQ(createdDirectories, std::multiset<std::wstring>(directories.begin(), directories.end()));
  // The listener is expected to see the destination with forward slashes, although it was given
  // with backslashes.
  std::wstring forward = destination;
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  for (const std::wstring& reported : listener.destinations) EXPECT_EQ(reported, forward);
  // One progress call is expected per entry, directories included. The last one reports the sum of
  // the stored sizes, without the header's 16 bytes.
  ASSERT_EQ(listener.progress.size(), read.entries.size());
  EXPECT_EQ(listener.progress.back().done, nextData - 16);
}

// Three runs write to the same archive path, so each result is read into memory before the next
// run replaces it.
TEST_F(MkPackage, StoreOptionsChooseTheStoredForms) {
  put(L"text.txt", compressibleBytes(20000));
  put(L"noise.bin", randomBytes(20000, 5));

  ASSERT_EQ(runTool({L"--store", source_, archive_}).exitCode, 0u);
  ReadArchive stored = readArchive(readFileBytes(archive_));
  ASSERT_TRUE(stored.valid) << stored.problem;
  for (const ReadEntry& entry : stored.entries) {
    if (entry.flags & 1) continue;
    EXPECT_EQ(entry.flags, 0u);
    EXPECT_EQ(entry.storedSize, entry.fileSize);
  }

  // Without the option the noise is stored compressed although that is larger; with it,
  // as it is.
  ASSERT_EQ(runTool({source_, archive_}).exitCode, 0u);
  ReadArchive plain = readArchive(readFileBytes(archive_));
  ASSERT_EQ(runTool({source_, archive_, L"--store-incompressible"}).exitCode, 0u);
  ReadArchive selective = readArchive(readFileBytes(archive_));
  ASSERT_TRUE(plain.valid && selective.valid);
  // Hands back a copy of the entry. The name must be one that the test has put into the tree.
  auto find = [](const ReadArchive& archive, const std::wstring& name) {
    return *std::find_if(archive.entries.begin(), archive.entries.end(),
                         [&](const ReadEntry& entry) { return entry.name == name; });
  };
  EXPECT_EQ(find(plain, L"noise.bin").flags, 2u);
  // The 2 MiB of noise in the round-trip test is stored raw without any option; these 20000 bytes
  // are expected in compressed form, even though that takes more room.
  EXPECT_GT(find(plain, L"noise.bin").storedSize, 20000u);
  EXPECT_EQ(find(selective, L"noise.bin").flags, 0u);
  EXPECT_EQ(find(selective, L"noise.bin").storedSize, 20000u);
  EXPECT_EQ(find(selective, L"text.txt").flags, 2u);
  EXPECT_LT(find(selective, L"text.txt").storedSize, 20000u);
}

TEST_F(MkPackage, UnreadableFileFailsTheRunAndLeavesNoArchive) {
  put(L"a.txt", textBytes("fine"));
  put(L"locked.txt", textBytes("held by another process"));
  writeFileBytes(archive_, textBytes("an older archive"));
  // A share mode of 0 makes every other attempt to open the file fail until this handle is closed.
  HANDLE holder = CreateFileW((source_ + L"\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ToolRun run = runTool({source_, archive_});
  CloseHandle(holder);
  EXPECT_NE(run.exitCode, 0u);
  // The path as the walker reports it, with or without a leading "./".
  EXPECT_TRUE(contains(run.output, "Error reading file locked.txt\r\n") ||
              contains(run.output, "Error reading file ./locked.txt\r\n"))
      << run.output;
  EXPECT_TRUE(contains(run.errors, "1 item(s) could not be added")) << run.errors;
  // An older archive was written to this path above, so the check also proves that a failed run
  // does not leave the previous one behind.
  EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(MkPackage, PathsAndFilesPastTheFormatsLimitsFail) {
  // A path below the source longer than 259 units: no entry can name it.
  std::wstring deep = L"\\\\?\\" + source_;
  // Five names of 60 units and the four separators between them make 304 units below the source,
  // already past 259 before the file name is added.
  for (int i = 0; i < 5; ++i) deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
  std::error_code error;
  fs::create_directories(deep, error);
  ASSERT_FALSE(error) << error.message();
  writeFileBytes(deep + L"\\leaf.txt", textBytes("unreachable"));
  // A valid file beside the bad path shows that the whole run fails rather than skipping the one
  // item.
  put(L"a.txt", textBytes("fine"));
  ToolRun run = runTool({source_, archive_});
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_TRUE(contains(run.errors, "characters long: paths in a package archive have at most 259")) << run.errors;
  EXPECT_FALSE(fs::exists(archive_));

  // A file of 4 GiB (sparse: its size is all that is looked at) is refused by name, before
  // anything is read.
  const std::wstring hugeSource = root_ + L"\\huge";
  fs::create_directories(hugeSource, error);
  HANDLE huge = CreateFileW((hugeSource + L"\\huge.img").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(huge, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  // 4 << 30 is 4294967296, one more than a 32-bit size field can hold.
  size.QuadPart = 4LL << 30;
  // SetEndOfFile extends the file to the current pointer, so the pointer has to be moved first.
  // The result is asserted only after the handle is closed.
  const bool sized = SetFilePointerEx(huge, size, nullptr, FILE_BEGIN) && SetEndOfFile(huge);
  CloseHandle(huge);
  ASSERT_TRUE(sized);
  run = runTool({hugeSource, archive_});
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_TRUE(contains(run.errors, "the file huge.img is 4294967296 bytes: files must be smaller than 4 GiB")) << run.errors;
  EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(MkPackage, BadCommandLinesAndPathsFail) {
  put(L"a.txt", textBytes("fine"));
  struct Row {
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    std::string message;
  };
  std::wstring missingDirectoryArchive = root_ + L"\\no\\such\\dir\\package.zepk";
  // Exit code 2 stands for a command line that cannot be understood, 1 for arguments that are well
  // formed but name unusable paths.
  const Row rows[] = {
      {{}, 2, "usage: mkpackage.exe"},
      {{source_}, 2, "usage: mkpackage.exe"},
      {{source_, archive_, L"extra"}, 2, "usage: mkpackage.exe"},
      {{L"--compress-harder", source_, archive_}, 2, "unknown option --compress-harder"},
      {{root_ + L"\\missing", archive_}, 1, "does not exist or is not a directory"},
      {{source_ + L"\\a.txt", archive_}, 1, "does not exist or is not a directory"},
      {{source_, missingDirectoryArchive}, 1, "cannot create the archive"},
      {{source_, source_ + L"\\inside.zepk"}, 1, "must not lie inside the source directory"},
  };
  for (const Row& row : rows) {
    ToolRun run = runTool(row.arguments);
    // back() must not be called on the empty argument list of the first row.
    std::string title = row.arguments.empty() ? "(none)" : utf8(row.arguments.back());
    EXPECT_EQ(run.exitCode, row.exitCode) << title;
    EXPECT_TRUE(contains(run.errors, row.message)) << title << ": " << run.errors;
    // No row may create the archive, so the path stays absent throughout and a file found here
    // comes from the current or an earlier row.
    EXPECT_FALSE(fs::exists(archive_)) << title;
  }
  EXPECT_FALSE(fs::exists(source_ + L"\\inside.zepk"));
  EXPECT_FALSE(fs::exists(missingDirectoryArchive));
}

// The archive's bytes and the printed lines do not depend on how many workers compress:
// one worker against eight (PACKAGE_THREADS, the benchmark's knob) on a mixed tree with
// many small files, incompressible ones, empty ones, directories and one file large enough
// to be read in pieces.
TEST_F(MkPackage, OneAndEightThreadsGiveTheSameArchive) {
  Bytes large(PackageBuilder::kLargeFileSize + 4096);
  // Marks each 4096-byte page with the low eight bits of its index: offset 8192 gets 2, and page
  // 256 starts again at 0. All other bytes stay zero.
  for (size_t at = 0; at < large.size(); at += 4096) large[at] = static_cast<uint8_t>(at >> 12);
  put(L"big/large.dat", large);
  for (int i = 0; i < 40; ++i) {
    // For example, i = 6 goes to "d1/inner" and i = 7 to "d2", so files of different sizes are
    // spread over nested folders.
    std::wstring folder = L"d" + std::to_wstring(i % 5) + (i % 3 == 0 ? L"/inner" : L"");
    put(folder + L"/text" + std::to_wstring(i) + L".txt", compressibleBytes(500 + 7919 * i));
    // Every fourth round adds noise, seeded with i so that the files differ. That makes ten noise
    // files, and 54 files in the whole tree.
    if (i % 4 == 0) put(folder + L"/noise" + std::to_wstring(i), randomBytes(3000 + 1000 * i, i));
  }
  put(L"empty", Bytes());
  put(L"d1/empty2", Bytes());
  put(L"\u00e9t\u00e9/\u65e5\u672c.txt", textBytes("non-ASCII"));
  directory(L"emptydir/deeper");

  for (const wchar_t* option : {L"", L"--store-incompressible"}) {
    SCOPED_TRACE(utf8(option));
    std::vector<Bytes> images;
    std::vector<std::string> outputs;
    for (const wchar_t* threads : {L"1", L"8"}) {
      // Must exist before the tool is started, and restores the variable at the end of each pass.
      ScopedThreads scoped(threads);
      std::vector<std::wstring> arguments = {source_, archive_};
      // The empty option stands for none and is left out, because runTool would pass it on as an
      // empty quoted argument.
      if (option[0] != L'\0') arguments.insert(arguments.begin(), option);
      ToolRun run = runTool(arguments);
      ASSERT_EQ(run.exitCode, 0u) << run.output << run.errors;
      images.push_back(readFileBytes(archive_));
      outputs.push_back(run.output);
    }
    EXPECT_TRUE(images[0] == images[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
    // Two equal images could still be wrong in the same way, so one of them is also parsed and its
    // files are counted.
    ReadArchive read = readArchive(images[1]);
    ASSERT_TRUE(read.valid) << read.problem;
    size_t fileEntries = 0;
    for (const ReadEntry& entry : read.entries) fileEntries += (entry.flags & 1) ? 0 : 1;
    EXPECT_EQ(fileEntries, files_.size());
  }
}
