#include "foundation/bounded_string.h"

// The largest buffer the platform's counted string functions accept (STRSAFE_MAX_CCH).
static constexpr size_t kMaxUnits = 2147483647u;

size_t stringLength(const wchar_t* text) {
  if (text == nullptr) return 0;
  size_t length = 0;
  while (text[length] != L'\0') ++length;
  return length;
}

// Copies source into destination, which has room for room units (room >= 1), and always
// terminates it.
static int32_t copyInto(wchar_t* destination, size_t room, const wchar_t* source) {
  if (source == nullptr) source = L"";
  while (room > 1 && *source != L'\0') {
    *destination++ = *source++;
    --room;
  }
  *destination = L'\0';
  return *source == L'\0' ? kBoundedOk : kBoundedTruncated;
}

int32_t boundedCopy(wchar_t* destination, size_t capacity, const wchar_t* source) {
  if (destination == nullptr || capacity == 0 || capacity > kMaxUnits) return kBoundedInvalidArg;
  return copyInto(destination, capacity, source);
}

int32_t boundedConcat(wchar_t* destination, size_t capacity, const wchar_t* source) {
  if (destination == nullptr || capacity == 0 || capacity > kMaxUnits) return kBoundedInvalidArg;
  size_t length = 0;
  while (length < capacity && destination[length] != L'\0') ++length;
  // No terminator within the buffer: the text is not one we may append to.
  if (length == capacity) return kBoundedInvalidArg;
  return copyInto(destination + length, capacity - length, source);
}
