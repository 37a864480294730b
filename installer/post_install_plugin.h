// The post-install plug-in: "install-plugin.dll" from the temporary directory, whose export
// "postInstall" the installer calls once after the product is registered.
#pragma once
#include <wchar.h>

class ComApartment;

// In: temporaryDirectory, the run's temporary directory. Loads
// temporaryDirectory\install-plugin.dll by its full path with LoadLibraryExW and
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, so that the modules it
// imports come from its own folder or the system folder, never from the current directory
// or PATH. A system that refuses those flags (ERROR_INVALID_PARAMETER: Vista and 7 without
// KB2533623) gets the plain full-path load with the folder added by SetDllDirectoryW (not
// undone). Calls its "postInstall" (no arguments, result ignored) when it has one, inside
// the thread's apartment (entered first when no step before needed it), and frees it.
// Nothing happens when the plug-in is absent or cannot be loaded; nothing is reported.
void runPostInstallPlugin(const wchar_t* temporaryDirectory, ComApartment& apartment);
