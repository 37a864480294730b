// The uninstaller's process entry point: no runtime start-up code runs before it.
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "foundation/dll_search.h"
#include "uninstall/uninstall_command.h"
#include "uninstall/uninstall_main.h"

// The loader enters with only 4-byte stack alignment; realign so that code compiled for the
// usual 16-byte alignment is safe below this frame.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void uninstallEntry() {
  // Before anything can load a library by name.
  restrictDllSearch();
  // Room for the relaunch switches in front of a folder of 259 units (the parser limits the
  // folder itself); a 260-unit buffer would cut the folder.
  wchar_t argument[kUninstallCommandUnits];
  commandLineArgument(argument, kUninstallCommandUnits);
  ExitProcess(static_cast<UINT>(uninstallMain(argument)));
}
