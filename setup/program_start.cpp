#include "setup/program_start.h"

#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/private_folder.h"

namespace {

// CreateProcessW of program in folder with an optional attribute list. A console program
// gets a console of its own, as it would from Explorer, not the standard handles setup.exe
// was given.
bool startProgram(const wchar_t* program, const wchar_t* folder, const wchar_t* arguments,
                  LPPROC_THREAD_ATTRIBUTE_LIST attributes, HANDLE* started) {
  constexpr size_t kLineUnits = 2 * kPathUnits + 4;
  wchar_t commandLine[kLineUnits] = L"\"";
  boundedConcat(commandLine, kLineUnits, program);
  boundedConcat(commandLine, kLineUnits, L"\"");
  if (arguments != nullptr && arguments[0] != L'\0') {
    boundedConcat(commandLine, kLineUnits, L" ");
    boundedConcat(commandLine, kLineUnits, arguments);
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = attributes != nullptr ? sizeof(startup) : sizeof(startup.StartupInfo);
  startup.lpAttributeList = attributes;
  const DWORD flags = CREATE_NEW_CONSOLE | (attributes != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, flags, nullptr, folder, &startup.StartupInfo,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  if (started != nullptr) *started = process.hProcess;
  else CloseHandle(process.hProcess);
  return true;
}

// Starts program as a child of the shell's process, so that it gets the shell's token: from
// an elevated setup.exe, the person's own unelevated rights (PROC_THREAD_ATTRIBUTE_PARENT_
// PROCESS, Windows Vista and later). False when there is no shell or it cannot be a parent.
bool startAsShellChild(const wchar_t* program, const wchar_t* folder, const wchar_t* arguments, HANDLE* process) {
  DWORD shellProcess = 0;
  HWND shell = GetShellWindow();
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shellProcess) == 0 || shellProcess == 0) return false;
  KernelHandle parent(OpenProcess(PROCESS_CREATE_PROCESS, FALSE, shellProcess));
  if (!parent.valid()) return false;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  HeapBlock<uint8_t> block(static_cast<uint8_t*>(memoryAlloc(size)));
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.get());
  if (attributes == nullptr || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  HANDLE parentHandle = parent.get();
  const bool started = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parentHandle,
                                                 sizeof(parentHandle), nullptr, nullptr) &&
                       startProgram(program, folder, arguments, attributes, process);
  DeleteProcThreadAttributeList(attributes);
  return started;
}

}  // namespace

bool startWithOwnRights(const wchar_t* program, const wchar_t* folder, const wchar_t* arguments, HANDLE* process) {
  if (isProcessElevated() && startAsShellChild(program, folder, arguments, process)) return true;
  return startProgram(program, folder, arguments, nullptr, process);
}
