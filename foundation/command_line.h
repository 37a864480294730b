// The command line of the deliverables: the single argument after the program name, taken
// verbatim, and the arguments within it, split as Windows splits them.
#pragma once
#include <stddef.h>
#include <stdint.h>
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

// Results of nextCommandLineToken.
using TokenResult = uint32_t;
constexpr TokenResult kTokenNone = 0;  // only blanks were left: no token
constexpr TokenResult kTokenOk = 1;
constexpr TokenResult kTokenCut = 2;   // the token did not fit: token holds its first capacity - 1 units

// In: cursor, a position in the arguments (after the program name); token of capacity units
// (at least 1). Out: the blanks (space, tab) at cursor are skipped, then one token is read by
// the rules of CommandLineToArgvW for every argument after the first, and cursor is left
// after it (at the blank or the terminator that ended it):
//  - a blank outside quotes ends the token;
//  - 2n backslashes and a quote give n backslashes, and the quote opens or closes a quoted
//    part; 2n + 1 backslashes and a quote give n backslashes and a literal quote;
//    backslashes before anything else stay as they are;
//  - inside a quoted part, each third quote of a run (counting the one that opened it) is a
//    literal quote, and a run that ends on its second closes the part ("a""b" is a"b).
// Returns kTokenNone (token empty), kTokenOk or kTokenCut. Nothing is allocated.
TokenResult nextCommandLineToken(const wchar_t*& cursor, wchar_t* token, size_t capacity);
