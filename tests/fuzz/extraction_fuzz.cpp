// The extraction of one package archive, as the installer unpacks a damaged or planted one:
// the input is the archive image, unpacked by PackageArchive::extract (the LZMA decoder and
// the checksum included) into a destination of the in-memory file system, on one thread or
// on worker threads (when the first byte's low four bits are 1: the rest is the archive; a
// run with threads costs a hundred times as much). Nothing may be
// created or changed outside the destination; a successful extraction leaves every file
// entry's content there with the entry's size and checksum; progress never passes the
// archive's size.
#include "fuzz_support.h"

#include "package/archive_checksum.h"
#include "package/archive_format.h"
#include "package/package_archive.h"
#include "win32/win32_memory.h"

using fakewin::Text;

namespace {

const Text kDestination = u"C:\\Program Files\\Vendor\\Notes";

class Listener : public ExtractionListener {
 public:
  explicit Listener(uint32_t size) : size_(size) {}
  void onFileWritten(const wchar_t* destination, const wchar_t* name) override {
    FUZZ_CHECK(destination != nullptr && name != nullptr && unitCount(name) < kPathUnits, "a file reported past its name");
  }
  void onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) override {
    FUZZ_CHECK(destination != nullptr && relativePath != nullptr && unitCount(relativePath) < kPathUnits, "a folder reported past its name");
  }
  void onProgress(uint32_t done, uint32_t archiveSize) override {
    FUZZ_CHECK(archiveSize == size_ && done <= archiveSize && done >= done_, "progress %u of %u after %u", done, archiveSize, done_);
    done_ = done;
  }
  bool keepsExisting(const wchar_t*, const wchar_t* name, uint32_t, uint32_t) override { return name[0] == L'k' && name[1] == L'/'; }

 private:
  uint32_t size_;
  uint32_t done_ = 0;
};

bool inDestination(const Text& path) {
  const Text p = fakewin::pathKey(path), d = fakewin::pathKey(kDestination);
  return p == d || (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == u'\\');
}

// The folders above the destination, which the extraction makes when they are missing.
bool atOrAboveDestination(const Text& path) {
  const Text p = fakewin::pathKey(path), d = fakewin::pathKey(kDestination);
  return d.compare(0, p.size(), p) == 0 && (d.size() == p.size() || d[p.size()] == u'\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  fakewin::reset();
  fakewin::addFolder(u"C:\\Program Files\\Vendor");
  fakewin::setEnvironment(u"PACKAGE_THREADS", (data[0] & 0x0F) == 1 ? u"4" : u"1");
  std::vector<uint8_t> image(data + 1, data + size);
  const uint32_t length = static_cast<uint32_t>(image.size());

  PackageArchiveHandle archive = PackageArchive::create();
  FUZZ_CHECK(archive.get() != nullptr, "no archive object");
  std::vector<wchar_t> destination(kDestination.begin(), kDestination.end());
  destination.push_back(0);
  archive.get()->setDestination(destination.data());
  Listener listener(length);
  const int result = archive.get()->extract(image.empty() ? nullptr : image.data(), length, &listener);
  FUZZ_CHECK(result == kExtractOk || result == kExtractWriteFailed || result == kExtractSizeMismatch ||
                 result == kExtractChecksumMismatch || result == kExtractNotArchive || result == kExtractCorruptDirectory ||
                 result == kExtractMalformedDirectory || result == kExtractUnsafeName || result == kExtractNoMemory,
             "result %d", result);
  for (const fakewin::Change& change : fakewin::changes()) {
    FUZZ_CHECK(inDestination(change.path) || atOrAboveDestination(change.path),
               "%s outside the destination: %s", change.kind.c_str(), fakewin::narrow(change.path).c_str());
  }
  if (result != kExtractOk) return 0;
  // Every file entry is there with its size and checksum.
  uint32_t position = 0;
  FUZZ_CHECK(locateArchiveDirectory(image.data(), length, position) == kDirectoryFound, "extracted a non-archive");
  while (position < length) {
    DirectoryEntry entry;
    FUZZ_CHECK(readDirectoryEntry(image.data(), length, position, entry) == kEntryValid, "extracted a bad entry");
    position += entry.entryLength;
    if (entry.isDirectory() || (entry.name[0] == L'k' && entry.name[1] == L'/')) continue;
    Text target = kDestination;
    if (entry.name[0] != 0) target += u'\\' + fakewin::text(entry.name);
    std::vector<uint8_t> content;
    FUZZ_CHECK(fakewin::fileContent(target, content), "a file entry left no file: %s", fakewin::narrow(target).c_str());
    // A later entry of the same name may have replaced it; only the last one is checked.
    bool later = false;
    for (uint32_t next = position; next < length;) {
      DirectoryEntry other;
      if (readDirectoryEntry(image.data(), length, next, other) != kEntryValid) break;
      if (fakewin::pathKey(fakewin::text(other.name)) == fakewin::pathKey(fakewin::text(entry.name))) later = true;
      next += other.entryLength;
    }
    if (later) continue;
    FUZZ_CHECK(content.size() == entry.fileSize && archiveChecksum(content.data(), static_cast<uint32_t>(content.size())) == entry.checksum,
               "a file unpacked with another size or checksum: %s", fakewin::narrow(target).c_str());
  }
  return 0;
}
