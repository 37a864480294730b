// The wizard's progress page: closes the programs in use when the person chose so, runs the
// install with the choices made (on a worker thread, or in an elevated copy of setup.exe for
// an all-users install without administrative rights) and shows its percentages. Cancel
// (Esc, closing the window) asks once, then has the installer stop at its next entry and
// take back the whole run; the finish page then says so. An elevated copy that installs has
// its own Cancel (the /P window), so this page has none then.
#pragma once
#include "setup/install_worker.h"
#include "setup/wizard_page.h"

// Control identifiers.
enum ProgressControl : uint16_t {
  kProgressStatus = 300,
  kProgressBar,
  kProgressPercent,
  kProgressNote,
};

class ProgressPage : public WizardPage {
 public:
  explicit ProgressPage(WizardState& state) : WizardPage(state) {}
  ControlTable controls() const override;
  TextTable shownTexts() const override;
  void create() override;
  // Starts the install.
  void enter() override;
  UINT titleId() const override { return IDS_PROGRESS_TITLE; }
  UINT subtitleId() const override { return IDS_PROGRESS_SUBTITLE; }
  bool canGoOn() const override { return false; }
  bool canCancel() const override { return running_ && !cancelling_ && !state_.elevatedRun; }
  UINT cancelQuestionId() const override { return IDS_PROGRESS_CANCEL_QUESTION; }
  // Asks the install to stop; the page stays until it has been taken back.
  bool cancelConfirmed() override;
  // The percentages; at the end Next to the finish page, or Back to the options page when
  // the person refused the elevation prompt (once).
  PageMove workerMessage(UINT message, WPARAM wParam) override;

 private:
  // What the install does: where it goes, or that an elevated copy does it.
  void showStatus();

  InstallWorker worker_;
  bool running_ = false;     // between enter and the install's end
  bool cancelling_ = false;  // the person asked to cancel
};
