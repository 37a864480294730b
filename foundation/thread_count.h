// How many worker threads a parallel step of the system may use.
#pragma once
#include <stdint.h>

// The most worker threads any parallel step uses.
constexpr uint32_t kMaxWorkerThreads = 8;

// Answers the number of processors in the process affinity mask (GetProcessAffinityMask),
// at most 8 and at least 1 (also when the call fails). When the environment variable
// PACKAGE_THREADS holds a whole number from 1 to 8, that number is answered instead: a
// benchmark knob (./run bench --threads N), not a setting for users. Any other value of
// it is ignored.
uint32_t workerThreadCount();
