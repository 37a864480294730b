// PackageArchive::extract with worker threads: on a table of archives, sound and damaged,
// the output, the listener's calls (in their order, interleaved with the output), the result
// and what is left on disk equal those of a run on one thread; and files larger than a view
// go through the decoder in pieces and come out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "LzmaLib.h"
#include "package/file_unpacking.h"
#include "package/package_archive.h"
#include "package/package_log.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;

namespace {

// Writes every notification into the output stream, so that the captured output shows them
// in their order among the extraction's own lines. The destination is printed as "<dest>"
// when it is the expected one, so that runs into different folders compare equal.
class TranscriptListener : public ExtractionListener {
 public:
  TranscriptListener(const std::wstring& destination, uint32_t stopAfter)
      : destination_(destination), thread_(GetCurrentThreadId()), stopAfter_(stopAfter) {
    std::replace(destination_.begin(), destination_.end(), L'\\', L'/');
  }
  void onFileWritten(const wchar_t* destination, const wchar_t* name) override { note(L"file", destination, name); }
  void onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) override {
    note(L"dir", destination, relativePath);
  }
  void onProgress(uint32_t done, uint32_t size) override {
    checkThread();
    logText((L"[progress " + std::to_wstring(done) + L" of " + std::to_wstring(size) + L"]\n").c_str());
    ++entries_;
  }
  // Asks to stop after stopAfter entries (0: never), as the installer does on Cancel.
  bool stopRequested() override { return stopAfter_ != 0 && entries_ >= stopAfter_; }
  // Keeps nothing: the files that take longest may start before the walk.
  bool mayKeepExisting(const wchar_t*) override { return false; }
  bool otherThreadCalled() const { return otherThread_; }

 private:
  void note(const wchar_t* what, const wchar_t* destination, const wchar_t* path) {
    checkThread();
    const std::wstring shown = destination == destination_ ? L"<dest>" : destination;
    logText((L"[" + std::wstring(what) + L" " + shown + L" | " + path + L"]\n").c_str());
  }
  void checkThread() {
    if (GetCurrentThreadId() != thread_) otherThread_ = true;
  }
  std::wstring destination_;
  DWORD thread_;
  uint32_t stopAfter_;
  uint32_t entries_ = 0;
  bool otherThread_ = false;
};

// Everything a run leaves: result, transcript, and every path below the root with the
// content of each file.
struct RunResult {
  int result = -1;
  std::string transcript;
  bool otherThreadCalled = false;
  std::map<std::wstring, Bytes> tree;
};

std::map<std::wstring, Bytes> treeOf(const std::wstring& root) {
  std::map<std::wstring, Bytes> tree;
  for (const std::wstring& path : listTree(root)) {
    std::wstring windows = path;
    std::replace(windows.begin(), windows.end(), L'/', L'\\');
    tree[path] = path.back() == L'/' ? Bytes() : readFileBytes(root + L"\\" + windows);
  }
  return tree;
}

// One archive of the table: how it is made, what the destination holds before (an empty
// folder named "dest", or nothing, or what prepare makes), and the result a run must give.
struct Payload {
  const char* title;
  std::function<void(FixtureBuilder&)> build;
  std::function<void(const std::wstring& destination)> prepare;  // may be empty
  const wchar_t* destination;                                    // below the run's root
  int result;
  uint32_t stopAfter = 0;  // the listener asks to stop after this many entries (0: never)
};
constexpr wchar_t kDest[] = L"dest";           // created empty before the run
constexpr wchar_t kMissing[] = L"missing\\parent\\dest";  // not there before the run

RunResult extractWith(uint32_t threads, const Payload& payload, const Bytes& image, const std::wstring& root) {
  const std::wstring destination = root + L"\\" + payload.destination;
  if (payload.destination == kDest) std::filesystem::create_directories(destination);
  if (payload.prepare) payload.prepare(destination);
  RunResult run;
  ScopedThreads scoped(std::to_wstring(threads));
  PackageArchiveHandle archive = PackageArchive::create();
  if (!archive.valid()) return run;
  archive->setDestination(destination.c_str());
  TranscriptListener listener(destination, payload.stopAfter);
  run.transcript = relativeToDestination(captureOutput([&] {
    run.result = archive->extract(image.data(), static_cast<uint32_t>(image.size()), &listener);
  }), destination);
  run.otherThreadCalled = listener.otherThreadCalled();
  run.tree = treeOf(root);
  return run;
}

