// The wizard's license page, after Welcome when the vendor gave a license (mksetup --setup
// --license, one per language as <tag>=<file> where the vendor has them): the agreement, in
// the wizard's language where there is one, in a read-only rich edit control (RTF as written, or UTF-8 text)
// and the two choices, "I do not accept" selected at first. Next goes on only once the
// person accepted.
#pragma once
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "setup/wizard_page.h"

// Control identifiers (the wizard's tests read them).
enum LicenseControl : uint16_t {
  kLicenseIntro = 600,
  kLicenseText,
  kLicenseAccept,
  kLicenseDecline,
  kLicenseHint,
  kLicenseHost,  // the agreement's host where it does not read in the window's direction
};

class LicensePage : public WizardPage {
 public:
  explicit LicensePage(WizardState& state);
  // Reads the license from the bundle and loads the rich edit control's library; false when
  // the setup carries no license (the page is then left out of the sequence).
  bool load();
  ControlTable controls() const override { return {controls_, kControlCount}; }
  TextTable shownTexts() const override;
  // Fills the control with the agreement and selects "I do not accept".
  void create() override;
  // The agreement has the focus, so that the keyboard scrolls it.
  void enter() override;
  UINT titleId() const override { return IDS_LICENSE_TITLE; }
  UINT subtitleId() const override { return IDS_LICENSE_SUBTITLE; }
  bool canGoOn() const override { return state_.checked(kLicenseAccept); }
  bool canGoBack() const override { return true; }

 private:
  // Reads the agreement of the language with that /LANG= tag (null: the one without a
  // language) from the bundle; false when it has none.
  bool read(const wchar_t* tag);
  // The agreement's control text, or one made in its place that reads in that direction;
  // ready for the agreement.
  HWND inDirection(HWND text, bool rightToLeft);

  static constexpr size_t kControlCount = 5;
  PageControl controls_[kControlCount];
  ModuleHandle richEdit_;
  HWND text_ = nullptr;  // the agreement's control
  HeapBlock<uint8_t> license_;
  uint32_t licenseSize_ = 0;
  bool rtf_ = false;
};
