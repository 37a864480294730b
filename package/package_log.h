// Diagnostic output of package extraction and building: one line per event, to the
// console (when there is one) and to the debugger.
#pragma once
#include <windows.h>

// Writes text (null does nothing) with WriteConsoleW to the standard output handle, then
// passes it to OutputDebugStringW. When the standard output is not a console but a file
// or a pipe (a redirected tool, a test), WriteConsoleW fails and the text is written
// there as UTF-8 instead; a process without standard output writes nothing there. No
// failure is reported.
void logText(const wchar_t* text);

// Formats format with FormatMessageW (FORMAT_MESSAGE_FROM_STRING |
// FORMAT_MESSAGE_ARGUMENT_ARRAY, one pointer-sized value per insert: "%1" a string,
// "%1!d!" a signed and "%1!u!" an unsigned number, "%t" a tab, "%n" a line break) into a
// buffer of 4096 units and writes the result as logText does. A message that does not fit
// (FormatMessageW fails) writes nothing.
void logFormatted(const wchar_t* format, const DWORD_PTR* arguments);