// Content of a file of the generated trees: its size and bytes follow from its number.
Bytes fileContent(uint32_t number) {
  const size_t size = (number * 7919u) % 60000u;
  return number % 3 == 0 ? randomBytes(size, number) : compressibleBytes(size);
}

// A tree as the building side lays it out: each directory before its contents, files
// compressed or stored, a few empty. Answers the number of file entries added.
uint32_t addTree(FixtureBuilder& builder, uint32_t files, const std::wstring& top = L"") {
  const wchar_t* const folders[] = {L"", L"a", L"a/b", L"a/b/c", L"a/d", L"e", L"e/f g", L"e/f g/h\u00e9"};
  uint32_t number = 0;
  for (const wchar_t* folder : folders) {
    const std::wstring base = top.empty() ? folder : (folder[0] == L'\0' ? top : top + L"/" + folder);
    if (!base.empty() || top.empty()) builder.addDirectory(base);
    for (uint32_t i = 0; i < files / 8; ++i, ++number) {
      const std::wstring name = (base.empty() ? L"" : base + L"/") + L"file" + std::to_wstring(number) + L".dat";
      builder.addFile(name, number % 11 == 0 ? Bytes() : fileContent(number), number % 3 != 0);
    }
  }
  return number;
}

// Damages the stored stream of the file entry at index (of the builder's entries): its
// bytes after the property bytes are flipped, so that decoding comes up short.
void damageStream(FixtureBuilder& builder, Bytes& image, size_t index) {
  const FixtureEntry& entry = builder.entries()[index];
  for (uint32_t i = entry.dataOffset + 5; i < entry.dataOffset + entry.storedSize; i += 3) image[i] ^= 0xA5;
}

