// The first call of each program's entry: DLLs load from System32 only, so that a program
// started from a folder holding planted DLLs (a Downloads folder) loads none of them.
#pragma once

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), looked up with GetProcAddress so
// that systems without it (Vista and 7 without KB2533623) still start. Nothing is reported.
void restrictDllSearch();
