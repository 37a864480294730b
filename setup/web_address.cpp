/*
 * Tests a text in two steps: a scheme followed by a host, then each character in turn.
 */
#include "setup/web_address.h"

#include "platform/platform.h"

bool isWebAddress(const wchar_t* text) {
  if (text == nullptr) return false;
  const wchar_t* const schemes[] = {L"http://", L"https://"};
  const wchar_t* rest = nullptr;
  for (const wchar_t* scheme : schemes) {
    const int length = lstrlenW(scheme);
    if (lstrlenW(text) > length &&
        CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, length, scheme, length) == CSTR_EQUAL) {
      rest = text + length;
    }
  }
  if (rest == nullptr || *rest == L'/') return false;
  for (const wchar_t* unit = text; *unit != L'\0'; ++unit) {
    // Nor the characters an address never holds unencoded (the link's markup uses them).
    if (*unit <= L' ' || *unit == 0x7F || *unit == L'<' || *unit == L'>' || *unit == L'"') return false;
  }
  return true;
}
