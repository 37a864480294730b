// What the fuzz targets share: the input's bytes as UTF-16 text (as the programs get their
// command lines and as archives hold names), and a check that stops the run with a message
// when a reader breaks a rule it promises (libFuzzer then keeps the input as a crash).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#define FUZZ_CHECK(condition, ...)                                        \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                       \
      fprintf(stderr, "\n");                                              \
      abort();                                                            \
    }                                                                     \
  } while (0)

// The bytes as little-endian UTF-16 units, cut at the first 0 unit, terminated (an odd last
// byte is dropped).
inline std::vector<wchar_t> unitsOf(const uint8_t* data, size_t size) {
  std::vector<wchar_t> units;
  for (size_t at = 0; at + 1 < size; at += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[at] | data[at + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  units.push_back(0);
  return units;
}

// Same units up to the terminator.
inline bool sameText(const wchar_t* a, const wchar_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

inline size_t unitCount(const wchar_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}
