#include "foundation/properties_file.h"

#include "platform/platform.h"

#include "foundation/bounded_string.h"
#include "foundation/mapped_file.h"
#include "foundation/memory.h"

// Key and value buffers: 512 units, of which at most 511 hold converted text.
static constexpr uint32_t kPropertyUnits = 512;

int32_t parseInteger(const wchar_t* text) {
  if (text == nullptr) return 0;
  while (*text == L' ' || *text == L'\t') ++text;
  bool negative = false;
  if (*text == L'-') {
    negative = true;
    ++text;
  }
  // Unsigned accumulation: a longer number wraps modulo 2^32 without undefined behaviour.
  uint32_t value = 0;
  while (*text >= L'0' && *text <= L'9') {
    value = value * 10u + static_cast<uint32_t>(*text - L'0');
    ++text;
  }
  // For "-12" this gives 4294967284, which the cast below turns into -12.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

namespace {

bool isBlank(uint8_t byte) { return byte == ' ' || byte == '\t'; }
bool isLineEnd(uint8_t byte) { return byte == '\r' || byte == '\n'; }

// Converts a UTF-8 run into buffer (kPropertyUnits units). A run that needs more than
// kPropertyUnits - 1 units leaves the buffer empty; invalid UTF-8 is converted leniently
// because no flags are passed.
void convertRun(const uint8_t* run, uint32_t length, wchar_t* buffer) {
  int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(run), static_cast<int>(length),
                                  buffer, static_cast<int>(kPropertyUnits - 1));
  // The call answers 0 for an empty run and for one that does not fit; ending the text at unit 0
  // then hides anything partly written.
  if (units <= 0) units = 0;
  buffer[units] = L'\0';
}

// Reads one line from text[*cursor] on, up to and including its line end, or up to a "["
// where a key would begin. Answers whether it held a key; span gets its offsets.
bool readPair(const uint8_t* text, uint32_t size, uint32_t* cursor, PropertySpan& span) {
  uint32_t at = *cursor;
  bool keyRead = false;
  bool ended = false;
  span.valueStart = span.valueEnd = 0;
  while (at < size && !ended) {
    uint8_t byte = text[at];
    if (isBlank(byte)) {
      while (at < size && isBlank(text[at])) ++at;
    } else if (byte == '=') {
      ++at;
    } else if (byte == '#') {
      while (at < size && !isLineEnd(text[at])) ++at;
    } else if (isLineEnd(byte)) {
      ++at;
      if (byte == '\r' && at < size && text[at] == '\n') ++at;
      ended = true;
    } else if (byte == '[' && !keyRead) {
      // A section header where a key would begin: the caller stops here.
      ended = true;
    } else if (!keyRead) {
      span.keyStart = at;
      while (at < size && !isBlank(text[at]) && !isLineEnd(text[at]) && text[at] != '#' && text[at] != '=') ++at;
      span.keyEnd = at;
      keyRead = true;
    } else {
      uint32_t start = at;
      while (at < size && !isLineEnd(text[at])) ++at;
      uint32_t end = at;
      while (end > start && isBlank(text[end - 1])) --end;
      span.valueStart = start;
      span.valueEnd = end;
    }
  }
  *cursor = at;
  return keyRead;
}

}  // namespace

PropertiesFile::PropertiesFile() : table_(50, true, compareText), loaded_(false) {}

PropertiesFile::PropertiesFile(const wchar_t* path) : table_(50, true, compareText), loaded_(false) {
  MappedFile file;
  if (file.open(path) != MappedFile::kOk) return;
  parse(file.data(), file.size());
  // Set once the file could be mapped, even if parse found no pair in it.
  loaded_ = true;
}

bool nextPropertySpan(const uint8_t* text, uint32_t size, uint32_t* cursor, uint32_t* line, PropertySpan& span) {
  if (text == nullptr) return false;
  while (*cursor < size && text[*cursor] != '[') {
    span.line = *line;
    const bool found = readPair(text, size, cursor, span);
    // Each call reads one line, except one stopped by a "[" (the loop then ends).
    ++*line;
    if (found) return true;
  }
  return false;
}

void PropertiesFile::parse(const uint8_t* text, uint32_t size) {
  if (text == nullptr) return;
  wchar_t key[kPropertyUnits];
  wchar_t value[kPropertyUnits];
  uint32_t cursor = 0;
  uint32_t line = 1;
  PropertySpan span;
  while (nextPropertySpan(text, size, &cursor, &line, span)) {
    convertRun(text + span.keyStart, span.keyEnd - span.keyStart, key);
    value[0] = L'\0';
    if (span.valueEnd > span.valueStart) convertRun(text + span.valueStart, span.valueEnd - span.valueStart, value);
    if (key[0] == L'\0') continue;

    // One block: key, terminator, value, terminator.
    size_t keyLength = stringLength(key);
    size_t valueLength = stringLength(value);
    wchar_t* block = memoryAllocArray<wchar_t>(keyLength + valueLength + 2);
    if (block == nullptr) continue;
    for (size_t i = 0; i <= keyLength; ++i) block[i] = key[i];
    for (size_t i = 0; i <= valueLength; ++i) block[keyLength + 1 + i] = value[i];
    table_.addUnique(block);
  }
}

const wchar_t* PropertiesFile::getValue(const wchar_t* key, const wchar_t* defaultValue) const {
  if (key == nullptr) return defaultValue;
  uint32_t index = table_.find(key);
  if (index >= table_.count()) return defaultValue;
  const wchar_t* item = table_.at(index);
  return item + stringLength(item) + 1;
}

ProductProperties::ProductProperties(const wchar_t* path)
    : companyName(nullptr),
      companyDisplayName(nullptr),
      productName(nullptr),
      productDisplayName(nullptr),
      productGUID(nullptr),
      mainExe(nullptr),
      uninstallExe(nullptr),
      displayVersion(nullptr),
      postInstallExe(nullptr),
      versionMajor(0),
      versionMinor(0),
      properties(path) {
  // Read in the body because properties is declared last and so is constructed after the other
  // fields.
  companyName = properties.getValue(L"companyName", nullptr);
  companyDisplayName = properties.getValue(L"companyDisplayName", nullptr);
  productName = properties.getValue(L"productName", nullptr);
  productDisplayName = properties.getValue(L"productDisplayName", nullptr);
  productGUID = properties.getValue(L"productGUID", nullptr);
  mainExe = properties.getValue(L"mainExe", nullptr);
  uninstallExe = properties.getValue(L"uninstallExe", nullptr);
  displayVersion = properties.getValue(L"displayVersion", nullptr);
  postInstallExe = properties.getValue(L"postInstallExe", nullptr);
  const wchar_t* major = properties.getValue(L"versionMajor", nullptr);
  if (major != nullptr) versionMajor = parseInteger(major);
  const wchar_t* minor = properties.getValue(L"versionMinor", nullptr);
  if (minor != nullptr) versionMinor = parseInteger(minor);
}
