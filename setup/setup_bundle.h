// The bundle: what setup.exe carries besides the product's "IPRT" archives, namely
// installer.exe, the uninstaller, install.properties and the vendor's wizard files, as one
// package archive (checksummed) under a resource type of its own, so that the installer,
// which unpacks every "IPRT" resource, never sees it. mksetup --setup writes it; setup.exe
// decodes it at start, reads the properties from it in memory and unpacks it whole into the
// clean room.
//
// Each archive of this resource type is held packed: the package archive with its files
// stored, compressed as one LZMA stream (installer and uninstaller share much code, which
// one stream finds), in the LZMA SDK's "lzma86" form:
//   offset  width  field
//   0       1      filter: 0 none, 1 the x86 branch filter was applied before compressing
//                  (call and jump targets made absolute, so that repeated calls look alike)
//   1       5      LZMA properties
//   6       8      size of the package archive, little-endian
//   14      var    the raw LZMA stream
#pragma once
#include <stdint.h>
#include "platform/platform.h"

#include "foundation/memory.h"

// Resource type and identifier of the bundle.
#define SETUP_BUNDLE_TYPE L"SETUPBUNDLE"
constexpr WORD kSetupBundleId = 1;
// Names of the bundle's entries; the uninstaller's is the uninstallExe of the properties.
#define SETUP_BUNDLE_INSTALLER L"installer.exe"
#define SETUP_BUNDLE_PROPERTIES L"install.properties"
#define SETUP_BUNDLE_DEFAULT_UNINSTALLER L"uninstall.exe"
// The vendor's optional wizard files (mksetup --license, --wizard-image, --header-image):
// the license agreement as UTF-8 text or as RTF, and the two images as the vendor gave them
// (BMP or PNG; the wizard decodes them).
#define SETUP_BUNDLE_LICENSE_TEXT L"license.txt"
#define SETUP_BUNDLE_LICENSE_RTF L"license.rtf"
// A language's own license (mksetup --license <tag>=<file>): "license-" + the /LANG= tag +
// ".txt" or ".rtf".
#define SETUP_BUNDLE_LICENSE_PREFIX L"license-"
#define SETUP_BUNDLE_WIZARD_IMAGE L"wizard-image"
#define SETUP_BUNDLE_HEADER_IMAGE L"header-image"
// The texts archive: the same resource type, its own identifier, so that the install's
// clean room never gets it. Its one entry is the text pack of the carried languages other
// than English (language/string_table.h), which setup.exe decodes at start.
constexpr WORD kSetupTextsId = 2;
#define SETUP_TEXTS_ENTRY L"texts"

// An archive image inside a loaded module; borrowed from the module, never freed.
struct ArchiveView {
  const uint8_t* data;
  uint32_t size;
};

#ifdef _WIN32
// The resource type/id of module as a view; false when it is absent or empty.
bool findResourceArchive(HMODULE module, const wchar_t* type, WORD id, ArchiveView& view);
#endif

// Results of openPackedArchive, readArchiveFile and archiveContentSize.
using BundleResult = uint32_t;
constexpr BundleResult kBundleOk = 0;
constexpr BundleResult kBundleNotArchive = 1;  // no "ZEPK" header, or the directory's length or checksum is wrong
constexpr BundleResult kBundleMalformed = 2;   // an entry that readDirectoryEntry refuses
constexpr BundleResult kBundleNoEntry = 3;     // readArchiveFile: no file entry of that name
constexpr BundleResult kBundleDamaged = 4;     // readArchiveFile: the content does not decode to its size and checksum
constexpr BundleResult kBundleNoMemory = 5;
constexpr BundleResult kBundleWriteFailed = 6;  // unpackFlatArchive: a file cannot be created or written
constexpr BundleResult kBundleAbsent = 7;       // openPackedArchive: no such resource

// Decodes a packed archive (above) of size bytes into image (a new heap block) and views it
// as archive. Returns kBundleOk, kBundleDamaged (a header or stream that does not decode to
// its stated size, below 2 GiB) or kBundleNoMemory; image and archive are empty on failure.
// The package archive itself is checked as each file is read.
BundleResult unpackArchiveImage(const uint8_t* packed, uint32_t size, HeapBlock<uint8_t>& image, ArchiveView& archive);
#ifdef _WIN32
// The same for the resource SETUP_BUNDLE_TYPE / id of module; kBundleAbsent when it is absent.
BundleResult openPackedArchive(HMODULE module, WORD id, HeapBlock<uint8_t>& image, ArchiveView& archive);
#endif

// Decodes the file entry called name (compared exactly) into a new heap block of its
// fileSize bytes (null for an empty file) and verifies its checksum. Out: content owns the
// block, size its length. Returns one of the codes above; content is empty on failure.
uint32_t readArchiveFile(const ArchiveView& archive, const wchar_t* name, HeapBlock<uint8_t>& content, uint32_t& size);

// Writes every file entry of the bundle into folder, decoded and verified as by
// readArchiveFile; the bundle is flat, so a name with a separator, ":" or a component the
// platform reserves is refused (kBundleMalformed). written(name, size) is told of each file.
// Returns kBundleOk or the first failure (files written before it stay, for the caller to
// remove with the folder).
class BundleFileListener {
 public:
  virtual void onBundleFile(const wchar_t* name, uint32_t size) = 0;
  virtual ~BundleFileListener() {}
};
uint32_t unpackFlatArchive(const ArchiveView& archive, const wchar_t* folder, BundleFileListener& written);

// Sums the fileSize of every file entry: the bytes the archive unpacks to. Returns
// kBundleOk, kBundleNotArchive or kBundleMalformed (total then holds what was summed).
BundleResult archiveContentSize(const ArchiveView& archive, uint64_t& total);
