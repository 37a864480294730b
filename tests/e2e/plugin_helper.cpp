// "plugin-helper.dll": a DLL that the dependent test plug-in imports, to show where the
// loader looks for a plug-in's own dependencies. It uses no runtime.
#include <windows.h>

extern "C" BOOL WINAPI pluginHelperEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) const wchar_t* pluginHelperText() { return L"loaded"; }
