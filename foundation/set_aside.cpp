/*
 * Builds, applies and recognises the names of files set aside: renameAside tries the names
 * setAsideName makes, and isSetAsideName checks the same form from the end backwards.
 */
#include "foundation/set_aside.h"

#include <windows.h>

namespace {

constexpr wchar_t kSuffix[] = L".setaside";
constexpr size_t kSuffixUnits = sizeof(kSuffix) / sizeof(kSuffix[0]) - 1;

}  // namespace

bool setAsideName(const wchar_t* fullPath, uint32_t number, wchar_t* name) {
  wchar_t digits[kDecimalUnits];
  const wchar_t* decimal = decimalText(number, digits);
  boundedCopy(name, kPathUnits, fullPath);
  return boundedConcat(name, kPathUnits, L"~") == kBoundedOk && boundedConcat(name, kPathUnits, decimal) == kBoundedOk &&
         boundedConcat(name, kPathUnits, kSuffix) == kBoundedOk;
}

bool isSetAsideName(const wchar_t* fileName) {
  const size_t length = stringLength(fileName);
  // The shortest name is "a~1.setaside", 12 units: 9 of suffix and 3 before it. The test also
  // keeps the subtraction below from wrapping.
  if (length < kSuffixUnits + 3) return false;
  const size_t suffixAt = length - kSuffixUnits;
  if (CompareStringOrdinal(fileName + suffixAt, static_cast<int>(kSuffixUnits), kSuffix, static_cast<int>(kSuffixUnits),
                           TRUE) != CSTR_EQUAL) {
    return false;
  }
  size_t digitsAt = suffixAt;
  while (digitsAt > 0 && fileName[digitsAt - 1] >= L'0' && fileName[digitsAt - 1] <= L'9') --digitsAt;
  // In "a~1.setaside" suffixAt is 3 and digitsAt 2: one digit, then "~" at index 1 with one unit
  // before it.
  return digitsAt < suffixAt && digitsAt >= 2 && fileName[digitsAt - 1] == L'~';
}

bool renameAside(const wchar_t* fullPath, wchar_t* aside) {
  for (uint32_t number = 1; number < 100; ++number) {
    if (!setAsideName(fullPath, number, aside)) break;
    // Without MOVEFILE_REPLACE_EXISTING the rename never takes another file's place.
    if (MoveFileExW(fullPath, aside, 0)) return true;
    const DWORD error = GetLastError();
    // Just a name already taken is worth another number; other errors end the search.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  aside[0] = L'\0';
  return false;
}
