/*
 * Collects timed events in one process-wide table and appends them as text lines to a file.
 * timelineMark claims a slot through an interlocked counter, so marking threads take no lock.
 * timelineWrite formats the entries between written and noted and remembers where it stopped, so a
 * later call adds only newer events.
 */
#include "foundation/timeline.h"

#ifdef SETUP_TIMELINE
#include <windows.h>

namespace {

struct TimelineEvent {
  int64_t time;
  uint32_t thread;
  uint32_t value;
  const char* name;
};

// The table is reserved at the first event, not a static array: this toolchain keeps a
// zeroed static array of the table's size as initialised data in the file, which made
// every timeline build's program 6 MB larger and its start and unpacking slower.
TimelineEvent* volatile events = nullptr;
// Counts every call of timelineMark, dropped ones too, so it can pass kTimelineEvents. The two
// variables below are changed by timelineWrite without interlock, so calls of it must not overlap.
volatile LONG noted = 0;
LONG written = 0;
bool creationWritten = false;

int64_t fileTimeValue(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Appends value in decimal and one blank; answers the new end.
char* appendNumber(char* at, uint64_t value) {
  // Digits arrive lowest first and are copied backwards: 305 is stored as 5, 0, 3. The largest
  // 64-bit value has 20 digits, and the do loop gives 0 its one digit.
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  *at++ = ' ';
  return at;
}

// One line; line holds at least 96 + the name's length bytes. Answers its length.
DWORD formatLine(char* line, int64_t time, uint32_t thread, const char* name, uint32_t value) {
  char* at = appendNumber(line, static_cast<uint64_t>(time));
  at = appendNumber(at, GetCurrentProcessId());
  at = appendNumber(at, thread);
  for (const char* unit = name; *unit != '\0' && unit - name < 64; ++unit) *at++ = *unit;
  *at++ = ' ';
  at = appendNumber(at, value);
  // The blank that appendNumber left after the value becomes the line end.
  at[-1] = '\n';
  return static_cast<DWORD>(at - line);
}

}  // namespace

void timelineMark(const char* event, uint32_t value) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const LONG slot = InterlockedIncrement(&noted) - 1;
  if (slot >= static_cast<LONG>(kTimelineEvents)) return;
  TimelineEvent* table = events;
  if (table == nullptr) {
    void* fresh = VirtualAlloc(nullptr, kTimelineEvents * sizeof(TimelineEvent), MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
    if (fresh == nullptr) return;
    // Several threads may find no table at once. The exchange keeps the first block; a thread that
    // loses frees its own and uses the winner's.
    table = static_cast<TimelineEvent*>(InterlockedCompareExchangePointer(
        reinterpret_cast<void* volatile*>(&events), fresh, nullptr));
    if (table == nullptr) {
      table = static_cast<TimelineEvent*>(fresh);
    } else {
      VirtualFree(fresh, 0, MEM_RELEASE);
    }
  }
  TimelineEvent& entry = table[slot];
  entry.time = fileTimeValue(now);
  entry.thread = GetCurrentThreadId();
  entry.value = value;
  // Only the pointer is stored, so the text must still exist when timelineWrite reads it.
  entry.name = event;
}

void timelineWrite() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"SETUP_TIMELINE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  // With append access alone, each write lands at the file's end, so processes sharing the file
  // add to it instead of overwriting.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  constexpr DWORD kBufferBytes = 64 * 1024;
  char* buffer = static_cast<char*>(VirtualAlloc(nullptr, kBufferBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (buffer == nullptr) {
    CloseHandle(file);
    return;
  }
  DWORD used = 0;
  DWORD done = 0;
  if (!creationWritten) {
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
      used += formatLine(buffer, fileTimeValue(created), GetCurrentThreadId(), "process-created", 0);
    creationWritten = true;
  }
  // When the table could not be allocated, noted has still risen, so a null table counts as no
  // events.
  LONG end = events != nullptr ? noted : 0;
  if (end > static_cast<LONG>(kTimelineEvents)) end = kTimelineEvents;
  for (; written < end; ++written) {
    // A line takes at most 119 bytes: 21 for the time, 11 each for process, thread and value, 65
    // for the name. With 192 free, the next one fits.
    if (kBufferBytes - used < 192) {
      WriteFile(file, buffer, used, &done, nullptr);
      used = 0;
    }
    const TimelineEvent& event = events[written];
    used += formatLine(buffer + used, event.time, event.thread, event.name, event.value);
  }
  WriteFile(file, buffer, used, &done, nullptr);
  VirtualFree(buffer, 0, MEM_RELEASE);
  CloseHandle(file);
}
#endif
