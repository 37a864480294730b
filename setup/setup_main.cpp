// setup.exe's entry: the switches, the log, the session, and the mode they ask for (the
// wizard, the /P progress window, or a silent install). Its exit code is the result.
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "foundation/dll_search.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"
#include "foundation/timeline.h"
#include "setup/progress_window.h"
#include "setup/self_copy.h"
#include "setup/setup_options.h"
#include "setup/setup_session.h"
#include "setup/setup_strings.h"
#include "setup/wizard.h"

namespace {

// The switches take at most two paths of 259 units and a few words.
constexpr size_t kArgumentUnits = 1024;

class NoProgress : public SetupProgress {
 public:
  void onPercent(uint32_t) override {}
};

// Writes text to the standard output (or error: which, STD_ERROR_HANDLE) when this process
// was given one (a console, a pipe or a file: started with redirected output); answers false
// when there is none or it is not a valid handle (a shortcut, the Run box, Explorer), and
// the caller shows a message box. No parent's console is borrowed: one nobody looks at
// would swallow the text.
bool printTo(DWORD which, const wchar_t* text) {
  HANDLE output = GetStdHandle(which);
  if (output == nullptr || output == INVALID_HANDLE_VALUE || GetFileType(output) == FILE_TYPE_UNKNOWN) return false;
  DWORD written = 0;
  const DWORD length = static_cast<DWORD>(stringLength(text));
  if (WriteConsoleW(output, text, length, &written, nullptr)) return true;
  char bytes[16384];
  const int count = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes, sizeof(bytes), nullptr, nullptr);
  return count > 0 && WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr);
}

bool printToConsole(const wchar_t* text) { return printTo(STD_OUTPUT_HANDLE, text); }

void showMessage(const SetupTexts& texts, const wchar_t* text, UINT icon) {
  wchar_t caption[64];
  texts.load(IDS_USAGE_TITLE, caption, 64);
  MessageBoxW(nullptr, text, caption, MB_OK | icon | texts.messageBoxStyle());
}

UINT optionsText(uint32_t parsed) {
  switch (parsed) {
    case kOptionsConflict: return IDS_OPTIONS_CONFLICT;
    case kOptionsBadDir: return IDS_OPTIONS_BAD_DIR;
    case kOptionsBadLog: return IDS_OPTIONS_BAD_LOG;
    case kOptionsTooLong: return IDS_OPTIONS_TOO_LONG;
    case kOptionsBadLanguage: return IDS_OPTIONS_BAD_LANGUAGE;
    default: return IDS_OPTIONS_UNKNOWN;
  }
}

// The choices of an unattended run: the switches, else the defaults of an unattended
// install (all users, no shortcut, the wizard's bits, the default folder).
void unattendedChoices(const SetupSession& session, const SetupOptions& options, SetupChoices& choices) {
  choices.allUsers = options.scope != SetupScope::CurrentUser;
  choices.shortcut = options.shortcut == SetupShortcut::Yes;
  choices.bits = options.bits != 0 ? options.bits : session.defaultBits();
  if (options.installDir[0] != L'\0') {
    boundedCopy(choices.installDir, kPathUnits, options.installDir);
  } else {
    // Where an earlier install is, as the wizard proposes it.
    session.proposedInstallDir(choices.allUsers, choices.bits,
                               options.bits != 0 || options.scope != SetupScope::Default, choices.installDir);
  }
}

// /D= naming a folder no install may use (a system or shared folder, another product's, one
// on a drive or network share that is not there, one with a name Windows reserves or a file
// in its way, one too long for the payload's longest path):
// refused as the command line's fault, before any program is looked for or asked to close.
// Answers true when refused (logged, and shown unless silent).
bool refuseDirSwitch(const SetupSession& session, const SetupOptions& options, const SetupChoices& choices,
                     SetupLog& log) {
  if (options.installDir[0] == L'\0') return false;
  wchar_t holder[kLineUnits];
  const DirRefusal reason = session.checkInstallDir(choices.installDir, choices.bits, holder);
  if (!refusedWithReason(reason)) return false;
  wchar_t text[kLineUnits];
  session.refusalText(refusalTextId(reason), choices.installDir, holder, true, text);
  log.format(L"invalid command line: /D=%s: %s", choices.installDir, text);
  if (options.mode != SetupMode::Silent) {
    session.refusalText(refusalTextId(reason), choices.installDir, holder, false, text);
    showMessage(session.texts(), text, MB_ICONERROR);
  }
  return true;
}

