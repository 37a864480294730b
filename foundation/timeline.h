// Timeline: when each step of an install happens and on which thread, for the benchmark's
// picture of one install (./run bench). Built in only when the build is configured with
// -DSETUP_TIMELINE=ON, which the benchmark does for a build of its own (build/timeline);
// in every other build each call below is an empty inline function, so the programs that
// ship carry nothing of it and behave exactly as without it.
//
// timelineMark(event, value) notes the time (the system clock in 100 ns units, which every
// process on the machine shares), the calling thread, the event and a number. event must be
// a string literal without blanks. Safe from any thread; once kTimelineEvents are noted in a
// process, later events are dropped. timelineWrite() appends the events noted so far to the
// file that the environment variable SETUP_TIMELINE names, one line each
// ("<time> <process> <thread> <event> <value>"), preceded once per process by the process's
// creation time as the event "process-created"; without the variable it writes nothing.
// The events' storage is the one process-wide table of this build (a static array).
#pragma once
#include <stdint.h>

#ifdef SETUP_TIMELINE
constexpr uint32_t kTimelineEvents = 1u << 18;
void timelineMark(const char* event, uint32_t value = 0);
void timelineWrite();
#else
inline void timelineMark(const char*, uint32_t = 0) {}
inline void timelineWrite() {}
#endif
