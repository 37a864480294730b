// relaunch_parent: the unelevated setup.exe's side of an all-users install, for a prefix where
// every process is elevated (Wine's): it opens the log as setup.exe does, reads the given
// setup.exe's bundle, and starts it again through "runas" with the choices (SetupSession::
// relaunchElevated), serving its log lines.
//   relaunch_parent <setup.exe> <log file> <install dir>
// Prints the relaunched setup.exe's exit code; exits 0 (2: bad usage or setup.exe unreadable).
#include <windows.h>

#include <cstdio>
#include <string>

#include "setup/setup_log.h"
#include "setup/setup_options.h"
#include "setup/self_copy.h"
#include "setup/setup_session.h"
#include "setup/setup_texts.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fputs("usage: relaunch_parent <setup.exe> <log file> <install dir>\n", stderr);
    return 2;
  }
  SetupOptions options;
  wchar_t problem[520];
  const std::wstring switches = std::wstring(L"/S \"/LOG=") + argv[2] + L"\"";
  if (parseSetupOptions(switches.c_str(), options, problem, 520) != kOptionsOk) return 2;
  SetupLog log;
  if (log.open(options.logPath, false, false) != 0) return 2;
  log.line(L"relaunch_parent: the unelevated parent");
  SetupTexts texts(GetModuleHandleW(nullptr));
  texts.choose(nullptr);
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 2;
  SelfCopy self;
  SetupSession session(options, log, texts, self);
  if (!session.openModule(module, argv[1])) return 2;
  SetupChoices choices = {};
  lstrcpynW(choices.installDir, argv[3], 260);
  choices.allUsers = true;
  choices.shortcut = false;
  choices.bits = session.defaultBits();
  const int code = session.relaunchElevated(choices, false);
  log.format(L"relaunch_parent: result %d", code);
  printf("%d\n", code);
  return 0;
}
