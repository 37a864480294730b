/*
 * Shows the programs found in the chosen folder and turns the person's choice into
 * state_.closePrograms, which the progress page reads. The search and the display are separate:
 * wanted() and the look-again button call findPrograms(), while showPrograms() only reads the
 * result the session holds. wanted() relies on state_.choices.installDir, so the options page's
 * next() must have filled it first.
 */
#include "setup/programs_page.h"

#include "running/running_programs.h"

namespace {

constexpr int kListTop = kBodyTop + 40;
constexpr int kListHeight = 96;
constexpr int kLookAgainWidth = 130;
// The look-again button starts 6 below the list and is 25 high, so 38 leaves a gap of 7 before the
// choices.
constexpr int kChoicesTop = kListTop + kListHeight + 38;

// The list allows no selection, since the choice below applies to all programs in it. The close
// button has no text here because create() picks one of two.
const PageControl kControls[] = {
    {kProgramsIntro, 0, kStaticClass, kText, IDS_PROGRAMS_INTRO, kBodyLeft, kBodyTop, kBodyWidth, 36},
    {kProgramsList, 0, L"LISTBOX", kTab | WS_BORDER | WS_VSCROLL | LBS_NOSEL | LBS_NOINTEGRALHEIGHT, 0, kBodyLeft,
     kListTop, kBodyWidth, kListHeight},
    {kProgramsLookAgain, 0, kButtonClass, kTab | BS_PUSHBUTTON, IDS_PROGRAMS_LOOK_AGAIN,
     kBodyLeft + kBodyWidth - kLookAgainWidth, kListTop + kListHeight + 6, kLookAgainWidth, 25},
    {kProgramsClose, 0, kButtonClass, kTab | BS_AUTORADIOBUTTON, 0, kBodyLeft, kChoicesTop, kBodyWidth, 22},
    {kProgramsKeep, 0, kButtonClass, WS_CHILD | BS_AUTORADIOBUTTON, IDS_PROGRAMS_KEEP, kBodyLeft, kChoicesTop + 24,
     kBodyWidth, 22},
    {kProgramsHint, 0, kStaticClass, kText, IDS_PROGRAMS_HINT, kBodyLeft, kHintTop, kBodyWidth, kHintHeight},
};

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_PROGRAMS_TITLE, ""},
    {kHeaderSubtitle, IDS_PROGRAMS_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_INSTALL, ""},
    {kProgramsIntro, IDS_PROGRAMS_NONE, ""},
    {kProgramsClose, IDS_PROGRAMS_CLOSE, ""},
    {kProgramsClose, IDS_PROGRAMS_CLOSE_ONLY, ""},
};

}  // namespace

ControlTable ProgramsPage::controls() const { return tableOf(kControls); }
TextTable ProgramsPage::shownTexts() const { return textsOf(kTexts); }

void ProgramsPage::create() {
  wchar_t text[kTextUnits];
  // The wording depends on whether closed programs are to be restarted.
  loadText(state_.texts, state_.options.restartApplications ? IDS_PROGRAMS_CLOSE : IDS_PROGRAMS_CLOSE_ONLY, text);
  state_.setText(kProgramsClose, text);
  CheckRadioButton(state_.window, kProgramsClose, kProgramsKeep,
                   state_.options.closeApplications ? kProgramsClose : kProgramsKeep);
}

bool ProgramsPage::wanted(bool forward) {
  // Reset in both directions, so that a choice from an earlier visit does not survive when the
  // page is passed over for another folder.
  state_.closePrograms = false;
  // Going back, the search is not run at all.
  return forward && state_.session.findPrograms(state_.choices.installDir) > 0;
}

void ProgramsPage::enter() { showPrograms(); }

void ProgramsPage::showPrograms() {
  HWND list = state_.item(kProgramsList);
  // Without this, looking again would add the names to those already listed.
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const RunningPrograms* programs = state_.session.programs();
  const uint32_t count = programs != nullptr ? programs->count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(programs->at(i).name));
  }
  wchar_t text[kTextUnits];
  loadText(state_.texts, count > 0 ? IDS_PROGRAMS_INTRO : IDS_PROGRAMS_NONE, text);
  state_.setText(kProgramsIntro, text);
  // Once none is left there is nothing to choose.
  EnableWindow(state_.item(kProgramsClose), count > 0);
  EnableWindow(state_.item(kProgramsKeep), count > 0);
}

PageMove ProgramsPage::next() {
  const RunningPrograms* programs = state_.session.programs();
  // The close button stays checked while disabled, so the count is tested too: with no programs
  // left, nothing is to be closed.
  state_.closePrograms = programs != nullptr && programs->count() > 0 && state_.checked(kProgramsClose);
  return PageMove::Next;
}

PageMove ProgramsPage::command(int id, int code) {
  if (id == kProgramsLookAgain && code == BN_CLICKED) {
    // The count is not needed here: showPrograms() reads the new result, and the page stays open
    // even when it is empty.
    state_.session.findPrograms(state_.choices.installDir);
    showPrograms();
  }
  return PageMove::Stay;
}
