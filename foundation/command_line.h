// The single command-line argument of both programs: the rest of the command line after the
// program name and the white space that follows it, taken verbatim.
#pragma once
#include <stddef.h>
#include <wchar.h>

// In: commandLine, a full command line as GetCommandLineW gives it (null counts as empty);
// destination of capacity units.
// Out: destination holds the argument, cut at capacity - 1 units and terminated; a capacity
// of 0 leaves it untouched. Nothing is allocated. Returns false when the argument was cut.
//  1. The program name is skipped: a leading double quote up to and including the next one
//     (no closing quote: the argument is empty), else every unit above 32 (the blank); a
//     first unit of 32 or less skips nothing.
//  2. Every following unit from 1 to 32 (blanks, tabs, control characters) is skipped.
//  3. The rest is the argument: quotes and inner or trailing blanks stay.
bool commandLineArgumentOf(const wchar_t* commandLine, wchar_t* destination, size_t capacity);

// commandLineArgumentOf on GetCommandLineW().
void commandLineArgument(wchar_t* destination, size_t capacity);
