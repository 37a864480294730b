/*
 * One forward scan moves a cursor past the program name and the blanks after it, then boundedCopy
 * takes the rest.
 */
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
