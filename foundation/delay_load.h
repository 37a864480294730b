// Libraries bound on first use: a deliverable links the delay-import library of a DLL
// (add_deliverable's DELAY_IMPORTS) instead of its import library, and the DLL is loaded by
// the first call into it rather than before the entry point. setup.exe /S then starts
// without the window DLLs it never calls, and the installer without the shell's until a
// step needs them.
//
// The delay-import thunks call __delayLoadHelper2(descriptor, slot): it loads the DLL by
// name (LoadLibraryA; the entry point has already restricted the search to the system folder,
// foundation/dll_search.h, and a manifest-named DLL such as comctl32 6 comes through the
// process's activation context), keeps its handle in the descriptor's module slot, looks up
// the function that slot stands for (by name or by ordinal), writes it into the slot and
// answers it, so that later calls go straight to it. Safe from any thread: threads that race
// on the first call load the same DLL (one extra reference) and write the same values.
// A DLL or function that the system lacks ends the process with the loader's own status
// (STATUS_DLL_NOT_FOUND, STATUS_ENTRYPOINT_NOT_FOUND), as a static import would have kept it
// from starting.
#pragma once
#include <windows.h>
#include <delayimp.h>

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot);

