// How many worker threads a parallel step of the system may use.
#pragma once
#include <stdint.h>

// The most worker threads any parallel step uses: as many processors as the affinity mask of
// a 32-bit process can name.
constexpr uint32_t kMaxWorkerThreads = 32;
// The most a step uses by default. Beyond eight, the installer's workers only wait longer on
// the platform's file calls (under Wine one server answers them all): an install of a
// 270 MB product and one of 30,000 small files each took as long or longer with fifteen.
constexpr uint32_t kDefaultWorkerThreads = 8;

// Answers the number of processors in the process affinity mask (GetProcessAffinityMask),
// at most kDefaultWorkerThreads and at least 1 (also when the call fails). When the environment
// variable PACKAGE_THREADS holds a whole number from 1 to kMaxWorkerThreads, written without
// a leading zero, that number is answered instead: a benchmark knob (./run bench --threads
// N), not a setting for users. Any other value of it is ignored.
uint32_t workerThreadCount();

// The workers an extraction unpacks files on: workerThreadCount(), but at least
// kMinExtractionWorkers where the processors decide it. A worker that creates, writes and
// closes a file waits on each call (under Wine, each is a round trip to its server); other
// workers decode meanwhile. On one processor, an install of a 270 MB product took about a
// quarter less time with two workers than with one, and less again with four. PACKAGE_THREADS
// still sets any count.
constexpr uint32_t kMinExtractionWorkers = 4;
uint32_t extractionWorkerCount();
