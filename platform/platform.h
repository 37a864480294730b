// The vendor tools' platform. On Windows it is the Win32 API itself; elsewhere (POSIX:
// Linux, macOS) it is the subset of that API the tools and their shared code call (files,
// mappings, directory listings, threads and locks, console, time, the environment, running
// a command), implemented over POSIX in platform/posix/. The same sources build for both,
// so the two sides write the same bytes and print the same lines.
//
// On POSIX a wchar_t holds one UTF-16 code unit, as on Windows (a character beyond the
// Basic Multilingual Plane takes two): lengths, limits and comparisons of names count the
// same units on both sides; file names are converted to and from UTF-8 at the system call.
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include "platform/posix/win32_subset.h"
#endif
