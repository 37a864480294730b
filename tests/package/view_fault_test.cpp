// A fault of mapped memory while a file is decoded (the archive's view: a page of the
// stream that cannot be read, as on a volume that went away) ends that entry as a write
// error: the file is removed, the walk stops there as after any failed entry, what was
// created ahead for the entries after it is taken back, the listener has been told of the
// files before it (what an install's rollback removes), and the process carries on.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package/package_archive.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;

namespace {

constexpr DWORD kPage = 4096;

// The image copied into a view of a section of its own, so that a page of it can be made
// unreadable.
class MappedImage {
 public:
  explicit MappedImage(const Bytes& image) : size_(static_cast<DWORD>(image.size())) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size_, nullptr);
    view_ = mapping_ != nullptr ? static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size_)) : nullptr;
    if (view_ != nullptr) std::copy(image.begin(), image.end(), view_);
  }
  ~MappedImage() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }
  // Makes the page holding offset unreadable, or readable again.
  bool protectPageAt(uint32_t offset, bool unreadable) {
    DWORD old = 0;
    return VirtualProtect(view_ + (offset & ~(kPage - 1)), kPage, unreadable ? PAGE_NOACCESS : PAGE_READWRITE, &old);
  }
  const uint8_t* data() const { return view_; }
  uint32_t size() const { return size_; }

 private:
  DWORD size_;
  HANDLE mapping_ = nullptr;
  uint8_t* view_ = nullptr;
};

struct FaultRun {
  int result = -1;
  std::string output;
  std::vector<std::wstring> written;
  std::vector<std::wstring> tree;
};

FaultRun extractInto(const std::wstring& destination, const MappedImage& image) {
  FaultRun run;
  makeDirectories(destination);
  PackageArchiveHandle archive = PackageArchive::create();
  if (!archive.valid()) return run;
  archive->setDestination(destination.c_str());
  RecordingListener listener;
  run.output = relativeToDestination(
      captureOutput([&] { run.result = archive->extract(image.data(), image.size(), &listener); }), destination);
  run.written = listener.files;
  run.tree = listTree(destination);
  return run;
}

TEST(ViewFault, AFaultWhileDecodingEndsTheEntryAsAWriteError) {
  FixtureBuilder builder;
  builder.addFile(L"first.txt", compressibleBytes(70000), true);
  builder.addFile(L"second.txt", compressibleBytes(50000), true);
  // Random content keeps its stream long: the unreadable page lies well inside it.
  const FixtureEntry faulting = builder.addFile(L"faulting.bin", randomBytes(96 * 1024, 7), true);
  builder.addDirectory(L"later");
  for (int i = 0; i < 12; ++i) builder.addFile(L"later/after" + std::to_wstring(i) + L".txt", compressibleBytes(30000), true);
  const Bytes bytes = builder.build();
  const uint32_t badOffset = faulting.dataOffset + faulting.storedSize / 2;
  ASSERT_GT(faulting.storedSize, 3 * kPage);

  for (const wchar_t* threads : {L"1", L"4"}) {
    SCOPED_TRACE(testing::Message() << "threads " << std::string(threads, threads + wcslen(threads)));
    ScopedThreads scoped(threads);
    MappedImage image(bytes);
    ASSERT_NE(image.data(), nullptr);
    ASSERT_TRUE(image.protectPageAt(badOffset, true));
    const std::wstring root = freshFolder(kScratchSuite, std::wstring(L"view_fault\\threads") + threads);

    const FaultRun faulted = extractInto(root + L"\\dest", image);
    EXPECT_EQ(faulted.result, kExtractWriteFailed);
    EXPECT_NE(faulted.output.find("Unpacking - faulting.bin\r\nError writing file faulting.bin"), std::string::npos)
        << faulted.output;
    EXPECT_EQ(faulted.output.find("after"), std::string::npos) << "no entry after the failed one is reported";
    EXPECT_EQ(faulted.written, (std::vector<std::wstring>{L"first.txt", L"second.txt"}));
    EXPECT_EQ(faulted.tree, (std::vector<std::wstring>{L"first.txt", L"second.txt"}))
        << "the faulting file and everything created ahead after it are gone";

    // The same process and threads unpack the whole archive once the page reads again.
    ASSERT_TRUE(image.protectPageAt(badOffset, false));
    const FaultRun whole = extractInto(root + L"\\again", image);
    EXPECT_EQ(whole.result, kExtractOk) << whole.output;
    EXPECT_EQ(whole.written.size(), 15u);
    EXPECT_EQ(readFileBytes(root + L"\\again\\faulting.bin"), randomBytes(96 * 1024, 7));
  }
}

}  // namespace
