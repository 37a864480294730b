// Damaged and hostile archives from a seeded generator: every case returns with a known
// result, the listener sees only sane notifications, and nothing is ever created outside
// the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "package/package_archive.h"
#include "package_test_support.h"

using namespace packagetest;
using namespace testsupport;

namespace {

// Checks each notification as it arrives.
class CheckingListener : public ExtractionListener {
 public:
  CheckingListener(const std::wstring& destination, uint32_t size) : destination_(destination), size_(size) {}
  void onFileWritten(const wchar_t* destination, const wchar_t* name) override {
    if (destination_ != destination || !isSafeEntryName(name, false)) ++violations;
  }
  void onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) override {
    if (destination_ != destination || (relativePath[0] != L'\0' && !isSafeEntryName(relativePath, true))) ++violations;
  }
  void onProgress(uint32_t done, uint32_t size) override {
    if (size != size_ || done > size || done < lastDone_) ++violations;
    lastDone_ = done;
  }
  int violations = 0;

 private:
  std::wstring destination_;
  uint32_t size_;
  uint32_t lastDone_ = 0;
};

class Generator {
 public:
  explicit Generator(uint32_t seed, const std::wstring& sentinel) : random_(seed), sentinel_(sentinel) {
    // Sound material: small stored and compressed files, directories, an empty file.
    for (int i = 0; i < 4; ++i) contents_.push_back(compressibleBytes(50 + 400 * i));
    contents_.push_back(randomBytes(300, 11));
    for (const Bytes& content : contents_) compressedForms_.push_back(lzmaStoredForm(content));
  }

  uint32_t below(uint32_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_); }
  bool chance(uint32_t percent) { return below(100) < percent; }

  std::wstring hostileName() {
    std::wstring rooted = sentinel_.substr(2) + L"\\pwned";  // the sentinel without its drive
    const std::wstring names[] = {L"../escape", L"..\\escape", L"../../sentinel/pwned", L"a/../../escape",
                                  sentinel_ + L"\\pwned", rooted, L"/" + rooted, L"\\\\server\\share\\pwned",
                                  L"C:escape", L"f:stream", L"..", L".", L"...", L"NUL", L"con.txt", L"COM1",
                                  L"a/./../../escape", L"", L"sub\\..\\..\\escape", L". ./escape",
                                  // legal, but a canonicalizing join climbs with them
                                  L"..escape", L"...escape", L"sub\\..escape\\x", L"..\\..escape"};
    return names[below(sizeof(names) / sizeof(names[0]))];
  }

  FixtureBuilder soundArchive() {
    FixtureBuilder builder;
    builder.addDirectory(L"");
    uint32_t count = 1 + below(6);
    for (uint32_t i = 0; i < count; ++i) {
      std::wstring name = (chance(30) ? L"sub/" : L"") + std::wstring(L"f") + std::to_wstring(i);
      if (name.compare(0, 4, L"sub/") == 0 && chance(70)) builder.addDirectory(L"sub");
      if (chance(10)) {
        builder.addFile(name, Bytes());
        continue;
      }
      uint32_t which = below(static_cast<uint32_t>(contents_.size()));
      if (chance(50)) {
        FixtureEntry entry;
        entry.name = name;
        entry.flags = 2;
        entry.fileSize = static_cast<uint32_t>(contents_[which].size());
        entry.checksum = referenceChecksum(contents_[which]);
        entry.storedSize = static_cast<uint32_t>(compressedForms_[which].size());
        entry.dataOffset = builder.addData(compressedForms_[which]);
        builder.addEntry(entry);
      } else {
        builder.addFile(name, contents_[which]);
      }
    }
    return builder;
  }

  uint32_t hugeValue(uint32_t size) {
    const uint32_t values[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, size, size + 1, size - 1, 0xFFFFFFF0u,
                               static_cast<uint32_t>(random_())};
    return values[below(sizeof(values) / sizeof(values[0]))];
  }

  // Damage at the level of the entries; the image is built with a correct checksum.
  void damageEntries(FixtureBuilder& builder, uint32_t approximateSize) {
    auto& entries = builder.entries();
    uint32_t damages = 1 + below(3);
    for (uint32_t d = 0; d < damages; ++d) {
      FixtureEntry& entry = entries[below(static_cast<uint32_t>(entries.size()))];
      switch (below(9)) {
        case 0: entry.entryLength = 0; break;
        case 1: entry.entryLength = 0xFFFF; break;
        case 2: entry.entryLength = below(40); break;
        case 3: entry.dataOffset = hugeValue(approximateSize); break;
        case 4: entry.storedSize = hugeValue(approximateSize); break;
        case 5: entry.fileSize = hugeValue(approximateSize); break;
        case 6: entry.terminated = false; break;
        case 7: entry.name = hostileName(); break;
        default: entry.flags = static_cast<uint16_t>(random_()); break;
      }
    }
    if (chance(10)) builder.addDirectoryBytes(randomBytes(below(30), random_()));
    if (chance(5)) {
      FixtureEntry longName;
      longName.name = std::wstring(260 + below(50), L'n');
      builder.addEntry(longName);
    }
  }

  // Damage at the level of the bytes: truncation anywhere, flipped bytes in the header or
  // the directory, with the directory sealed again or not.
  void damageBytes(Bytes& image, uint32_t directoryLength) {
    switch (below(4)) {
      case 0: {  // truncation, possibly with a directory length that fits what is left
        image.resize(below(static_cast<uint32_t>(image.size())));
        if (image.size() >= 16 && chance(50)) sealDirectory(image, below(static_cast<uint32_t>(image.size()) - 16 + 1));
        break;
      }
      case 1: {  // header bytes
        uint32_t flips = 1 + below(3);
        for (uint32_t i = 0; i < flips; ++i) image[below(16)] ^= static_cast<uint8_t>(1 + below(255));
        break;
      }
      case 2: {  // directory bytes, sealed again so the entries themselves are read
        uint32_t flips = 1 + below(4);
        uint32_t start = static_cast<uint32_t>(image.size()) - directoryLength;
        for (uint32_t i = 0; i < flips && directoryLength > 0; ++i) {
          image[start + below(directoryLength)] ^= static_cast<uint8_t>(1 + below(255));
        }
        if (chance(80)) sealDirectory(image, directoryLength);
        break;
      }
      default: {  // data bytes
        uint32_t data = static_cast<uint32_t>(image.size()) - directoryLength - 16;
        if (data > 0) image[16 + below(data)] ^= 0xFF;
        break;
      }
    }
  }

  Bytes nextCase() {
    FixtureBuilder builder = soundArchive();
    uint32_t kind = below(3);
    if (kind != 1) damageEntries(builder, 2000);
    Bytes image = builder.build();
    if (kind != 0) damageBytes(image, static_cast<uint32_t>(builder.directoryBytes().size()));
    return image;
  }

 private:
  std::mt19937 random_;
  std::wstring sentinel_;
  std::vector<Bytes> contents_;
  std::vector<Bytes> compressedForms_;
};

}  // namespace

