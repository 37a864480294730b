// The base module of every setup module: an empty 32-bit DLL that mksetup copies and fills
// with "IPRT" resources. The installer only loads it as a data file, so its entry point never
// runs; it is there because a DLL image must name one.
#include <windows.h>

extern "C" BOOL WINAPI setupBaseEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
