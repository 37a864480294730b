// install.properties as a damaged or hostile file beside the installer: the input is the
// file's bytes, read by ProductProperties from the in-memory file system (as the installer
// reads its clean room's copy) and by nextPropertySpan (as mksetup checks it). Spans lie
// inside the text and move on; the table keeps every key of the first pair that has it, with
// that pair's value (for plain ASCII keys and values, whose decoding is certain); values are
// at most the reader's 511 units.
#include "fuzz_support.h"

#include <string.h>

#include <string>

#include "foundation/properties_file.h"
#include "win32/win32_memory.h"

namespace {

bool plainAscii(const uint8_t* begin, const uint8_t* end, size_t most) {
  if (static_cast<size_t>(end - begin) > most) return false;
  for (const uint8_t* c = begin; c < end; ++c) if (*c < 0x20 || *c > 0x7E) return false;
  return true;
}

std::vector<wchar_t> wide(const uint8_t* begin, const uint8_t* end) {
  std::vector<wchar_t> text(begin, end);
  text.push_back(0);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fakewin::reset();
  fakewin::addFile(u"C:\\windows\\SystemTemp\\setup-0123456789abcdef\\install.properties", data, size);
  ProductProperties product(L"C:\\windows\\SystemTemp\\setup-0123456789abcdef\\install.properties");
  FUZZ_CHECK(product.properties.isLoaded() == (size > 0), "loaded %d for %zu bytes", product.properties.isLoaded(), size);
  for (const wchar_t* value : {product.companyName, product.productName, product.productGUID, product.mainExe,
                               product.uninstallExe, product.displayVersion, product.postInstallExe}) {
    if (value != nullptr) FUZZ_CHECK(unitCount(value) <= 511, "a value of %zu units", unitCount(value));
  }

  uint32_t cursor = 0, line = 1, lastLine = 0;
  PropertySpan span;
  std::vector<std::string> seen;
  while (nextPropertySpan(data, static_cast<uint32_t>(size), &cursor, &line, span)) {
    FUZZ_CHECK(span.keyStart < span.keyEnd && span.keyEnd <= size && span.valueStart <= span.valueEnd && span.valueEnd <= size,
               "a span outside the text");
    FUZZ_CHECK(span.keyEnd <= cursor && span.valueEnd <= cursor && cursor <= size, "the cursor behind its span");
    FUZZ_CHECK(span.line > lastLine && line > span.line, "lines do not move on");
    lastLine = span.line;
    const uint8_t* key = data + span.keyStart;
    const uint8_t* keyEnd = data + span.keyEnd;
    // A key is its text up to a NUL byte, as the table keeps it.
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(key, 0, keyEnd - key));
    const std::string name(key, nul != nullptr ? nul : keyEnd);
    bool first = true;
    for (const std::string& earlier : seen) first = first && earlier != name;
    seen.push_back(name);
    if (!first || !plainAscii(key, keyEnd, 511)) continue;
    const std::vector<wchar_t> wideKey = wide(key, keyEnd);
    const wchar_t* stored = product.properties.getValue(wideKey.data(), nullptr);
    FUZZ_CHECK(stored != nullptr, "the key %s is lost", name.c_str());
    if (plainAscii(data + span.valueStart, data + span.valueEnd, 511)) {
      const std::vector<wchar_t> value = wide(data + span.valueStart, data + span.valueEnd);
      FUZZ_CHECK(sameText(stored, value.data()), "the value of %s is not its first pair's", name.c_str());
    }
  }
  return 0;
}
