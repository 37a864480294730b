// Diagnostic output of package extraction and building: one line per event, to the
// console (when there is one) and to the debugger.
#pragma once
#include "platform/platform.h"

// Writes text (null does nothing) to the standard output handle, then passes it to
// OutputDebugStringW. A console gets it through WriteConsoleW, a disk file (GetFileType
// FILE_TYPE_DISK: a redirected tool, a log handed over by a controller) as UTF-8, and so does
// a pipe of a console program (a tool piped into another); a GUI program's pipe (the
// installer's) or any other kind of handle gets nothing, so that an unread pipe can never
// block the installer. A process without standard output writes nothing there. No failure
// is reported.
void logText(const wchar_t* text);

// Formats format with FormatMessageW (FORMAT_MESSAGE_FROM_STRING |
// FORMAT_MESSAGE_ARGUMENT_ARRAY, one pointer-sized value per insert: "%1" a string,
// "%1!d!" a signed and "%1!u!" an unsigned number, "%t" a tab, "%n" a line break) into a
// buffer of 4096 units and writes the result as logText does. A message that does not fit
// (FormatMessageW fails) writes nothing.
void logFormatted(const wchar_t* format, const DWORD_PTR* arguments);
// logFormatted with one string insert, "%1" = text.
void logFormattedText(const wchar_t* format, const wchar_t* text);
