// The payload module: a resource-only copy of a loaded module's resources, written into the
// clean room for the installer. The installer loads its setup module again by path; setup.exe's
// own file lies where the person downloaded it, often a folder the user can write, and a
// running program's file can be renamed and another put in its place. The copy is made from
// the module as this process has it mapped (bytes nobody can change while it runs), never from
// its file again. Runtime-free.
#pragma once
#include <windows.h>

// Results of writePayloadModule.
using PayloadModuleResult = int;
constexpr PayloadModuleResult kPayloadModuleOk = 0;
// The module's headers or its resource section are not a PE image this code can copy.
constexpr PayloadModuleResult kPayloadModuleNotCopyable = 1;
// The file could not be created (it exists already, or the folder refuses) or written.
constexpr PayloadModuleResult kPayloadModuleWriteFailed = 2;

// In: module, a loaded 32-bit module (setup.exe's kind): an image (GetModuleHandleW, LoadLibraryExW with
// LOAD_LIBRARY_AS_IMAGE_RESOURCE) or a data file (LOAD_LIBRARY_AS_DATAFILE, either layout is
// recognised by the handle's low bits); path, a file that does not exist yet.
// Out: path holds a PE module with the same headers and section table, in which only the
// section that holds the resource directory carries its bytes (so every resource keeps its
// address); the other sections have no raw data, the entry point and every data directory
// but the resources are cleared and it is marked a DLL: it can be loaded as a data file, and
// there is nothing in it to run. Every byte read from module is first checked to be mapped
// and readable. Returns kPayloadModuleOk, kPayloadModuleNotCopyable (nothing is created) or
// kPayloadModuleWriteFailed (what was created is deleted).
PayloadModuleResult writePayloadModule(HMODULE module, const wchar_t* path);
