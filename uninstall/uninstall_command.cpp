#include "uninstall/uninstall_command.h"

#include <windows.h>

namespace {

constexpr wchar_t kSilent[] = L"/S";
constexpr wchar_t kElevated[] = L"/ELEVATED";
constexpr wchar_t kParent[] = L"/PARENT=";
constexpr wchar_t kDone[] = L"/DONE=";
constexpr wchar_t kRestart[] = L"/RESTART=";
constexpr wchar_t kLog[] = L"/LOG=";

bool isBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// The length of the switch word at text: up to the next blank or the end.
size_t wordLength(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != L'\0' && !isBlank(text[length])) ++length;
  return length;
}

// The text runs on past the word, so length bounds the comparison: "/Silent" has 7 units against 2
// and is not /S.
bool equalsIgnoringCase(const wchar_t* text, size_t length, const wchar_t* word) {
  const size_t wordUnits = stringLength(word);
  return length == wordUnits &&
         CompareStringOrdinal(text, static_cast<int>(length), word, static_cast<int>(wordUnits), TRUE) == CSTR_EQUAL;
}

// "<prefix><digits>" over exactly length units: the number in value.
bool numberSwitch(const wchar_t* text, size_t length, const wchar_t* prefix, uintptr_t* value) {
  const size_t prefixUnits = stringLength(prefix);
  // At least one digit and at most ten, the width of 4294967295; the cap also keeps the sum below
  // from overflowing 64 bits.
  if (length <= prefixUnits || length - prefixUnits > 10) return false;
  if (CompareStringOrdinal(text, static_cast<int>(prefixUnits), prefix, static_cast<int>(prefixUnits), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  uint64_t number = 0;
  for (size_t i = prefixUnits; i < length; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    number = number * 10 + static_cast<uint64_t>(text[i] - L'0');
  }
  // 0 stands for no handle in the command, so it is refused, as is a number too large for
  // uintptr_t; value is written only on success.
  if (number == 0 || number > UINTPTR_MAX) return false;
  *value = static_cast<uintptr_t>(number);
  return true;
}

// Appends " " (unless text is empty), word and, when number is not 0, its decimal digits.
bool appendSwitch(wchar_t* text, size_t capacity, const wchar_t* word, uintptr_t number) {
  wchar_t digits[24];
  // Digits are written backwards from the terminator: 480 fills indexes 22, 21 and 20, and at ends
  // at 20. Number 0 writes none, which appends an empty string.
  size_t at = sizeof(digits) / sizeof(digits[0]) - 1;
  digits[at] = L'\0';
  for (uintptr_t rest = number; rest != 0; rest /= 10) digits[--at] = static_cast<wchar_t>(L'0' + rest % 10);
  bool fits = text[0] == L'\0' || boundedConcat(text, capacity, L" ") == kBoundedOk;
  fits = fits && boundedConcat(text, capacity, word) == kBoundedOk;
  return fits && boundedConcat(text, capacity, digits + at) == kBoundedOk;
}

}  // namespace

void parseUninstallCommand(const wchar_t* argument, UninstallCommand* command) {
  command->silent = false;
  command->elevatedRelaunch = false;
  command->parentProcess = 0;
  command->doneEvent = 0;
  command->restartEvent = 0;
  command->logPath[0] = L'\0';
  const wchar_t* cursor = orEmpty(argument);
  while (*cursor == L'/' || (cursor[0] == L'"' && cursor[1] == L'/')) {
    const size_t length = wordLength(cursor);
    const wchar_t* quoted = cursor[0] == L'"' ? cursor + 1 : cursor;
    if (wordLength(quoted) >= 5 && CompareStringOrdinal(quoted, 5, kLog, 5, TRUE) == CSTR_EQUAL) {
      // The path may hold blanks inside quotes: the whole switch quoted, or only the path.
      // (A path holds no quote, so the quotes simply switch blanks on and off.)
      wchar_t path[kPathUnits];
      size_t units = 0;
      bool inQuotes = false;
      const wchar_t* at = quoted + 5;
      if (cursor[0] == L'"') inQuotes = true;
      for (; *at != L'\0' && (inQuotes || !isBlank(*at)); ++at) {
        if (*at == L'"') {
          inQuotes = !inQuotes;
        } else if (units + 1 < kPathUnits) {
          path[units++] = *at;
        }
      }
      path[units] = L'\0';
      const DWORD full = units == 0 ? 0 : GetFullPathNameW(path, kPathUnits, command->logPath, nullptr);
      if (full == 0 || full >= kPathUnits) {
        command->logPath[0] = L'\0';
        break;
      }
      cursor = at;
      while (isBlank(*cursor)) ++cursor;
      continue;
    }
    if (cursor[0] == L'"') break;
    if (equalsIgnoringCase(cursor, length, kSilent)) {
      command->silent = true;
    } else if (equalsIgnoringCase(cursor, length, kElevated)) {
      command->elevatedRelaunch = true;
    } else if (!numberSwitch(cursor, length, kParent, &command->parentProcess) &&
               !numberSwitch(cursor, length, kDone, &command->doneEvent) &&
               !numberSwitch(cursor, length, kRestart, &command->restartEvent)) {
      break;
    }
    cursor += length;
    while (isBlank(*cursor)) ++cursor;
  }
  boundedCopy(command->directory, kPathUnits, cursor);
}

bool formatUninstallCommand(const UninstallCommand& command, wchar_t* parameters, size_t capacity) {
  if (capacity == 0) return false;
  parameters[0] = L'\0';
  bool fits = true;
  if (command.silent) fits = appendSwitch(parameters, capacity, kSilent, 0);
  if (fits && command.elevatedRelaunch) fits = appendSwitch(parameters, capacity, kElevated, 0);
  if (fits && command.parentProcess != 0) fits = appendSwitch(parameters, capacity, kParent, command.parentProcess);
  if (fits && command.doneEvent != 0) fits = appendSwitch(parameters, capacity, kDone, command.doneEvent);
  if (fits && command.restartEvent != 0) fits = appendSwitch(parameters, capacity, kRestart, command.restartEvent);
  if (fits && command.logPath[0] != L'\0') {
    fits = appendSwitch(parameters, capacity, L"/LOG=\"", 0) && boundedConcat(parameters, capacity, command.logPath) == kBoundedOk &&
           boundedConcat(parameters, capacity, L"\"") == kBoundedOk;
  }
  if (fits && command.directory[0] != L'\0') fits = appendSwitch(parameters, capacity, command.directory, 0);
  if (!fits) parameters[0] = L'\0';
  return fits;
}

bool elevationParameters(const UninstallCommand& command, wchar_t* parameters, size_t capacity) {
  UninstallCommand elevated = command;
  elevated.elevatedRelaunch = true;
  elevated.parentProcess = 0;
  elevated.doneEvent = 0;
  elevated.restartEvent = 0;
  return formatUninstallCommand(elevated, parameters, capacity);
}
