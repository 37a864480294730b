#include "setup/program_start.h"

#include "foundation/bounded_string.h"
#include "foundation/memory.h"
#include "foundation/private_folder.h"

namespace {

// CreateProcessW of program in folder with an optional attribute list. A console program
// gets a console of its own, as it would from Explorer, not the standard handles setup.exe
// was given.
// arguments (null: none) follow the quoted program; started (null: not wanted) gets the
// process's handle.
bool startProgram(const wchar_t* program, const wchar_t* folder, LPPROC_THREAD_ATTRIBUTE_LIST attributes,
                  const wchar_t* arguments = nullptr, HANDLE* started = nullptr) {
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

// Starts program as a child of parent (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, Windows Vista
// and later), so that it gets parent's token.
bool startAsChildOf(const wchar_t* program, const wchar_t* folder, HANDLE parent, const wchar_t* arguments = nullptr,
                    HANDLE* process = nullptr) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  HeapBlock<uint8_t> block(static_cast<uint8_t*>(memoryAlloc(size)));
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.get());
  if (attributes == nullptr || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  HANDLE parentHandle = parent;
  const bool started = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parentHandle,
                                                 sizeof(parentHandle), nullptr, nullptr) &&
                       startProgram(program, folder, attributes, arguments, process);
  DeleteProcThreadAttributeList(attributes);
  return started;
}

class SystemStart : public ProgramStartPlatform {
 public:
  bool isElevated() override { return isProcessElevated(); }
  bool openUnelevatedShell(KernelHandle& shell) override {
    DWORD shellProcess = 0;
    HWND window = GetShellWindow();
    if (window == nullptr || GetWindowThreadProcessId(window, &shellProcess) == 0 || shellProcess == 0) return false;
    shell.reset(OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcess));
    if (!shell.valid()) return false;
    // A shell that runs elevated itself (or as SYSTEM) would hand its children that token.
    KernelHandle token;
    TOKEN_ELEVATION elevation = {};
    DWORD length = 0;
    if (!OpenProcessToken(shell.get(), TOKEN_QUERY, token.out()) ||
        !GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &length) ||
        elevation.TokenIsElevated != 0) {
      shell.reset();
      return false;
    }
    return true;
  }
  bool create(const wchar_t* program, const wchar_t* folder, HANDLE parent) override {
    return parent != nullptr ? startAsChildOf(program, folder, parent) : startProgram(program, folder, nullptr);
  }
};

}  // namespace

bool canStartWithOwnRights(ProgramStartPlatform* platform) {
  SystemStart system;
  if (platform == nullptr) platform = &system;
  if (!platform->isElevated()) return true;
  KernelHandle shell;
  return platform->openUnelevatedShell(shell);
}

StartResult startWithOwnRights(const wchar_t* program, const wchar_t* folder, ProgramStartPlatform* platform) {
  SystemStart system;
  if (platform == nullptr) platform = &system;
  if (!platform->isElevated()) return platform->create(program, folder, nullptr) ? kStartOk : kStartFailed;
  KernelHandle shell;
  if (!platform->openUnelevatedShell(shell)) return kStartNoShell;
  return platform->create(program, folder, shell.get()) ? kStartOk : kStartFailed;
}

StartResult startWithOwnRightsAndWait(const wchar_t* program, const wchar_t* arguments, KernelHandle& process) {
  process.reset();
  SystemStart system;
  HANDLE started = nullptr;
  bool created = false;
  if (!system.isElevated()) {
    created = startProgram(program, nullptr, nullptr, arguments, &started);
  } else {
    KernelHandle shell;
    if (!system.openUnelevatedShell(shell)) return kStartNoShell;
    created = startAsChildOf(program, nullptr, shell.get(), arguments, &started);
  }
  if (!created) return kStartFailed;
  process.reset(started);
  return kStartOk;
}
