// setup-texts.dll holds only string tables; mksetup loads it as a data file, so its entry
// point never runs. It is there because a DLL image must name one.
#include <windows.h>

extern "C" BOOL WINAPI setupTextsEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