const wchar_t* resultText(int code) {
  switch (code) {
    case kSetupInstalled: return L"installed";
    case kSetupRestartRequired: return L"installed; a restart completes the installation";
    case kSetupCancelled: return L"cancelled";
    case kSetupNewerInstalled: return L"a newer version is installed";
    case kSetupNotInstalled: return L"not installed";
    case kSetupAlreadyRunning: return L"another installation of this product is running";
    case kSetupNotSupported: return L"not supported on this platform";
    case kSetupBadCommandLine: return L"invalid command line";
    case kSetupLogFailed: return L"the log cannot be written";
    default: return L"failed";
  }
}

int runMode(SetupSession& session, const SetupOptions& options, SetupLog& log) {
  if (!session.open()) {
    if (options.mode != SetupMode::Silent) {
      wchar_t details[kLineUnits];
      session.failureDetails(details);
      showMessage(session.texts(), details, MB_ICONERROR);
    }
    return kSetupFailed;
  }
  timelineMark("setup-opened");
  const SetupProduct& product = session.product();
  const int relation = session.versionRelation();
  // An older setup run by mistake changes nothing, as Windows Installer refuses a downgrade.
  if (relation < 0 && !options.allowDowngrade) {
    log.format(L"refused: a newer version of %s (%s) is already installed in %s; /ALLOWDOWNGRADE installs this "
               L"version (%s) over it",
               product.displayName, product.installedVersion, product.installedLocation, product.version);
    if (options.mode != SetupMode::Silent) {
      wchar_t pattern[kPatternUnits], text[1024];
      session.texts().load(IDS_DOWNGRADE, pattern, kPatternUnits);
      wsprintfW(text, pattern, product.displayName);
      showMessage(session.texts(), text, MB_ICONINFORMATION);
    }
    return kSetupNewerInstalled;
  }
  if (relation < 0) log.format(L"downgrade allowed: version %s replaces %s", product.version, product.installedVersion);
  // The same version again repairs: /REPAIR (the kept copy, from the list of installed
  // programs) and /S or /P into its folder and scope; the wizard opens on its maintenance
  // page. Another folder, scope or payload asked for installs as an upgrade would.
  const bool sameSpot = (options.installDir[0] == L'\0' || samePath(options.installDir, product.installedLocation)) &&
                        (options.scope == SetupScope::Default ||
                         (options.scope == SetupScope::CurrentUser) == product.installedPerUser) &&
                        (options.bits == 0 || product.installedBits == 0 || options.bits == product.installedBits);
  const bool repair = session.canRepair() && (options.repair || (options.mode != SetupMode::Wizard && sameSpot));
  if (options.repair && !session.canRepair()) {
    log.format(L"/REPAIR: %s %s is not installed%s%s", product.displayName, product.version,
               product.installed ? L"; installed: version " : L"", product.installed ? product.installedVersion : L"");
    if (options.mode != SetupMode::Silent) {
      wchar_t pattern[kPatternUnits], text[1024];
      session.texts().load(IDS_FAIL_NOT_INSTALLED, pattern, kPatternUnits);
      wsprintfW(text, pattern, product.displayName, product.version);
      showMessage(session.texts(), text, MB_ICONERROR);
    }
    return kSetupNotInstalled;
  }
  int code = kSetupFailed;
  if (options.mode == SetupMode::Wizard) {
    code = runWizard(session, options);
  } else {
    SetupChoices choices;
    unattendedChoices(session, options, choices);
    choices.repair = false;
    if (repair) {
      session.repairChoices(choices);
      log.format(L"the installed version again: a repair of %s", choices.installDir);
    }
    if (refuseDirSwitch(session, options, choices, log)) return kSetupBadCommandLine;
    // Programs in use are closed by this first process, before any elevation, so that the
    // one that starts them again afterwards is the one that runs with the person's own rights.
    if (session.findPrograms(choices.installDir) > 0 && options.closeApplications) session.closePrograms();
    timelineMark("programs-looked-up");
    // The installer never elevates itself: an all-users install needs this process elevated,
    // asked once (the relaunched process carries the mark and does not ask again).
    if (choices.allUsers && !options.elevatedRelaunch && !session.isElevated()) {
      code = session.relaunchElevated(choices, options.mode == SetupMode::Progress);
    } else {
      if (options.elevatedRelaunch) log.line(L"elevation: running elevated after the relaunch");
      if (options.mode == SetupMode::Progress) {
        code = runProgressWindow(session, choices);
      } else {
        NoProgress none;
        code = session.install(choices, none);
      }
    }
  }
  // What was closed for the install opens again as Setup ends, whatever the result: a failed
  // or cancelled install has left the earlier files as they were.
  if (options.restartApplications) session.startProgramsAgain();
  return code;
}

