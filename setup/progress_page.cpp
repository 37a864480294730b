#include "setup/progress_page.h"

#include <commctrl.h>

namespace {

const PageControl kControls[] = {
    // One line: a long folder is shortened in the middle rather than cut off.
    {kProgressStatus, 0, kStaticClass, kText | SS_PATHELLIPSIS, 0, kBodyLeft, kBodyTop, kBodyWidth, 20},
    {kProgressBar, 0, kProgressClass, WS_CHILD, 0, kBodyLeft, kBodyTop + 30, kBodyWidth, 20},
    {kProgressPercent, 0, kStaticClass, kText, 0, kBodyLeft, kBodyTop + 56, kBodyWidth, 20},
    {kProgressNote, 0, kStaticClass, kText, IDS_PROGRESS_NOTE, kBodyLeft, kHintTop - 20, kBodyWidth, 40},
};

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_PROGRESS_TITLE, ""},
    {kHeaderSubtitle, IDS_PROGRESS_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_NEXT, ""},
    {kProgressStatus, IDS_PROGRESS_STATUS, "nvp"},
    {kProgressStatus, IDS_PROGRESS_REPAIRING, "nvp"},
    {kProgressStatus, IDS_PROGRESS_ELEVATED, ""},
    {kProgressStatus, IDS_PROGRESS_CLOSING, ""},
    {kProgressStatus, IDS_PROGRESS_CANCELLING, ""},
    {kProgressPercent, IDS_PROGRESS_PERCENT, "%"},
};

}  // namespace

ControlTable ProgressPage::controls() const { return tableOf(kControls); }
TextTable ProgressPage::shownTexts() const { return textsOf(kTexts); }

void ProgressPage::create() { SendDlgItemMessageW(state_.window, kProgressBar, PBM_SETRANGE32, 0, 100); }

void ProgressPage::enter() {
  const SetupChoices& choices = state_.choices;
  // A for-all-users install needs administrative rights: the elevated copy of setup.exe does
  // the install and shows its own progress. A relaunched copy never asks again.
  state_.elevatedRun = choices.allUsers && !state_.session.isElevated() && !state_.options.elevatedRelaunch;
  const bool elevated = state_.elevatedRun;
  wchar_t text[kTextUnits];
  if (state_.closePrograms) {
    loadText(state_.texts, IDS_PROGRESS_CLOSING, text);
    state_.setText(kProgressStatus, text);
  } else {
    showStatus();
  }
  HWND bar = state_.item(kProgressBar);
  SetWindowLongW(bar, GWL_STYLE, (GetWindowLongW(bar, GWL_STYLE) & ~PBS_MARQUEE) | (elevated ? PBS_MARQUEE : 0));
  SendMessageW(bar, PBM_SETMARQUEE, elevated, 0);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  wchar_t percent[64];
  formatPercent(0, percent, 64);
  formatText(state_.texts, text, IDS_PROGRESS_PERCENT, percent);
  state_.setText(kProgressPercent, elevated ? L"" : text);
  running_ = true;
  cancelling_ = false;
  // A worker that cannot start ends the run as a failed install would.
  if (!worker_.start(state_.window, state_.session, choices, elevated, state_.closePrograms)) {
    PostMessageW(state_.window, kMsgInstallDone, static_cast<WPARAM>(kSetupFailed), 0);
  }
}

bool ProgressPage::cancelConfirmed() {
  cancelling_ = true;
  worker_.requestStop();
  state_.session.logLine(L"cancel: asked on the progress page; the installer is told to stop");
  wchar_t text[kTextUnits];
  loadText(state_.texts, IDS_PROGRESS_CANCELLING, text);
  state_.setText(kProgressStatus, text);
  return false;
}

void ProgressPage::showStatus() {
  wchar_t text[kTextUnits];
  if (cancelling_) {
    loadText(state_.texts, IDS_PROGRESS_CANCELLING, text);
  } else if (state_.elevatedRun) {
    loadText(state_.texts, IDS_PROGRESS_ELEVATED, text);
  } else {
    const SetupChoices& choices = state_.choices;
    formatText(state_.texts, text, choices.repair ? IDS_PROGRESS_REPAIRING : IDS_PROGRESS_STATUS, state_.product.displayName,
               state_.product.version, choices.installDir);
  }
  state_.setText(kProgressStatus, text);
}

PageMove ProgressPage::workerMessage(UINT message, WPARAM wParam) {
  if (message == kMsgProgramsClosed) {
    showStatus();
    return PageMove::Stay;
  }
  if (message == kMsgInstallPercent) {
    SendDlgItemMessageW(state_.window, kProgressBar, PBM_SETPOS, wParam, 0);
    wchar_t text[kTextUnits];
    wchar_t percent[64];
    formatPercent(static_cast<uint32_t>(wParam), percent, 64);
    formatText(state_.texts, text, IDS_PROGRESS_PERCENT, percent);
    state_.setText(kProgressPercent, text);
    return PageMove::Stay;
  }
  worker_.wait();
  running_ = false;
  const int result = static_cast<int>(wParam);
  if (state_.elevatedRun && result == kSetupCancelled && state_.session.elevationRefused() && !state_.elevationRefused) {
    // The person refused the elevation prompt: only the per-user install remains.
    state_.elevationRefused = true;
    return PageMove::Back;
  }
  state_.result = result;
  return PageMove::Next;
}
