// self_copy_probe <held file> <target>: a program built as setup.exe is (its own entry, no
// runtime) that holds the given file as SelfCopy holds setup.exe's own, then writes the copy
// to target. Its exit code is SelfCopy::write's result, plus 100 when the loader placed the
// image elsewhere than its preferred base (the relocations were checked). 9 for bad usage.
#include <windows.h>

#include "foundation/command_line.h"
#include "setup/self_copy.h"

extern "C" __attribute__((force_align_arg_pointer, noreturn)) void selfCopyProbeEntry() {
  // The command line is read on the stack only: nothing writes the image's data before the
  // capture.
  wchar_t arguments[600], held[260], target[260];
  const wchar_t* cursor = arguments;
  if (!commandLineArgumentOf(GetCommandLineW(), arguments, 600) ||
      nextCommandLineToken(cursor, held, 260) != kTokenOk || nextCommandLineToken(cursor, target, 260) != kTokenOk)
    ExitProcess(9);
  SelfCopy copy;
  copy.capture(held);
  const bool moved = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) != PROBE_IMAGE_BASE;
  ExitProcess(static_cast<UINT>(copy.write(target) + (moved ? 100 : 0)));
}
