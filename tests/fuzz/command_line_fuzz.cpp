// The command lines of setup.exe and the uninstaller, as a deployment tool may write them:
// the input is the whole command line (UTF-16LE). Checks that nothing is read or written
// outside the buffers, that the token reader always moves on, and that what the programs
// write for their own relaunches reads back to the same choices.
#include "fuzz_support.h"

#include "foundation/command_line.h"
#include "setup/setup_options.h"
#include "uninstall/uninstall_command.h"

namespace {

void tokens(const wchar_t* arguments) {
  const wchar_t* cursor = arguments;
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 100000, "the token reader does not move on");
    wchar_t token[16];
    const wchar_t* before = cursor;
    const uint32_t read = nextCommandLineToken(cursor, token, 16);
    FUZZ_CHECK(unitCount(token) < 16, "a token longer than its buffer");
    if (read == kTokenNone) {
      FUZZ_CHECK(*cursor == 0, "no token, but text is left");
      break;
    }
    FUZZ_CHECK(cursor > before, "a token read without moving on");
  }
}

void setupOptions(const wchar_t* arguments) {
  SetupOptions options;
  wchar_t problem[64];
  const uint32_t result = parseSetupOptions(arguments, options, problem, 64);
  FUZZ_CHECK(unitCount(problem) < 64, "problem text past its buffer");
  if (result != kOptionsOk) return;
  FUZZ_CHECK(installDirShape(options.installDir) == DirRefusal::kNone || options.installDir[0] == 0, "an accepted /D= of a bad shape");
  if (options.installDir[0] == 0 || options.mode == SetupMode::Help) return;
  // The folder is used and registered in one form: normalizing it again changes nothing.
  wchar_t again[kPathUnits];
  boundedCopy(again, kPathUnits, options.installDir);
  normalizeInstallDir(again);
  FUZZ_CHECK(sameText(again, options.installDir), "an accepted /D= that is not in its normal form");

  // The elevated relaunch carries the same choices (a log path that no file can have, with
  // a quote or a trailing separator, never gets that far: its creation fails first).
  for (const wchar_t* c = options.logPath; *c != 0; ++c) if (*c == L'"') return;
  const size_t logUnits = unitCount(options.logPath);
  if (logUnits > 0 && (options.logPath[logUnits - 1] == L'\\' || options.logPath[logUnits - 1] == L'/')) return;
  const bool allUsers = options.scope != SetupScope::CurrentUser;
  const bool shortcut = options.shortcut == SetupShortcut::Yes;
  const uint32_t bits = options.bits == 64 ? 64 : 32;
  wchar_t relaunch[kRelaunchUnits];
  relaunchArguments(options.mode == SetupMode::Progress, allUsers, shortcut, bits, options.logPath, nullptr,
                    options.language, options.repair, options.allowDowngrade, options.installDir, relaunch,
                    kRelaunchUnits);
  if (unitCount(relaunch) >= kRelaunchUnits - 1) return;
  SetupOptions back;
  const uint32_t backResult = parseSetupOptions(relaunch, back, problem, 64);
  FUZZ_CHECK(backResult == kOptionsOk, "the relaunch's arguments are refused (%u)", backResult);
  FUZZ_CHECK(back.elevatedRelaunch && !back.closeApplications, "the relaunch mark is lost");
  FUZZ_CHECK((back.mode == SetupMode::Progress) == (options.mode == SetupMode::Progress), "the mode changes");
  FUZZ_CHECK(back.repair == options.repair && back.allowDowngrade == options.allowDowngrade,
             "the repair or downgrade choice changes");
  FUZZ_CHECK((back.scope != SetupScope::CurrentUser) == allUsers, "the scope changes");
  FUZZ_CHECK((back.shortcut == SetupShortcut::Yes) == shortcut, "the shortcut changes");
  FUZZ_CHECK(back.bits == bits, "the bits change");
  FUZZ_CHECK(sameText(back.installDir, options.installDir), "the install folder changes");
  FUZZ_CHECK(sameText(back.logPath, options.logPath), "the log path changes");
  FUZZ_CHECK(sameText(back.language, options.language), "the language changes");
}

void uninstallCommand(const wchar_t* argument) {
  UninstallCommand command;
  parseUninstallCommand(argument, &command);
  FUZZ_CHECK(unitCount(command.directory) < kPathUnits && unitCount(command.logPath) < kPathUnits, "past a buffer");
  // Text after an unusable switch (a /LOG= path too long to be made absolute) is taken as the
  // folder, which then holds no record: the uninstaller ends there and starts no other
  // process with this command.
  if (command.directory[0] == L'/' || command.directory[0] == L'"') return;
  // A log path that no file can have (a trailing separator) fails before any relaunch.
  const size_t logUnits = unitCount(command.logPath);
  if (logUnits > 0 && command.logPath[logUnits - 1] == L'\\') return;
  wchar_t parameters[kUninstallCommandUnits];
  if (!formatUninstallCommand(command, parameters, kUninstallCommandUnits)) return;
  UninstallCommand back;
  parseUninstallCommand(parameters, &back);
  FUZZ_CHECK(back.silent == command.silent && back.elevatedRelaunch == command.elevatedRelaunch, "a switch changes");
  FUZZ_CHECK(back.parentProcess == command.parentProcess && back.doneEvent == command.doneEvent &&
                 back.restartEvent == command.restartEvent,
             "a handle changes");
  FUZZ_CHECK(sameText(back.logPath, command.logPath), "the log path changes");
  FUZZ_CHECK(sameText(back.directory, command.directory), "the install folder changes");
  wchar_t elevated[kUninstallCommandUnits];
  if (elevationParameters(command, elevated, kUninstallCommandUnits)) {
    parseUninstallCommand(elevated, &back);
    FUZZ_CHECK(back.elevatedRelaunch && back.parentProcess == 0 && sameText(back.directory, command.directory),
               "the elevated relaunch changes the command");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<wchar_t> line = unitsOf(data, size);
  wchar_t arguments[kUninstallCommandUnits];
  commandLineArgumentOf(line.data(), arguments, kUninstallCommandUnits);
  FUZZ_CHECK(unitCount(arguments) < kUninstallCommandUnits, "the argument past its buffer");
  tokens(arguments);
  setupOptions(arguments);
  uninstallCommand(arguments);
  return 0;
}
