#include "foundation/entry_name.h"

namespace {

inline wchar_t upperAscii(wchar_t unit) { return (unit >= L'a' && unit <= L'z') ? unit - (L'a' - L'A') : unit; }

// word must be upper-case ASCII, since only the range is folded. Both must end together: "CO" and
// "CONS" each fail against "CON".
bool equalsIgnoringCase(const wchar_t* begin, const wchar_t* end, const char* word) {
  for (; begin < end; ++begin, ++word) {
    if (*word == '\0' || upperAscii(*begin) != static_cast<wchar_t>(*word)) return false;
  }
  return *word == '\0';
}

bool isSafeComponent(const wchar_t* begin, const wchar_t* end) {
  if (begin == end) return true;  // "a//b": an empty component changes nothing
  bool dotsAndSpaces = true;
  for (const wchar_t* unit = begin; unit < end; ++unit) {
    if (*unit != L'.' && *unit != L' ') dotsAndSpaces = false;
  }
  // "..", "." and forms the platform trims to them ("...", ". .") climb or stay put.
  if (dotsAndSpaces) return false;
  return !isDeviceName(begin, end);
}

}  // namespace

// The platform opens these names as devices in any directory, whatever follows a dot.
bool isDeviceName(const wchar_t* begin, const wchar_t* end) {
  const wchar_t* base = begin;
  while (base < end && *base != L'.') ++base;
  while (base > begin && base[-1] == L' ') --base;  // trailing blanks are dropped too
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (equalsIgnoringCase(begin, base, device)) return true;
  }
  // "com1.txt" has the base "com1": four units, a digit from 1 to 9, then three letters to
  // compare. "COM10" has five units and is no device.
  if (base - begin == 4 && base[-1] >= L'1' && base[-1] <= L'9') {
    return equalsIgnoringCase(begin, base - 1, "COM") || equalsIgnoringCase(begin, base - 1, "LPT");
  }
  return false;
}

bool isSafeEntryName(const wchar_t* name, bool isDirectory) {
  if (name == nullptr) return false;
  if (name[0] == L'\0') return isDirectory;
  if (name[0] == L'/' || name[0] == L'\\') return false;
  const wchar_t* component = name;
  // The terminator closes the last component as well, so in "a/.." the ".." is still checked
  // before the name can be accepted.
  for (const wchar_t* unit = name;; ++unit) {
    if (*unit == L':') return false;
    if (*unit == L'/' || *unit == L'\\' || *unit == L'\0') {
      if (!isSafeComponent(component, unit)) return false;
      if (*unit == L'\0') return true;
      component = unit + 1;
    }
  }
}

bool isWindowsName(const wchar_t* name) {
  if (name == nullptr || name[0] == L'\0') return false;
  const wchar_t* end = name;
  for (; *end != L'\0'; ++end) {
    const wchar_t unit = *end;
    if (unit < 0x20 || unit == L'<' || unit == L'>' || unit == L':' || unit == L'"' || unit == L'/' || unit == L'\\' ||
        unit == L'|' || unit == L'?' || unit == L'*')
      return false;
    // A high surrogate needs a low one after it; a low one needs a high one before it.
    if (unit >= 0xD800 && unit <= 0xDBFF && (end[1] < 0xDC00 || end[1] > 0xDFFF)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF && (end == name || end[-1] < 0xD800 || end[-1] > 0xDBFF)) return false;
  }
  if (end - name > 255 || end[-1] == L'.' || end[-1] == L' ') return false;
  return !isDeviceName(name, end);
}

bool isSafeFileName(const wchar_t* name) {
  if (!isSafeEntryName(name, false)) return false;
  for (const wchar_t* at = name; *at != L'\0'; ++at) {
    if (*at == L'/' || *at == L'\\') return false;
  }
  return true;
}
