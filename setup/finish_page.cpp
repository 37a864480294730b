#include "setup/finish_page.h"

#include <commctrl.h>
#include <shellapi.h>

#include "foundation/path.h"
#include "running/running_programs.h"
#include "setup/program_start.h"
#include "setup/web_address.h"

namespace {

const PageControl kControls[] = {
    // Three lines for a long folder name.
    {kFinishText, 0, kStaticClass, kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop, kBodyWidth, 54},
    {kFinishDetails, 0, kStaticClass, kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 92},
    {kFinishRun, 0, kButtonClass, kTab | BS_AUTOCHECKBOX, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 22},
    {kFinishHint, 0, kStaticClass, kText, IDS_FINISH_HINT, kBodyLeft, kHintTop, kBodyWidth, kHintHeight},
    {kFinishRestart, kControlBold, kStaticClass, kText, IDS_FINISH_RESTART, kBodyLeft, kBodyTop + 96, kBodyWidth, 44},
    // Below the restart message: restart now or later (the default: nothing of the person's
    // open work is at stake until they choose).
    {kFinishRestartNow, 0, kButtonClass, kTab | BS_AUTORADIOBUTTON, IDS_FINISH_RESTART_NOW, kBodyLeft, kBodyTop + 142,
     kBodyWidth, 22},
    {kFinishRestartLater, 0, kButtonClass, WS_CHILD | BS_AUTORADIOBUTTON, IDS_FINISH_RESTART_LATER, kBodyLeft,
     kBodyTop + 164, kBodyWidth, 22},
    // Below the reason of a failure; a link reached by Tab, opened by Enter or a click.
    // Two lines: the address gets a line of its own beside the vendor's panel.
    {kFinishSupport, 0, WC_LINK, kTab, 0, kBodyLeft, kBodyTop + 162, kBodyWidth, 36},
    // In the Run check box's place when Run is not offered, above the restart message.
    {kFinishNoRun, 0, kStaticClass, kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 34},
};

// Where the support link stands below the restart choices.
constexpr int kSupportBelowRestart = kBodyTop + 188;

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_FINISH_TITLE, ""},
    {kHeaderSubtitle, IDS_FINISH_SUBTITLE, "n"},
    {kHeaderTitle, IDS_FINISH_RESTART_TITLE, ""},
    {kHeaderSubtitle, IDS_FINISH_RESTART_SUBTITLE, "n"},
    {kHeaderTitle, IDS_FAILED_TITLE, ""},
    {kHeaderSubtitle, IDS_FAILED_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_FINISH, ""},
    {kFinishText, IDS_FINISH_TEXT, "nvp"},
    {kFinishText, IDS_FINISH_REPAIRED, "nvp"},
    {kFinishText, IDS_FAILED_TEXT, "n"},
    {kHeaderTitle, IDS_CANCELLED_TITLE, ""},
    {kFinishText, IDS_CANCELLED_TEXT, "n"},
    {kFinishRun, IDS_FINISH_RUN, "n"},
    {kFinishNoRun, IDS_FINISH_NO_RUN, "n"},
    {kFinishDetails, IDS_FAILED_ELEVATED, "u"},
    {kFinishDetails, IDS_FAIL_DETAILS_NO_LOG, "r"},
    {kFinishDetails, IDS_FAIL_DETAILS_LOG, "rp"},
    {kFinishSupport, IDS_FINISH_SUPPORT, "w"},
};

// Asks the platform to restart the computer, the shutdown privilege enabled first (a
// person's token holds it disabled); false when the platform refuses.
bool restartComputer() {
  KernelHandle token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out())) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  return ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                                       SHTDN_REASON_FLAG_PLANNED) != FALSE;
}

}  // namespace

ControlTable FinishPage::controls() const { return tableOf(kControls); }
TextTable FinishPage::shownTexts() const { return textsOf(kTexts); }

