// The installer's process entry point: no runtime start-up code runs before it.
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "foundation/dll_search.h"
#include "foundation/timeline.h"
#include "installer/installer_main.h"

// The loader enters with only 4-byte stack alignment; realign so that code compiled for
// the usual 16-byte alignment is safe below this frame.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void installerEntry() {
  // First of all, before any DLL is loaded on demand.
  restrictDllSearch();
  timelineMark("installer-entry");
  wchar_t argument[kPathUnits];
  commandLineArgument(argument, kPathUnits);
  const int code = installerMain(argument);
  timelineMark("installer-exit");
  timelineWrite();
  ExitProcess(static_cast<UINT>(code));
}
