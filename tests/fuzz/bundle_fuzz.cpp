// The setup bundle as a damaged or planted setup.exe carries it: the input is the packed
// archive of its SETUPBUNDLE resource (lzma86: the x86 filter flag, LZMA properties, size,
// stream). setup.exe's reading runs on it as at start: openPackedArchive (the decoder, the
// filter), the properties read from it in memory, the content's size, and the unpacking of
// the flat archive into a clean room of the in-memory file system. Nothing may be written
// outside the clean room, no name with a separator is written, and what is written is what
// readArchiveFile decodes for that name.
#include "fuzz_support.h"

#include "foundation/bounded_string.h"
#include "foundation/properties_file.h"
#include "setup/setup_bundle.h"
#include "win32/win32_memory.h"

using fakewin::Text;

namespace {

const Text kCleanRoom = u"C:\\windows\\SystemTemp\\setup-0123456789abcdef";

class Files : public BundleFileListener {
 public:
  void onBundleFile(const wchar_t* name, uint32_t size) override {
    FUZZ_CHECK(unitCount(name) < kPathUnits, "a name past its buffer");
    for (const wchar_t* c = name; *c != 0; ++c) FUZZ_CHECK(*c != L'\\' && *c != L'/' && *c != L':', "a name with a separator");
    names.push_back(fakewin::text(name));
    sizes.push_back(size);
  }
  std::vector<Text> names;
  std::vector<uint32_t> sizes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fakewin::reset();
  fakewin::addFolder(kCleanRoom);
  fakewin::addResource(fakewin::text(SETUP_BUNDLE_TYPE), 0, kSetupBundleId, data, size);
  HeapBlock<uint8_t> image;
  ArchiveView archive;
  const uint32_t opened = openPackedArchive(GetModuleHandleW(nullptr), kSetupBundleId, image, archive);
  if (opened != kBundleOk) {
    FUZZ_CHECK(image.get() == nullptr && archive.data == nullptr && archive.size == 0, "a failed open left an image");
    return 0;
  }
  FUZZ_CHECK(archive.data == image.get() && archive.size > 0, "the view is not the image");

  HeapBlock<uint8_t> properties;
  uint32_t propertiesSize = 0;
  if (readArchiveFile(archive, SETUP_BUNDLE_PROPERTIES, properties, propertiesSize) == kBundleOk) {
    PropertiesFile table;
    table.parse(properties.get(), propertiesSize);
    table.getValue(L"productGUID", nullptr);
  }
  uint64_t total = 0;
  archiveContentSize(archive, total);

  std::vector<wchar_t> room(kCleanRoom.begin(), kCleanRoom.end());
  room.push_back(0);
  Files files;
  const uint32_t unpacked = unpackFlatArchive(archive, room.data(), files);
  for (const fakewin::Change& change : fakewin::changes()) {
    const Text p = fakewin::pathKey(change.path), r = fakewin::pathKey(kCleanRoom) + u'\\';
    FUZZ_CHECK(p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p.find(u'\\', r.size()) == Text::npos,
               "%s outside the clean room: %s", change.kind.c_str(), fakewin::narrow(change.path).c_str());
  }
  if (unpacked != kBundleOk) return 0;
  for (size_t i = 0; i < files.names.size(); ++i) {
    std::vector<wchar_t> name(files.names[i].begin(), files.names[i].end());
    name.push_back(0);
    HeapBlock<uint8_t> content;
    uint32_t contentSize = 0;
    if (readArchiveFile(archive, name.data(), content, contentSize) != kBundleOk) continue;  // a later entry of that name
    std::vector<uint8_t> written;
    FUZZ_CHECK(fakewin::fileContent(kCleanRoom + u"\\" + files.names[i], written), "a reported file is not there");
    // Two entries of one name: the last one written stays, readArchiveFile finds the first.
    bool twice = false;
    for (size_t j = 0; j < files.names.size(); ++j) twice = twice || (j != i && fakewin::pathKey(files.names[j]) == fakewin::pathKey(files.names[i]));
    if (twice) continue;
    FUZZ_CHECK(written.size() == contentSize && (contentSize == 0 || memcmp(written.data(), content.get(), contentSize) == 0),
               "a file written with other bytes than it decodes to");
  }
  return 0;
}
