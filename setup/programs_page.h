// The wizard's page of programs in use: shown after the options page when programs run from
// the chosen install folder (RunningPrograms through the session), before anything is
// installed. It names them and lets the person choose between closing them (the default;
// they open again when Setup ends) and leaving them open (the install completes at a
// restart), and looks again after the person closed some by hand. Closing itself happens on
// the progress page, off the window's thread.
#pragma once
#include "setup/wizard_page.h"

// Control identifiers (the wizard's tests read them).
enum ProgramsControl : uint16_t {
  kProgramsIntro = 500,
  kProgramsList,
  kProgramsLookAgain,
  kProgramsClose,
  kProgramsKeep,
  kProgramsHint,
};

class ProgramsPage : public WizardPage {
 public:
  explicit ProgramsPage(WizardState& state) : WizardPage(state) {}
  ControlTable controls() const override;
  TextTable shownTexts() const override;
  // The close choice's text and the switches' default.
  void create() override;
  // Going forward: looks for the programs in the chosen folder; the page is shown only when
  // there are any. Going back it is passed over.
  bool wanted(bool forward) override;
  void enter() override;
  UINT titleId() const override { return IDS_PROGRAMS_TITLE; }
  UINT subtitleId() const override { return IDS_PROGRAMS_SUBTITLE; }
  UINT nextTextId() const override { return IDS_WIZ_INSTALL; }
  bool canGoBack() const override { return true; }
  // Notes whether the progress page closes the programs.
  PageMove next() override;
  PageMove command(int id, int code) override;

 private:
  // Fills the list from the session's last look.
  void showPrograms();
};