void FinishPage::enter() {
  const SetupProduct& product = state_.product;
  const bool installed = isInstalledCode(state_.result);
  wchar_t text[kTextUnits];
  if (installed) {
    formatText(state_.texts, text, state_.choices.repair ? IDS_FINISH_REPAIRED : IDS_FINISH_TEXT, product.displayName,
               product.version, state_.choices.installDir);
    state_.setText(kFinishText, text);
    wchar_t name[kTextUnits];
    escapeMnemonics(product.displayName, name, kTextUnits);
    formatText(state_.texts, text, IDS_FINISH_RUN, name);
    state_.setText(kFinishRun, text);
    // A main program that was closed for the install opens again anyway.
    wchar_t program[kPathUnits];
    const bool reopens = joinPath(program, state_.choices.installDir, product.mainExe) && mainProgramClosed(program);
    CheckDlgButton(state_.window, kFinishRun, reopens || restart() ? BST_UNCHECKED : BST_CHECKED);
    EnableWindow(state_.item(kFinishRun), !restart());
    // An elevated wizard without the person's unelevated shell could start the product only
    // with its own elevated token: Run is not offered, and the page says why.
    runOffered_ = product.mainExe[0] != L'\0' && state_.session.canStartPrograms();
    if (product.mainExe[0] != L'\0' && !runOffered_) {
      formatText(state_.texts, text, IDS_FINISH_NO_RUN, product.displayName);
      state_.setText(kFinishNoRun, text);
      state_.session.logLine(L"Run is not offered: this process is elevated and no unelevated shell is there to "
                             L"start the product with the person's own rights");
    }
    state_.setText(kFinishDetails, L"");
  } else {
    runOffered_ = false;
    formatText(state_.texts, text, cancelled() ? IDS_CANCELLED_TEXT : IDS_FAILED_TEXT, product.displayName);
    state_.setText(kFinishText, text);
    // A run the product's run lock refused has its reason here too (session relaunchElevated).
    if (state_.elevatedRun && state_.result != kSetupAlreadyRunning) {
      formatText(state_.texts, text, IDS_FAILED_ELEVATED, static_cast<unsigned>(state_.result));
    } else {
      wchar_t details[kLineUnits];
      state_.session.failureDetails(details);
      // The line may start in lower case (it is also a log line); on the page it is a sentence.
      CharUpperBuffW(details, 1);
      boundedCopy(text, kTextUnits, details);
    }
    state_.setText(kFinishDetails, text);
  }
  // One of the two: the run check box (or why it is not offered) after a success, the reason
  // after a failure.
  const bool noRun = installed && product.mainExe[0] != L'\0' && !runOffered_;
  ShowWindow(state_.item(kFinishRun), runOffered_ ? SW_SHOWNA : SW_HIDE);
  // A cancelled install needs no reason: the text says what happened.
  ShowWindow(state_.item(kFinishDetails), installed || cancelled() ? SW_HIDE : SW_SHOWNA);
  ShowWindow(state_.item(kFinishNoRun), noRun ? SW_SHOWNA : SW_HIDE);
  ShowWindow(state_.item(kFinishRestart), restart() ? SW_SHOWNA : SW_HIDE);
  ShowWindow(state_.item(kFinishRestartNow), restart() ? SW_SHOWNA : SW_HIDE);
  ShowWindow(state_.item(kFinishRestartLater), restart() ? SW_SHOWNA : SW_HIDE);
  if (restart()) CheckRadioButton(state_.window, kFinishRestartNow, kFinishRestartLater, kFinishRestartLater);
  // Only a web address is a link: the shell would run or open anything else.
  const bool support = isWebAddress(product.supportURL);
  if (support) {
    formatText(state_.texts, text, IDS_FINISH_SUPPORT, product.supportURL);
    state_.setText(kFinishSupport, text);
  }
  ShowWindow(state_.item(kFinishSupport), support ? SW_SHOWNA : SW_HIDE);
}

PageMove FinishPage::command(int id, int code) {
  const bool activated = code == static_cast<int>(NM_CLICK) || code == static_cast<int>(NM_RETURN);
  if (id == kFinishSupport && activated && isWebAddress(state_.product.supportURL)) {
    ShellExecuteW(state_.window, L"open", state_.product.supportURL, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return PageMove::Stay;
}

bool FinishPage::mainProgramClosed(const wchar_t* program) const {
  const RunningPrograms* programs = state_.session.programs();
  if (programs == nullptr || !state_.options.restartApplications) return false;
  for (uint32_t i = 0; i < programs->closedCount(); ++i) {
    if (lstrcmpiW(programs->closedAt(i).image, program) == 0) return true;
  }
  return false;
}

void FinishPage::layout(UINT dpi, bool rightToLeft) {
  PageControl placed[sizeof(kControls) / sizeof(kControls[0])];
  for (size_t i = 0; i < sizeof(kControls) / sizeof(kControls[0]); ++i) {
    placed[i] = kControls[i];
    if (placed[i].id == kFinishSupport && restart()) placed[i].y = kSupportBelowRestart;
  }
  layoutControls(state_.window, tableOf(placed), dpi, rightToLeft, state_.panelWidth);
}

PageMove FinishPage::next() {
  if (restart() && state_.checked(kFinishRestartNow)) {
    wchar_t caption[kTextUnits], question[kTextUnits];
    loadText(state_.texts, IDS_FINISH_RESTART_TITLE, caption);
    loadText(state_.texts, IDS_FINISH_RESTART_QUESTION, question);
    if (MessageBoxW(state_.window, question, caption,
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | state_.texts.messageBoxStyle()) != IDYES) {
      return PageMove::Stay;
    }
    if (restartComputer()) {
      state_.session.logLine(L"restart of the computer asked for");
    } else {
      state_.session.logLine(L"the restart of the computer was refused");
    }
    return PageMove::Close;
  }
  if (runOffered_ && isInstalledCode(state_.result) && state_.checked(kFinishRun)) runProduct();
  return PageMove::Close;
}

// Starts the installed main program from the install folder, with the person's own rights:
// a double-clicked setup.exe runs unelevated (the manifest asks for no elevation; an
// all-users install ran in the elevated copy); one started elevated hands the start to the
// unelevated shell's process (startWithOwnRights), and without one Run is not offered.
void FinishPage::runProduct() {
  wchar_t program[kPathUnits];
  const wchar_t* folder = state_.choices.installDir;
  if (!joinPath(program, folder, state_.product.mainExe)) return;
  startWithOwnRights(program, folder);
}

