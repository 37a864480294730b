/*
 * Turns UTF-8 key/value text into a sorted table and looks values up in it. The constructor that
 * takes a path maps the file and hands its bytes to parse, which calls readPair until the text
 * ends or a section header begins; a pair with a key becomes one heap block handed to table_.
 * getValue finds a block by its key and answers a pointer into it, so a lookup copies nothing.
 * ProductProperties fills its fields this way once, and its strings depend on its own properties
 * member.
 */
#include "foundation/properties_file.h"

#include <windows.h>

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

// Reads one pair from text[*cursor] on, up to and including its line end. key and value
// must be empty buffers of kPropertyUnits units on entry.
void readPair(const uint8_t* text, uint32_t size, uint32_t* cursor, wchar_t* key, wchar_t* value) {
  // The next byte decides each step. Blanks and '=' are skipped before a key or value, so "key
  // value" and "key = value" read alike.
  uint32_t at = *cursor;
  bool keyRead = false;
  bool ended = false;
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
      // A CR LF pair counts as one line end.
      if (byte == '\r' && at < size && text[at] == '\n') ++at;
      ended = true;
    } else if (byte == '[' && !keyRead) {
      // A section header where a key would begin: the outer loop stops here.
      ended = true;
    } else if (!keyRead) {
      // The key stops at the first blank, so "my key=x" gives the key "my" and the value "key=x".
      uint32_t start = at;
      while (at < size && !isBlank(text[at]) && !isLineEnd(text[at]) && text[at] != '#' && text[at] != '=') ++at;
      convertRun(text + start, at - start, key);
      keyRead = true;
    } else {
      // The value runs to the line end, so "a=b#c" stores "b#c". A '#' where the value would begin
      // is taken as a comment above and leaves the value empty.
      uint32_t start = at;
      while (at < size && !isLineEnd(text[at])) ++at;
      uint32_t end = at;
      while (end > start && isBlank(text[end - 1])) --end;
      convertRun(text + start, end - start, value);
    }
  }
  *cursor = at;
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

void PropertiesFile::parse(const uint8_t* text, uint32_t size) {
  if (text == nullptr) return;
  wchar_t key[kPropertyUnits];
  wchar_t value[kPropertyUnits];
  uint32_t cursor = 0;
  // readPair moves the cursor on by at least one byte unless it stands at a '[', which this test
  // catches, so the loop ends.
  while (cursor < size && text[cursor] != '[') {
    key[0] = L'\0';
    value[0] = L'\0';
    readPair(text, size, &cursor, key, value);
    // Blank lines, comment lines and keys too long for the buffer end up here; a value that is too
    // long is still stored, as empty text.
    if (key[0] == L'\0') continue;

    // One block: key, terminator, value, terminator.
    size_t keyLength = stringLength(key);
    size_t valueLength = stringLength(value);
    // "mainExe" and "app.exe" have 7 units each: the block takes 16, with the value starting at
    // unit 8.
    wchar_t* block = memoryAllocArray<wchar_t>(keyLength + valueLength + 2);
    if (block == nullptr) continue;
    for (size_t i = 0; i <= keyLength; ++i) block[i] = key[i];
    for (size_t i = 0; i <= valueLength; ++i) block[keyLength + 1 + i] = value[i];
    // The comparator stops at the first terminator and so sees just the key. The table takes the
    // block over and frees it if the key is already there.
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
