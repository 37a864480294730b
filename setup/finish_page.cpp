#include "setup/finish_page.h"

#include <commctrl.h>
#include <shellapi.h>

#include "foundation/output_file.h"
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
    // Below the reason of a failure; a link reached by Tab, opened by Enter or a click.
    // Two lines: the address gets a line of its own beside the vendor's panel.
    {kFinishSupport, 0, WC_LINK, kTab, 0, kBodyLeft, kBodyTop + 162, kBodyWidth, 36},
    // In the Run check box's place when Run is not offered, above the restart message.
    {kFinishNoRun, 0, kStaticClass, kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 34},
};

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_FINISH_TITLE, ""},
    {kHeaderSubtitle, IDS_FINISH_SUBTITLE, "n"},
    {kHeaderTitle, IDS_FAILED_TITLE, ""},
    {kHeaderSubtitle, IDS_FAILED_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_FINISH, ""},
    {kFinishText, IDS_FINISH_TEXT, "nvp"},
    {kFinishText, IDS_FAILED_TEXT, "n"},
    {kFinishRun, IDS_FINISH_RUN, "n"},
    {kFinishNoRun, IDS_FINISH_NO_RUN, "n"},
    {kFinishDetails, IDS_FAILED_ELEVATED, "u"},
    {kFinishDetails, IDS_FAIL_DETAILS_NO_LOG, "r"},
    {kFinishDetails, IDS_FAIL_DETAILS_LOG, "rp"},
    {kFinishSupport, IDS_FINISH_SUPPORT, "w"},
};

}  // namespace

ControlTable FinishPage::controls() const { return tableOf(kControls); }
TextTable FinishPage::shownTexts() const { return textsOf(kTexts); }

void FinishPage::enter() {
  const SetupProduct& product = state_.product;
  const bool installed = isInstalledCode(state_.result);
  wchar_t text[kTextUnits];
  if (installed) {
    formatText(state_.texts, text, IDS_FINISH_TEXT, product.displayName, product.version, state_.choices.installDir);
    state_.setText(kFinishText, text);
    wchar_t name[kTextUnits];
    escapeMnemonics(product.displayName, name, kTextUnits);
    formatText(state_.texts, text, IDS_FINISH_RUN, name);
    state_.setText(kFinishRun, text);
    // A main program that was closed for the install opens again anyway.
    wchar_t program[kPathUnits];
    const bool reopens = joinPath(program, state_.choices.installDir, product.mainExe) && mainProgramClosed(program);
    CheckDlgButton(state_.window, kFinishRun, reopens ? BST_UNCHECKED : BST_CHECKED);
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
    formatText(state_.texts, text, IDS_FAILED_TEXT, product.displayName);
    state_.setText(kFinishText, text);
    // A run the product's run lock refused has its reason here too (session relaunchElevated).
    if (state_.elevatedRun && state_.result != kSetupAlreadyRunning) {
      formatText(state_.texts, text, IDS_FAILED_ELEVATED, static_cast<unsigned>(state_.result));
    } else {
      wchar_t details[520];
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
  ShowWindow(state_.item(kFinishDetails), installed ? SW_HIDE : SW_SHOWNA);
  ShowWindow(state_.item(kFinishNoRun), noRun ? SW_SHOWNA : SW_HIDE);
  ShowWindow(state_.item(kFinishRestart), state_.result == kSetupRestartRequired ? SW_SHOWNA : SW_HIDE);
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

PageMove FinishPage::next() {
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

