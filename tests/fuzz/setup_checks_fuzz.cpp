// What mksetup --setup checks of the vendor's files before it writes a setup.exe, as the
// native mksetup runs it (tools/mksetup/setup_checks, setup/wizard_image's header reader):
// the first input byte picks the reader, the rest is the file.
//   0  an icon image (checkIconImage) and a wizard image (imageSize, hasProportions)
//   1  install.properties: prepareProperties, then checkProductProperties on what it
//      prepared; preparing the prepared text again changes nothing
//   2  a payload archive (checkPayloads) for the install folder, with the sample properties
#include "fuzz_support.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "foundation/properties_file.h"
#include "setup/wizard_image.h"
#include "tools/mksetup/setup_checks.h"

namespace {

// The prepared properties go through a file, as mksetup reads them back.
std::string scratchFile() {
  char path[64];
  snprintf(path, sizeof(path), "/tmp/setup-checks-fuzz-%d.properties", static_cast<int>(getpid()));
  return path;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool complete = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && complete;
}

void images(const unsigned char* data, size_t size) {
  checkIconImage(data, size);
  uint32_t width = 0, height = 0;
  if (imageSize(data, static_cast<uint32_t>(size), width, height)) {
    FUZZ_CHECK(width > 0 && height > 0, "an image of %u x %u", width, height);
    hasProportions(width, height, kPanelImageWidth, kPanelImageHeight);
    hasProportions(width, height, kHeaderImageWidth, kHeaderImageHeight);
  }
}

void properties(const unsigned char* data, size_t size) {
  const std::vector<unsigned char> original(data, data + size);
  std::vector<unsigned char> prepared;
  if (!prepareProperties(original, L"install.properties", prepared).empty()) return;
  std::vector<unsigned char> again;
  FUZZ_CHECK(prepareProperties(prepared, L"install.properties", again).empty(), "the prepared properties are refused");
  FUZZ_CHECK(again == prepared, "preparing the prepared properties changes them");
  const std::string path = scratchFile();
  if (!writeFile(path, prepared)) return;
  ProductProperties product(wide(path).c_str());
  FUZZ_CHECK(product.uninstallExe != nullptr, "the prepared properties name no uninstaller");
  checkProductProperties(product, L"install.properties");
  unlink(path.c_str());
}

void payloads(const unsigned char* data, size_t size) {
  static const char kSample[] =
      "productName = Notes\nproductGUID = {6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}\nmainExe = notes.exe\n"
      "uninstallExe = uninstall.exe\n";
  const std::string path = scratchFile();
  if (!writeFile(path, std::vector<unsigned char>(kSample, kSample + sizeof(kSample) - 1))) return;
  ProductProperties product(wide(path).c_str());
  const std::vector<unsigned char> archive(data, data + size);
  std::vector<PayloadToCheck> checked = {{3, L"payload", &archive}};
  std::vector<std::wstring> warnings;
  checkPayloads(checked, product, warnings);
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  switch (data[0] % 3) {
    case 0: images(data + 1, size - 1); break;
    case 1: properties(data + 1, size - 1); break;
    default: payloads(data + 1, size - 1); break;
  }
  return 0;
}
