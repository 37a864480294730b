// PropertiesFile reads a UTF-8 key/value text ("install.properties") into a table at
// construction; ProductProperties takes the product description out of it.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/sorted_string_list.h"

// Decimal integer: leading blanks/tabs, optional "-", digits up to the first other
// character, wrapping modulo 2^32. Null or no digits give 0; "+" is not recognised.
int32_t parseInteger(const wchar_t* text);

// Where one key = value pair lies in a properties text, as the reader finds it: byte offsets
// (end exclusive) of the key and of the value (without its trailing blanks; empty when the
// line has none), and the line it is on (1 for the first).
struct PropertySpan {
  uint32_t keyStart, keyEnd;
  uint32_t valueStart, valueEnd;
  uint32_t line;
};

// Finds the next pair from *cursor on (0 and *line 1 at the start of a text), moving both
// past the lines read. Blanks (space, tab) are skipped, so are "=" signs before the value;
// "#" where a key or value would begin comments out the rest of the line; the key ends at a
// blank, "=", "#" or the line end; the value runs to the line end (LF, CR or CRLF); a "["
// where a key would begin ends the text. Answers false when no pair is left.
bool nextPropertySpan(const uint8_t* text, uint32_t size, uint32_t* cursor, uint32_t* line, PropertySpan& span);

class PropertiesFile {
 public:
  // Maps and parses path; the mapping is released before returning. Each pair is one heap
  // block: key, terminator, value, terminator. The first occurrence of a key wins.
  explicit PropertiesFile(const wchar_t* path);
  // An empty table, not loaded; parse fills it.
  PropertiesFile();
  ~PropertiesFile() = default;
  PropertiesFile(const PropertiesFile&) = delete;
  PropertiesFile& operator=(const PropertiesFile&) = delete;

  // False when the file was missing, unreadable or empty.
  bool isLoaded() const { return loaded_; }
  // The value stored for key (valid while this object lives), or defaultValue when the key
  // is absent or null.
  const wchar_t* getValue(const wchar_t* key, const wchar_t* defaultValue) const;
  uint32_t count() const { return table_.count(); }

  // Parses the bytes of a properties text into the table (exposed for tests).
  void parse(const uint8_t* text, uint32_t size);

 private:
  SortedStringList table_;
  bool loaded_;
};

// The product description. String fields point into the owned table and are null when the
// key is absent; they live as long as this object.
class ProductProperties {
 public:
  explicit ProductProperties(const wchar_t* path);
  ProductProperties(const ProductProperties&) = delete;
  ProductProperties& operator=(const ProductProperties&) = delete;

  const wchar_t* companyName;
  const wchar_t* companyDisplayName;
  const wchar_t* productName;
  const wchar_t* productDisplayName;
  const wchar_t* productGUID;
  const wchar_t* mainExe;
  const wchar_t* uninstallExe;
  const wchar_t* displayVersion;
  const wchar_t* postInstallExe;
  int32_t versionMajor;
  int32_t versionMinor;
  PropertiesFile properties;
};