const Payload kPayloads[] = {
    {"a tree of directories and files, compressed, stored and empty", [](FixtureBuilder& b) { addTree(b, 160); },
     nullptr, kDest, kExtractOk},
    {"the destination and its parents missing, created by the entry with the empty name",
     [](FixtureBuilder& b) { addTree(b, 40); }, nullptr, kMissing, kExtractOk},
    {"the largest files last, one of them decoded in pieces",
     [](FixtureBuilder& b) {
       addTree(b, 80);
       b.addFile(L"big.log", compressibleBytes(kWholeViewLimit + 12345), true);
       b.addFile(L"big-stored.bin", randomBytes(kWholeViewLimit + 777, 5));
       b.addFile(L"after.txt", textBytes("after the big ones"));
     },
     nullptr, kDest, kExtractOk},
    {"a name given twice, and one in two cases: the later content wins",
     [](FixtureBuilder& b) {
       // Larger files first keep the workers busy; the later, larger namesakes would be
       // taken first.
       b.addDirectory(L"");
       for (int i = 0; i < 12; ++i) b.addFile(L"big" + std::to_wstring(i), compressibleBytes((2u << 20) + i), true);
       b.addFile(L"twice.txt", textBytes("first"));
       b.addFile(L"Case.txt", textBytes("lower"));
       addTree(b, 16, L"sub");
       b.addFile(L"twice.txt", compressibleBytes(400000), true);
       b.addFile(L"CASE.TXT", compressibleBytes(350000), true);
     },
     nullptr, kDest, kExtractOk},
    {"files that exist before the run are overwritten in turn, others kept",
     [](FixtureBuilder& b) {
       addTree(b, 24);
       b.addFile(L"a/over.txt", textBytes("new content"), true);
       b.addFile(L"stay-empty.txt", Bytes());
     },
     [](const std::wstring& d) {
       std::filesystem::create_directories(d + L"\\a");
       writeFileBytes(d + L"\\a\\over.txt", textBytes("old content that is longer"));
       writeFileBytes(d + L"\\stay-empty.txt", textBytes("old"));
       writeFileBytes(d + L"\\kept.txt", textBytes("not in the archive"));
     },
     kDest, kExtractOk},
    {"directory entries naming an existing file and an existing directory",
     [](FixtureBuilder& b) {
       // Larger files first keep the workers busy while the walk reads ahead.
       b.addDirectory(L"");
       for (int i = 0; i < 12; ++i) b.addFile(L"big" + std::to_wstring(i), compressibleBytes((2u << 20) + i), true);
       b.addFile(L"plain", textBytes("a file first"));
       b.addDirectory(L"plain");
       b.addDirectory(L"plain/below");
       b.addDirectory(L"there");
       addTree(b, 16, L"there");
     },
     [](const std::wstring& d) { std::filesystem::create_directories(d + L"\\there"); }, kDest, kExtractOk},
    {"a file before the directory entry it needs fails as on one thread",
     [](FixtureBuilder& b) {
       addTree(b, 24);
       b.addFile(L"late/x.txt", textBytes("x"));
       b.addDirectory(L"late");
       b.addFile(L"late/y.txt", textBytes("y"));
     },
     nullptr, kDest, kExtractWriteFailed},
    {"a directory below a file name fails as on one thread",
     [](FixtureBuilder& b) {
       b.addFile(L"node", textBytes("a file"));
       b.addDirectory(L"node/below");
       b.addFile(L"node/below/f.txt", textBytes("f"));
       addTree(b, 16, L"next");
     },
     nullptr, kDest, kExtractWriteFailed},
    {"a checksum mismatch among many: the file stays, nothing after it",
     [](FixtureBuilder& b) {
       addTree(b, 64, L"first");
       b.addFile(L"bad.txt", compressibleBytes(30000), true).checksum ^= 0x10;
       addTree(b, 64, L"second");
     },
     [](const std::wstring& d) {
       // A file the archive would overwrite after the failing entry keeps its content.
       std::filesystem::create_directories(d + L"\\second\\a");
       writeFileBytes(d + L"\\second\\a\\file9.dat", textBytes("before the run"));
     },
     kDest, kExtractChecksumMismatch},
    // Files large enough to start before the walk (ExtractionRun::kEarlyMinimum), in the
    // places where starting early could change what a run leaves or reports.
    {"large files deep in folders made by earlier entries, the destination missing",
     [](FixtureBuilder& b) {
       addTree(b, 40);
       b.addDirectory(L"deep");
       b.addDirectory(L"deep/er");
       b.addFile(L"deep/er/large1.log", compressibleBytes((5u << 20) + 1), true);
       addTree(b, 16, L"deep/er/more");
       b.addFile(L"a/b/large2.log", compressibleBytes((6u << 20) + 2), true);
       b.addFile(L"large3.log", compressibleBytes((4u << 20) + 3), true);
     },
     nullptr, kMissing, kExtractOk},
    {"a large file named twice, and one whose folder an earlier entry spells in another case",
     [](FixtureBuilder& b) {
       b.addDirectory(L"");
       b.addDirectory(L"Data");
       b.addFile(L"Data/x.txt", textBytes("x"));
       b.addDirectory(L"data");
       b.addFile(L"data/large.log", compressibleBytes((5u << 20) + 4), true);
       b.addFile(L"twice.log", compressibleBytes((5u << 20) + 5), true);
       addTree(b, 16, L"sub");
       b.addFile(L"twice.log", textBytes("the later content wins"));
     },
     nullptr, kDest, kExtractOk},
    {"a large file there before the run, and one in a folder that was there",
     [](FixtureBuilder& b) {
       addTree(b, 24);
       b.addFile(L"a/large.log", compressibleBytes((5u << 20) + 6), true);
       b.addFile(L"e/large.log", compressibleBytes((5u << 20) + 7), true);
     },
     [](const std::wstring& d) {
       std::filesystem::create_directories(d + L"\\a");
       writeFileBytes(d + L"\\a\\large.log", textBytes("old content"));
     },
     kDest, kExtractOk},
    {"a large file before the directory entry it needs fails as on one thread",
     [](FixtureBuilder& b) {
       addTree(b, 24);
       b.addFile(L"late/large.log", compressibleBytes((5u << 20) + 8), true);
       b.addDirectory(L"late");
     },
     nullptr, kDest, kExtractWriteFailed},
    {"a large file below a file name fails as on one thread",
     [](FixtureBuilder& b) {
       addTree(b, 24);
       b.addFile(L"node", textBytes("a file"));
       b.addDirectory(L"node");
       b.addFile(L"node/large.log", compressibleBytes((5u << 20) + 9), true);
     },
     nullptr, kDest, kExtractWriteFailed},
    {"a failure before the turn of large files: they and their folders are gone",
     [](FixtureBuilder& b) {
       addTree(b, 64, L"first");
       b.addFile(L"bad.txt", compressibleBytes(30000), true).checksum ^= 0x10;
       b.addDirectory(L"later");
       b.addDirectory(L"later/deep");
       b.addFile(L"later/deep/large.log", compressibleBytes((5u << 20) + 10), true);
       b.addFile(L"first/a/large.log", compressibleBytes((6u << 20) + 11), true);
       addTree(b, 16, L"second");
     },
     nullptr, kDest, kExtractChecksumMismatch},
    {"a stop before the turn of large files: they and their folders are gone",
     [](FixtureBuilder& b) {
       addTree(b, 24, L"first");
       b.addDirectory(L"later");
       b.addDirectory(L"later/deep");
       b.addFile(L"later/deep/large.log", compressibleBytes((5u << 20) + 13), true);
       b.addFile(L"first/a/large.log", compressibleBytes((6u << 20) + 14), true);
       addTree(b, 16, L"second");
     },
     nullptr, kDest, kExtractStopped, 6},
    {"an unsafe name before large files", [](FixtureBuilder& b) {
       addTree(b, 32, L"first");
       b.addFile(L"../outside.txt", textBytes("never"));
       b.addFile(L"first/large.log", compressibleBytes((5u << 20) + 12), true);
     },
     nullptr, kDest, kExtractUnsafeName},
    {"a malformed entry among many", [](FixtureBuilder& b) {
       addTree(b, 64, L"first");
       FixtureEntry broken;
       broken.name = L"broken";
       broken.entryLength = 0;
       b.addEntry(broken);
     },
     nullptr, kDest, kExtractMalformedDirectory},
    {"an unsafe name among many", [](FixtureBuilder& b) {
       addTree(b, 64, L"first");
       b.addFile(L"../outside.txt", textBytes("never"));
       addTree(b, 16, L"second");
     },
     nullptr, kDest, kExtractUnsafeName},
};

