// Test-side helpers for the package archive tests: a small archive builder for hand-made
// fixtures, an independent archive reader, a reference checksum, byte-vector file access,
// tree listings, output capture and a recording listener.
#pragma once
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "package/extraction_listener.h"
#include "test_support.h"

namespace packagetest {

using Bytes = std::vector<uint8_t>;

// Byte-at-a-time definition of the archive checksum, independent of the library's.
uint32_t referenceChecksum(const uint8_t* data, size_t length);
inline uint32_t referenceChecksum(const Bytes& bytes) { return referenceChecksum(bytes.data(), bytes.size()); }

// Raw LZMA as the archive stores it (5 property bytes, then the stream). level 1 with a
// small dictionary keeps fixtures fast; the extractor takes the properties from the bytes.
// The stream may take room bytes (0: one and a half times the content and 1 KiB; a large
// fixture that compresses well passes less, so that both fit in the test's memory).
Bytes lzmaStoredForm(const Bytes& content, int level = 1, unsigned dictionarySize = 1u << 16, size_t room = 0);

// PACKAGE_THREADS set to threads for the object's lifetime; the value it had before (or its
// absence) comes back on destruction.
class ScopedThreads {
 public:
  explicit ScopedThreads(const std::wstring& threads);
  ~ScopedThreads();
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;

 private:
  wchar_t saved_[16] = {};
  bool hadValue_;
};

// Deterministic bytes: a seeded generator (random) or repetitive text (compressible).
Bytes randomBytes(size_t size, uint32_t seed);
Bytes compressibleBytes(size_t size);
Bytes textBytes(const std::string& text);

// One directory entry of a fixture, every field under the test's control.
struct FixtureEntry {
  std::wstring name;
  uint16_t flags = 0;
  uint32_t checksum = 0;
  uint32_t dataOffset = 0;
  uint32_t fileSize = 0;
  uint32_t storedSize = 0;
  int64_t entryLength = -1;  // -1: 20 + name + terminator
  bool terminated = true;    // false: the name's terminator is left out
};

// Builds archive images: header, data area from offset 16, directory at the end.
class FixtureBuilder {
 public:
  // Appends bytes to the data area; answers their offset.
  uint32_t addData(const Bytes& bytes);
  // A file entry with its content stored as it is, or LZMA-compressed.
  FixtureEntry& addFile(const std::wstring& name, const Bytes& content, bool compressed = false);
  FixtureEntry& addDirectory(const std::wstring& name);
  FixtureEntry& addEntry(const FixtureEntry& entry);
  // Raw bytes appended to the directory after the entries.
  void addDirectoryBytes(const Bytes& bytes) { trailing_.insert(trailing_.end(), bytes.begin(), bytes.end()); }

  std::vector<FixtureEntry>& entries() { return entries_; }
  Bytes directoryBytes() const;
  // The whole image with a correct directoryChecksum and directoryLength.
  Bytes build() const;

 private:
  Bytes data_;
  std::vector<FixtureEntry> entries_;
  Bytes trailing_;
};

// Re-writes the header's checksum and length of an image to match its last length bytes.
void sealDirectory(Bytes& image, uint32_t directoryLength);

// An archive as an independent reader sees it.
struct ReadEntry {
  uint32_t position;
  uint16_t entryLength;
  uint16_t flags;
  uint32_t checksum, dataOffset, fileSize, storedSize;
  std::wstring name;
};
struct ReadArchive {
  bool valid = false;
  std::string problem;
  uint32_t reserved = 0, directoryChecksum = 0, directoryLength = 0;
  std::vector<ReadEntry> entries;
};
ReadArchive readArchive(const Bytes& image);

// Files and folders. The package test programs keep their scratch folders in
// TEST_SCRATCH\package (testsupport::scratchFolder(kScratchSuite)).
constexpr wchar_t kScratchSuite[] = L"package";
// The whole file as bytes; empty when it cannot be read.
inline Bytes readFileBytes(const std::wstring& path) {
  const std::string content = testsupport::readFile(path);
  return Bytes(content.begin(), content.end());
}
// Writes bytes to path, replacing it; fails the test when it cannot.
inline void writeFileBytes(const std::wstring& path, const Bytes& bytes) {
  testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
}
// Every path below root, relative, with "/" separators, directories ending in "/".
std::vector<std::wstring> listTree(const std::wstring& root);
// The folders outside a destination where an escaping name would land: the root of the
// scratch drive (rooted names, and joins that canonicalize a climbing name) and the
// caller's own folders around the destination, each with its names when taken.
struct OutsideSnapshot {
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> folders;
  static OutsideSnapshot take(const std::vector<std::wstring>& extraFolders = {});
  // The folder whose names differ from the snapshot's, or empty when none does.
  std::wstring changedFolder() const;
};

// Sets the current directory for its lifetime. Rooted names ("\\x") resolve against the
// current drive, so tests of hostile names keep it on the drive they watch.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::wstring& directory);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  wchar_t previous_[MAX_PATH];
};

// Runs work with the standard output redirected to a file; answers what was written.
std::string captureOutput(const std::function<void()>& work);
// output with each full target path below destination made relative to it ("<destination>\"
// removed; the file messages name full paths) and the Windows error after a failed write
// (" (error <n>: <text>)") removed, so that runs into other folders compare.
std::string relativeToDestination(const std::string& output, const std::wstring& destination);

// Every notification, in order.
class RecordingListener : public ExtractionListener {
 public:
  struct Progress {
    uint32_t done, size;
  };
  void onFileWritten(const wchar_t* destination, const wchar_t* name) override;
  void onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) override;
  void onProgress(uint32_t done, uint32_t size) override;

  std::vector<std::wstring> destinations;  // of every file and directory notification
  std::vector<std::wstring> files;
  std::vector<std::wstring> directories;
  std::vector<Progress> progress;
};

}  // namespace packagetest
