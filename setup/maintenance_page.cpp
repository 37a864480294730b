#include "setup/maintenance_page.h"

namespace {

constexpr int kNoteIndent = 18;
// Each choice: its button, then its note below it (the repair's of three lines).
constexpr int kRepairTop = kBodyTop + 38;
constexpr int kModifyTop = kRepairTop + 68;
constexpr int kRemoveTop = kModifyTop + 44;

const PageControl kControls[] = {
    {kMaintenanceIntro, 0, kStaticClass, kText, 0, kBodyLeft, kBodyTop, kBodyWidth, 36},
    {kMaintenanceRepair, kControlBold, kButtonClass, kTab | BS_AUTORADIOBUTTON, IDS_MAINT_REPAIR, kBodyLeft, kRepairTop,
     kBodyWidth, 20},
    {kMaintenanceRepairNote, 0, kStaticClass, kText, IDS_MAINT_REPAIR_NOTE, kBodyLeft + kNoteIndent, kRepairTop + 20,
     kBodyWidth - kNoteIndent, 44},
    {kMaintenanceModify, kControlBold, kButtonClass, WS_CHILD | BS_AUTORADIOBUTTON, 0, kBodyLeft, kModifyTop, kBodyWidth,
     20},
    {kMaintenanceModifyNote, 0, kStaticClass, kText, IDS_MAINT_MODIFY_NOTE, kBodyLeft + kNoteIndent, kModifyTop + 20,
     kBodyWidth - kNoteIndent, 20},
    {kMaintenanceRemove, kControlBold, kButtonClass, WS_CHILD | BS_AUTORADIOBUTTON, IDS_MAINT_REMOVE, kBodyLeft,
     kRemoveTop, kBodyWidth, 20},
    {kMaintenanceRemoveNote, 0, kStaticClass, kText, 0, kBodyLeft + kNoteIndent, kRemoveTop + 20,
     kBodyWidth - kNoteIndent, 30},
};

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_MAINT_TITLE, ""},
    {kHeaderSubtitle, IDS_MAINT_SUBTITLE, "nv"},
    {IDOK, IDS_WIZ_NEXT, ""},
    {kMaintenanceIntro, IDS_MAINT_INTRO, "nv"},
    {kMaintenanceModify, IDS_MAINT_ADD_SHORTCUT, ""},
    {kMaintenanceModify, IDS_MAINT_REMOVE_SHORTCUT, ""},
    {kMaintenanceRemoveNote, IDS_MAINT_REMOVE_NOTE, "n"},
};

}  // namespace

ControlTable MaintenancePage::controls() const { return tableOf(kControls); }
TextTable MaintenancePage::shownTexts() const { return textsOf(kTexts); }

void MaintenancePage::create() {
  const SetupProduct& product = state_.product;
  wchar_t text[kTextUnits];
  formatText(state_.texts, text, IDS_MAINT_INTRO, product.displayName, product.version);
  state_.setText(kMaintenanceIntro, text);
  loadText(state_.texts, product.installedShortcut ? IDS_MAINT_REMOVE_SHORTCUT : IDS_MAINT_ADD_SHORTCUT, text);
  state_.setText(kMaintenanceModify, text);
  formatText(state_.texts, text, IDS_MAINT_REMOVE_NOTE, product.displayName);
  state_.setText(kMaintenanceRemoveNote, text);
  CheckRadioButton(state_.window, kMaintenanceRepair, kMaintenanceRemove, kMaintenanceRepair);
}

void MaintenancePage::enter() {
  // A shortcut needs the product's main program; without one there is nothing to change.
  const bool modifiable = state_.product.mainExe[0] != L'\0';
  ShowWindow(state_.item(kMaintenanceModify), modifiable ? SW_SHOWNA : SW_HIDE);
  ShowWindow(state_.item(kMaintenanceModifyNote), modifiable ? SW_SHOWNA : SW_HIDE);
}

PageMove MaintenancePage::next() {
  if (state_.checked(kMaintenanceRemove)) {
    state_.session.logLine(L"maintenance: Remove");
    state_.result = state_.session.startUninstaller() ? kSetupInstalled : kSetupFailed;
    return PageMove::Close;
  }
  state_.session.repairChoices(state_.choices);
  if (state_.checked(kMaintenanceModify)) {
    state_.choices.shortcut = !state_.product.installedShortcut;
    state_.session.logLine(state_.choices.shortcut ? L"maintenance: Change, adding the desktop shortcut"
                                                   : L"maintenance: Change, removing the desktop shortcut");
  } else {
    state_.session.logLine(L"maintenance: Repair");
  }
  return PageMove::Next;
}