int setupMain(const SelfCopy& self) {
  wchar_t arguments[kArgumentUnits];
  // A cut line could still parse, with /D= (the rest of the line) cut to another folder.
  const bool whole = commandLineArgumentOf(GetCommandLineW(), arguments, kArgumentUnits);
  SetupOptions options;
  wchar_t problem[kLineUnits];
  uint32_t parsed = parseSetupOptions(arguments, options, problem, kLineUnits);
  if (!whole) parsed = kOptionsTooLong;
  // The switches' relative paths are full now; an elevated setup (the relaunch, or one started
  // elevated) then leaves a current directory a standard user may write.
  if (isProcessElevated()) enterSystemFolder();

  // The language of every window: /LANG= (when the line parsed), else the person's own.
  SetupTexts texts(GetModuleHandleW(nullptr));
  texts.choose(parsed == kOptionsOk ? options.language : nullptr);

  // The log is checked first: a run asked to keep one does nothing without it, as Windows
  // Installer refuses a log it cannot write (1622). An elevated run opens a file a standard
  // user may have prepared, so it follows no link.
  SetupLog log;
  // An elevated relaunch sends its lines to its parent, which owns the file.
  const bool toParent = options.elevatedRelaunch && options.logPipe[0] != L'\0';
  const DWORD logError =
      toParent ? log.connect(options.logPipe, logServerProcessId(options.logPipe))
      : options.logPath[0] != L'\0' ? log.open(options.logPath, options.elevatedRelaunch, isProcessElevated())
                                     : 0;
  if (logError != 0) {
    wchar_t text[1024], reason[600];
    texts.load(IDS_LOG_UNWRITABLE, text, kPatternUnits);
    logFailureText(toParent ? options.logPipe : options.logPath, logError, reason, 600);
    boundedConcat(text, 1024, L"\r\n");
    boundedConcat(text, 1024, reason);
    boundedConcat(text, 1024, L"\r\n");
    if (!printTo(STD_ERROR_HANDLE, text) && options.mode != SetupMode::Silent) showMessage(texts, text, MB_ICONERROR);
    OutputDebugStringW(text);
    return kSetupLogFailed;
  }
  log.format(L"command line: %s", arguments);

  // wsprintfW writes at most 1024 units; the usage text is longer and stands alone.
  wchar_t usage[4096];
  texts.load(IDS_USAGE, usage, 4096);
  int code = kSetupInstalled;
  if (parsed != kOptionsOk) {
    // The log is English whatever the language of the message.
    wchar_t pattern[kPatternUnits], reason[1024];
    texts.english(optionsText(parsed), pattern, kPatternUnits);
    wsprintfW(reason, pattern, problem);
    log.format(L"invalid command line: %s", reason);
    if (parsed == kOptionsBadDir && options.installDir[0] != L'\0') {
      texts.english(refusalTextId(installDirShape(options.installDir)), pattern, kPatternUnits);
      log.format(L"the /D= folder \"%s\": %s", options.installDir, pattern);
    }
    texts.load(optionsText(parsed), pattern, kPatternUnits);
    wsprintfW(reason, pattern, problem);
    if (options.mode != SetupMode::Silent) {
      wchar_t text[4096 + 1024];
      boundedCopy(text, 4096 + 1024, reason);
      boundedConcat(text, 4096 + 1024, L"\r\n\r\n");
      boundedConcat(text, 4096 + 1024, usage);
      if (!printToConsole(text)) showMessage(texts, text, MB_ICONERROR);
    }
    code = kSetupBadCommandLine;
  } else if (options.mode == SetupMode::Help) {
    if (!printToConsole(usage)) showMessage(texts, usage, MB_ICONINFORMATION);
  } else {
    SetupSession session(options, log, texts, self);
    code = runMode(session, options, log);
  }
  log.format(L"result: %s (exit code %d)", resultText(code), code);
  return code;
}

}  // namespace

// The loader enters with only 4-byte stack alignment; realign so that code compiled for
// the usual 16-byte alignment is safe below this frame.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void setupEntry() {
  // Before anything writes into the image's data: the copy an install keeps is checked
  // against the image as the loader made it.
  SelfCopy self;
  self.capture();
  restrictDllSearch();
  timelineMark("setup-entry");
  const int code = setupMain(self);
  timelineMark("setup-exit");
  timelineWrite();
  ExitProcess(static_cast<UINT>(code));
}