TEST(Robustness, DamagedArchivesNeverEscapeTheDestination) {
  std::wstring root = freshFolder(kScratchSuite, L"package_fuzz");
  std::wstring area = root + L"\\area";
  std::wstring sentinel = root + L"\\sentinel";
  std::wstring destination = area + L"\\dest";
  std::filesystem::create_directories(sentinel);
  std::filesystem::create_directories(destination);
  std::wstring forward = destination;
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  const std::set<int> known = {kExtractOk,          kExtractWriteFailed,        kExtractSizeMismatch,
                               kExtractChecksumMismatch, kExtractNotArchive, kExtractCorruptDirectory,
                               kExtractMalformedDirectory, kExtractUnsafeName, kExtractNoMemory};
  // Escapes would land in the area, the sentinel, the fuzz root or the drive's root;
  // names relative to the drive resolve against the current directory, the sentinel.
  OutsideSnapshot outside = OutsideSnapshot::take({root, area, sentinel});
  ScopedCurrentDirectory inSentinel(sentinel);

  Generator generator(20240611, sentinel);
  std::map<int, int> results;
  int violations = 0;
  const int kCases = 2000;
  captureOutput([&] {
    for (int i = 0; i < kCases; ++i) {
      Bytes image = generator.nextCase();
      PackageArchiveHandle archive = PackageArchive::create();
      ASSERT_TRUE(archive.valid());
      archive->setDestination(destination.c_str());
      CheckingListener listener(forward, static_cast<uint32_t>(image.size()));
      int result = archive->extract(image.data(), static_cast<uint32_t>(image.size()), &listener);
      ++results[result];
      violations += listener.violations;
      ASSERT_TRUE(known.count(result)) << "case " << i << " result " << result;

      // Only the destination may have changed. It is emptied now and then; until then
      // earlier cases' files stand in it, as existing targets do.
      ASSERT_EQ(outside.changedFolder(), L"") << "case " << i;
      if (i % 100 == 99) {
        std::error_code ignored;
        std::filesystem::remove_all(destination, ignored);
        std::filesystem::create_directories(destination, ignored);
      }
    }
  });
  EXPECT_EQ(violations, 0);
  // The generator reaches the interesting outcomes, not only the early rejections.
  for (int code : {kExtractOk, kExtractNotArchive, kExtractCorruptDirectory, kExtractMalformedDirectory,
                   kExtractUnsafeName, kExtractWriteFailed, kExtractChecksumMismatch}) {
    EXPECT_GT(results[code], 10) << "code " << code;
  }
}