class Threads : public ::testing::TestWithParam<size_t> {};

TEST_P(Threads, LeaveWhatOneThreadLeaves) {
  const Payload& payload = kPayloads[GetParam()];
  FixtureBuilder builder;
  payload.build(builder);
  const Bytes image = builder.build();
  const std::wstring root = freshTestFolder(kScratchSuite, L"threads");
  const RunResult alone = extractWith(1, payload, image, root + L"\\one");
  EXPECT_EQ(alone.result, payload.result) << payload.title << "\n" << alone.transcript;
  EXPECT_FALSE(alone.otherThreadCalled);
  for (uint32_t threads : {2u, 8u}) {
    const RunResult run = extractWith(threads, payload, image, root + L"\\n" + std::to_wstring(threads));
    EXPECT_EQ(run.result, alone.result) << payload.title << ", threads " << threads;
    EXPECT_EQ(run.transcript, alone.transcript) << payload.title << ", threads " << threads;
    EXPECT_FALSE(run.otherThreadCalled) << payload.title << ", threads " << threads;
    EXPECT_TRUE(run.tree == alone.tree) << payload.title << ", threads " << threads << ": "
                                        << run.tree.size() << " paths against " << alone.tree.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Threads, ::testing::Range<size_t>(0, sizeof(kPayloads) / sizeof(kPayloads[0])),
                         [](const ::testing::TestParamInfo<size_t>& info) { return "payload" + std::to_string(info.param); });

// A damaged stream in the middle of many files decoded side by side (one of them in pieces):
// the same messages, result and files as on one thread; nothing after it is left or
// reported, the failing file itself is gone.
TEST(ThreadsOnDamage, DamagedStreamsAmongManyFailAsOnOneThread) {
  for (bool large : {false, true}) {
    FixtureBuilder builder;
    addTree(builder, 96, L"first");
    const size_t damaged = builder.entries().size();
    builder.addFile(L"damaged.bin", compressibleBytes(large ? kWholeViewLimit + 4096 : 200000), true);
    addTree(builder, 96, L"second");
    Bytes image = builder.build();
    damageStream(builder, image, damaged);
    const Payload payload = {"damaged", nullptr, nullptr, kDest, kExtractWriteFailed};
    const std::wstring root = freshTestFolder(kScratchSuite, large ? L"damage-large" : L"damage-small");
    const RunResult alone = extractWith(1, payload, image, root + L"\\one");
    const RunResult eight = extractWith(8, payload, image, root + L"\\eight");
    EXPECT_EQ(alone.result, kExtractWriteFailed);
    EXPECT_NE(alone.transcript.find("Unpacking - damaged.bin\r\nSize mismatch for damaged.bin\r\n"
                                    "Error writing file damaged.bin\r\n[progress"),
              std::string::npos)
        << alone.transcript;
    EXPECT_EQ(alone.transcript.find("second"), std::string::npos);
    EXPECT_EQ(alone.tree.count(L"dest/damaged.bin"), 0u);
    EXPECT_EQ(alone.tree.count(L"dest/second/"), 0u);
    EXPECT_EQ(eight.result, alone.result);
    EXPECT_EQ(eight.transcript, alone.transcript);
    EXPECT_TRUE(eight.tree == alone.tree) << eight.tree.size() << " paths against " << alone.tree.size();
  }
}

// Compares the file at path with content, reading it in parts.
void expectFileEquals(const std::wstring& path, const Bytes& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8(path);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(static_cast<uint64_t>(size.QuadPart), content.size()) << utf8(path);
  Bytes part(8u << 20);
  size_t offset = 0;
  DWORD got = 0;
  while (offset < content.size() && ReadFile(file, part.data(), static_cast<DWORD>(part.size()), &got, nullptr) && got > 0) {
    const size_t compared = std::min<size_t>(got, content.size() - offset);
    if (!std::equal(part.begin(), part.begin() + compared, content.begin() + offset)) {
      ADD_FAILURE() << utf8(path) << " differs in the 8 MiB from offset " << offset;
      break;
    }
    offset += got;
  }
  CloseHandle(file);
}

// A file of 320 MiB with a 1 MiB dictionary: the decoder's dictionary wraps hundreds of
// times, the file is written piece by piece and verified through views of its mapping.
// Beside it, one whose dictionary is larger than the file and a stored one of odd size.
TEST(LargeFiles, DecodedInPiecesRoundTrip) {
  const Bytes huge = compressibleBytes((320u << 20) + 4321);
  const Bytes middle = compressibleBytes(kWholeViewLimit + kPieceBytes / 2 + 3);
  const Bytes stored = randomBytes(kWholeViewLimit + 1, 9);
  FixtureBuilder builder;
  for (const auto& [name, content, dictionary] :
       {std::make_tuple(L"huge.log", &huge, 1u << 20), std::make_tuple(L"middle.log", &middle, 64u << 20)}) {
    const Bytes form = lzmaStoredForm(*content, 1, dictionary, content->size() / 4 + 65536);
    FixtureEntry entry;
    entry.name = name;
    entry.flags = 2;
    entry.fileSize = static_cast<uint32_t>(content->size());
    entry.checksum = referenceChecksum(*content);
    entry.storedSize = static_cast<uint32_t>(form.size());
    entry.dataOffset = builder.addData(form);
    builder.addEntry(entry);
  }
  builder.addFile(L"stored.bin", stored);
  const Bytes image = builder.build();
  for (uint32_t threads : {1u, 8u}) {
    const std::wstring destination = freshFolder(kScratchSuite, L"large-files\\t" + std::to_wstring(threads));
    ScopedThreads scoped(std::to_wstring(threads));
    PackageArchiveHandle archive = PackageArchive::create();
    ASSERT_TRUE(archive.valid());
    archive->setDestination(destination.c_str());
    RecordingListener listener;
    int result = -1;
    const std::string output = captureOutput(
        [&] { result = archive->extract(image.data(), static_cast<uint32_t>(image.size()), &listener); });
    EXPECT_EQ(result, kExtractOk) << output;
    EXPECT_EQ(listener.files, (std::vector<std::wstring>{L"huge.log", L"middle.log", L"stored.bin"}));
    expectFileEquals(destination + L"\\huge.log", huge);
    expectFileEquals(destination + L"\\middle.log", middle);
    expectFileEquals(destination + L"\\stored.bin", stored);
    removeTree(destination);
  }
}

}  // namespace
