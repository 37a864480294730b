// The wizard's last page: after a success, where the product went, a check box to run it (or,
// when it could start it only with an elevated token, why it does not offer to) and,
// when files were in use, that a restart completes the installation, with the choice to
// restart now (after a confirmation) or later, Run then unchecked and disabled: the old
// program still runs and its files are replaced only at the restart; after a failure, what
// happened and why; either way the vendor's support address as a link when the properties
// give one. Finish (or Escape) closes the wizard.
#pragma once
#include "setup/wizard_page.h"

// Control identifiers (the wizard's tests read them).
enum FinishControl : uint16_t {
  kFinishText = 400,
  kFinishDetails,
  kFinishRun,
  kFinishHint,
  kFinishRestart,
  kFinishSupport,
  kFinishNoRun,
  kFinishRestartNow,
  kFinishRestartLater,
};

class FinishPage : public WizardPage {
 public:
  explicit FinishPage(WizardState& state) : WizardPage(state) {}
  ControlTable controls() const override;
  TextTable shownTexts() const override;
  void enter() override;
  UINT titleId() const override {
    return restart()                        ? IDS_FINISH_RESTART_TITLE
           : isInstalledCode(state_.result) ? IDS_FINISH_TITLE
           : cancelled()                    ? IDS_CANCELLED_TITLE
                                            : IDS_FAILED_TITLE;
  }
  UINT subtitleId() const override {
    return restart()                           ? IDS_FINISH_RESTART_SUBTITLE
           : isInstalledCode(state_.result) ? IDS_FINISH_SUBTITLE
                                            : IDS_FAILED_SUBTITLE;
  }
  // The support link moves below the restart choices when they are shown.
  void layout(UINT dpi, bool rightToLeft) override;
  UINT nextTextId() const override { return IDS_WIZ_FINISH; }
  bool isFinal() const override { return true; }
  bool showsPanel() const override { return true; }
  // The support link, clicked or Enter pressed on it: the address opens in the browser.
  PageMove command(int id, int code) override;
  // Starts the product when the person left Run checked, then closes; with "Restart now",
  // asks to restart the computer (No stays on the page).
  PageMove next() override;

 private:
  // Whether the product's main program was closed for the install (it opens again as Setup
  // ends).
  bool mainProgramClosed(const wchar_t* program) const;
  void runProduct();
  // Whether the install needs a restart to complete (files were in use).
  bool restart() const { return state_.result == kSetupRestartRequired; }
  // Whether the person cancelled the install on the progress page (it was taken back).
  bool cancelled() const { return state_.result == kSetupCancelled; }

  bool runOffered_ = false;  // the Run check box is shown (enter)
};
