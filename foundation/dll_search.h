// The process's DLL search order, restricted before anything else is loaded.
#pragma once

// Calls SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), looked up in kernel32 with
// GetProcAddress: from then on a LoadLibrary of a bare name searches only the system
// folder, never the application's folder, the current directory or PATH, so DLLs planted
// beside a downloaded program are not loaded. Systems without the function (Windows Vista
// and 7 without KB2533623) keep their search order and still start. Nothing is reported.
void restrictDllSearch();
