// Bounded copy and concatenation of UTF-16 strings into fixed buffers. They behave as the
// platform's StringCchCopyW / StringCchCatW: at most capacity - 1 units are kept and the
// destination is always terminated; longer text is cut, never rejected.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Results (callers of this system never examine them).
constexpr int32_t kBoundedOk = 0;
constexpr int32_t kBoundedTruncated = static_cast<int32_t>(0x8007007A);  // STRSAFE_E_INSUFFICIENT_BUFFER
constexpr int32_t kBoundedInvalidArg = static_cast<int32_t>(0x80070057);  // E_INVALIDARG

// Length in units of a terminated string; 0 for null.
size_t stringLength(const wchar_t* text);

// Copies source (null counts as empty) into destination of capacity units.
// Returns kBoundedOk, kBoundedTruncated when cut, kBoundedInvalidArg for capacity 0 or
// above 2147483647 units, or a null destination (destination untouched).
int32_t boundedCopy(wchar_t* destination, size_t capacity, const wchar_t* source);

// Appends source to the terminated text in destination of capacity units, cutting the
// combined text at capacity - 1 units. Same results as boundedCopy; a destination that
// holds no terminator within capacity gives kBoundedInvalidArg and is left alone.
int32_t boundedConcat(wchar_t* destination, size_t capacity, const wchar_t* source);

// A 32-bit number in decimal: at most ten digits and the terminator.
constexpr size_t kDecimalUnits = 11;
// Writes value in decimal, without leading zeros, terminated, at the end of digits; answers
// its first digit.
inline const wchar_t* decimalText(uint32_t value, wchar_t (&digits)[kDecimalUnits]) {
  size_t at = kDecimalUnits - 1;
  digits[at] = L'\0';
  do {
    digits[--at] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return digits + at;
}

// text, or the empty string for null (absent properties count as empty values).
inline const wchar_t* orEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

// The system's path and text buffers: 259 units and a terminator.
constexpr size_t kPathUnits = 260;
