// The wizard's first page: what is installed (product, version, publisher), the space it
// needs and the space free on the chosen folder's drive, and an earlier install it goes over.
#pragma once
#include "setup/wizard_page.h"

// Control identifiers (the wizard's tests read them).
enum WelcomeControl : uint16_t {
  kWelcomeIntro = 100,
  kWelcomeProductLabel,
  kWelcomeVersionLabel,
  kWelcomePublisherLabel,
  kWelcomeNeededLabel,
  kWelcomeFreeLabel,
  kWelcomeProduct,
  kWelcomeVersion,
  kWelcomePublisher,
  kWelcomeNeeded,
  kWelcomeFree,
  kWelcomeInstalled,
  kWelcomeHint,
};

class WelcomePage : public WizardPage {
 public:
  explicit WelcomePage(WizardState& state) : WizardPage(state) {}
  ControlTable controls() const override;
  TextTable shownTexts() const override;
  void enter() override;
  UINT titleId() const override { return IDS_WELCOME_TITLE; }
  UINT subtitleId() const override { return IDS_WELCOME_SUBTITLE; }
  bool showsPanel() const override { return true; }
};
