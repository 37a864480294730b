// The post-install plug-in: "install-plugin.dll" from the temporary directory, whose export
// "postInstall" the installer calls once after the product is registered.
#pragma once
#include <wchar.h>

// In: temporaryDirectory, the run's temporary directory. Adds it to the DLL search path
// (SetDllDirectoryW, not undone), loads temporaryDirectory\install-plugin.dll, calls its
// "postInstall" (no arguments, result ignored) when it has one, and frees it. Nothing
// happens when the plug-in is absent or cannot be loaded; nothing is reported.
void runPostInstallPlugin(const wchar_t* temporaryDirectory);
