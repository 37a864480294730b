#include "foundation/command_line.h"

#include <windows.h>

#include "foundation/bounded_string.h"

bool commandLineArgumentOf(const wchar_t* commandLine, wchar_t* destination, size_t capacity) {
  const wchar_t* cursor = commandLine != nullptr ? commandLine : L"";
  if (*cursor == L'"') {
    ++cursor;
    while (*cursor != L'\0' && *cursor != L'"') ++cursor;
    // An unterminated quoted program name swallows the whole line.
    if (*cursor == L'\0') {
      boundedCopy(destination, capacity, L"");
      return true;
    }
    // Text touching the closing quote already belongs to the argument: "a"b gives b.
    ++cursor;
  } else if (*cursor > L' ') {
    while (*cursor > L' ') ++cursor;
  }
  while (*cursor >= 1 && *cursor <= L' ') ++cursor;
  // Also false for capacity 0 or a null destination; with capacity 4, abcd is stored as abc.
  return boundedCopy(destination, capacity, cursor) == kBoundedOk;
}

void commandLineArgument(wchar_t* destination, size_t capacity) {
  commandLineArgumentOf(GetCommandLineW(), destination, capacity);
}

TokenResult nextCommandLineToken(const wchar_t*& cursor, wchar_t* token, size_t capacity) {
  const wchar_t* at = cursor;
  while (*at == L' ' || *at == L'\t') ++at;
  size_t used = 0;
  bool cut = false;
  auto put = [&](wchar_t unit) {
    if (used + 1 < capacity) {
      token[used++] = unit;
    } else {
      cut = true;
    }
  };
  if (capacity > 0) token[0] = L'\0';
  if (*at == L'\0') {
    cursor = at;
    return kTokenNone;
  }
  // quotes: the quotes of the current run, counting the one that opened the quoted part; the
  // part is open while it is 1.
  uint32_t quotes = 0;
  while (*at != L'\0') {
    if ((*at == L' ' || *at == L'\t') && quotes == 0) break;
    if (*at == L'\\') {
      size_t backslashes = 0;
      while (*at == L'\\') {
        ++backslashes;
        ++at;
      }
      if (*at != L'"') {
        for (size_t i = 0; i < backslashes; ++i) put(L'\\');
        continue;
      }
      for (size_t i = 0; i < backslashes / 2; ++i) put(L'\\');
      if (backslashes % 2 == 1) {
        put(L'"');
        ++at;
        continue;
      }
    }
    if (*at == L'"') {
      ++quotes;
      ++at;
      while (*at == L'"') {
        if (++quotes == 3) {
          put(L'"');
          quotes = 0;
        }
        ++at;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    put(*at++);
  }
  if (capacity > 0) token[used] = L'\0';
  cursor = at;
  return cut ? kTokenCut : kTokenOk;
}
