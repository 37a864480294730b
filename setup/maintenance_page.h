// The wizard's first page when this version of the product is installed already: Repair
// (the missing and damaged files, the shortcut and the registration put back), Change (add or
// remove the desktop shortcut, the one choice an install leaves to change) and Remove (the
// product's own uninstaller, which asks itself). Repair and Change go on to the install's
// pages as a repair; Remove closes the wizard.
#pragma once
#include "setup/wizard_page.h"

// Control identifiers (the wizard's tests read them).
enum MaintenanceControl : uint16_t {
  kMaintenanceIntro = 700,
  kMaintenanceRepair,
  kMaintenanceRepairNote,
  kMaintenanceModify,
  kMaintenanceModifyNote,
  kMaintenanceRemove,
  kMaintenanceRemoveNote,
};

class MaintenancePage : public WizardPage {
 public:
  explicit MaintenancePage(WizardState& state) : WizardPage(state) {}
  ControlTable controls() const override;
  TextTable shownTexts() const override;
  // Repair chosen; Change only where the product has a main program for a shortcut.
  void create() override;
  void enter() override;
  UINT titleId() const override { return IDS_MAINT_TITLE; }
  UINT subtitleId() const override { return IDS_MAINT_SUBTITLE; }
  // Repair and Change fill the choices of a repair (Change with the shortcut turned over)
  // and go on; Remove starts the uninstaller and closes with 0 (1603 when it cannot be).
  PageMove next() override;
};
