#include "setup/options_page.h"

#include <shlwapi.h>

#include "foundation/output_file.h"
#include "setup/wizard_browse.h"

namespace {

constexpr int kFolderTop = kBodyTop + 20;
constexpr int kFolderWidth = kBodyWidth - kButtonWidth - 8;

const PageControl kControls[] = {
    {kOptionsFolderLabel, 0, kStaticClass, kLabel, IDS_OPTIONS_FOLDER, kBodyLeft, kBodyTop, kBodyWidth, 18},
    {kOptionsFolder, 0, kEditClass, kTab | WS_BORDER | ES_AUTOHSCROLL, 0, kBodyLeft, kFolderTop, kFolderWidth, 25},
    {kOptionsBrowse, 0, kButtonClass, kTab | BS_PUSHBUTTON, IDS_OPTIONS_BROWSE, kBodyLeft + kFolderWidth + 8,
     kFolderTop, kButtonWidth, 25},
    {kOptionsSpace, 0, kStaticClass, kText, 0, kBodyLeft, kFolderTop + 32, kBodyWidth, 20},
    {kOptionsError, kControlAlert, kStaticClass, kText, 0, kBodyLeft, kFolderTop + 54, kBodyWidth, 40},
    {kOptionsScopeLabel, kControlBold, kStaticClass, kText, IDS_OPTIONS_SCOPE, kBodyLeft, kFolderTop + 96, kBodyWidth,
     20},
    {kOptionsAllUsers, 0, kButtonClass, kTab | BS_AUTORADIOBUTTON, IDS_OPTIONS_ALL_USERS, kBodyLeft + 12,
     kFolderTop + 118, kBodyWidth - 12, 22},
    {kOptionsOnlyMe, 0, kButtonClass, WS_CHILD | BS_AUTORADIOBUTTON, IDS_OPTIONS_ONLY_ME, kBodyLeft + 12,
     kFolderTop + 142, kBodyWidth - 12, 22},
    {kOptionsShortcut, 0, kButtonClass, kTab | BS_AUTOCHECKBOX, IDS_OPTIONS_SHORTCUT, kBodyLeft, kFolderTop + 174,
     kBodyWidth, 22},
    {kOptionsHint, 0, kStaticClass, kText, IDS_OPTIONS_HINT, kBodyLeft, kHintTop, kBodyWidth, kHintHeight},
};

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_OPTIONS_TITLE, ""},
    {kHeaderSubtitle, IDS_OPTIONS_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_INSTALL, ""},
    {kOptionsSpace, IDS_OPTIONS_SPACE, "bdb"},
    {kOptionsSpace, IDS_OPTIONS_SPACE_NEEDED, "b"},
    {kOptionsError, IDS_OPTIONS_NO_ELEVATION, ""},
    {kOptionsError, IDS_DIR_NOT_ABSOLUTE, ""},
    {kOptionsError, IDS_DIR_TOO_LONG, ""},
    {kOptionsError, IDS_DIR_DRIVE_ROOT, ""},
    {kOptionsError, IDS_DIR_NO_SPACE, ""},
    {kOptionsError, IDS_DIR_INVALID_CHARACTER, ""},
    {kOptionsError, IDS_DIR_TRAILING_DOT, ""},
    {kOptionsError, IDS_DIR_WINDOWS, ""},
    {kOptionsError, IDS_DIR_SHARED, ""},
    {kOptionsError, IDS_DIR_OTHER_PRODUCT, "pn"},
};

}  // namespace

ControlTable OptionsPage::controls() const { return tableOf(kControls); }
TextTable OptionsPage::shownTexts() const { return textsOf(kTexts); }

void OptionsPage::create() {
  const SetupOptions& options = state_.options;
  // A folder reads from left to right in every language: the field keeps its box in a
  // mirrored window but not the mirroring of its text.
  HWND folder = state_.item(kOptionsFolder);
  SetWindowLongW(folder, GWL_EXSTYLE,
                 GetWindowLongW(folder, GWL_EXSTYLE) & ~(WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT));
  const bool allUsers = options.scope != SetupScope::CurrentUser;
  CheckRadioButton(state_.window, kOptionsAllUsers, kOptionsOnlyMe, allUsers ? kOptionsAllUsers : kOptionsOnlyMe);
  CheckDlgButton(state_.window, kOptionsShortcut, options.shortcut == SetupShortcut::No ? BST_UNCHECKED : BST_CHECKED);
  SendDlgItemMessageW(state_.window, kOptionsFolder, EM_SETLIMITTEXT, kPathUnits - 1, 0);
  if (options.installDir[0] != L'\0') {
    setFolder(options.installDir);
    folderTyped_ = true;
  } else if (state_.product.installed && state_.product.installedLocation[0] != L'\0') {
    // The earlier install's folder, where it may stay (the same proposal as /S without /D=).
    wchar_t folder[kPathUnits];
    state_.session.proposedInstallDir(allUsers, state_.bits, false, folder);
    setFolder(folder);
    folderTyped_ = true;
  } else {
    onScopeChanged();
  }
}

void OptionsPage::enter() {
  if (!state_.elevationRefused || refusalShown_) return;
  // Asked once, never again in this run.
  refusalShown_ = true;
  CheckRadioButton(state_.window, kOptionsAllUsers, kOptionsOnlyMe, kOptionsOnlyMe);
  EnableWindow(state_.item(kOptionsAllUsers), FALSE);
  onScopeChanged();
  wchar_t text[kTextUnits];
  loadText(state_.texts, IDS_OPTIONS_NO_ELEVATION, text);
  showError(text);
}

void OptionsPage::setFolder(const wchar_t* folder) {
  settingFolder_ = true;
  state_.setText(kOptionsFolder, folder);
  settingFolder_ = false;
  updateSpace();
}

void OptionsPage::updateSpace() {
  GetDlgItemTextW(state_.window, kOptionsFolder, state_.folder, kPathUnits);
  wchar_t needed[64], free[64], drive[kPathUnits];
  formatBytes(state_.product.bytesNeeded[state_.bits == 64 ? 1 : 0], needed, 64);
  formatBytes(state_.session.freeBytes(state_.folder), free, 64);
  driveOf(state_.folder, drive);
  wchar_t text[kTextUnits];
  // A folder without a drive has no free space to tell (the page then shows why it is refused).
  if (drive[0] != L'\0') formatText(state_.texts, text, IDS_OPTIONS_SPACE, needed, drive, free);
  else formatText(state_.texts, text, IDS_OPTIONS_SPACE_NEEDED, needed);
  state_.setText(kOptionsSpace, text);
}

// The folder follows the scope until the person types or picks one.
void OptionsPage::onScopeChanged() {
  if (folderTyped_) return;
  wchar_t folder[kPathUnits];
  state_.session.defaultInstallDir(state_.checked(kOptionsAllUsers), state_.bits, folder);
  setFolder(folder);
}

void OptionsPage::onBrowse() {
  wchar_t title[kTextUnits], current[kPathUnits], picked[kPathUnits];
  formatText(state_.texts, title, IDS_OPTIONS_BROWSE_TITLE, state_.product.displayName);
  GetDlgItemTextW(state_.window, kOptionsFolder, current, kPathUnits);
  if (!browseForFolder(state_.window, title, current, picked)) return;
  // A picked parent folder gets the product's own folder inside it, as people expect of an
  // install folder ("D:\Apps" becomes "D:\Apps\<productName>").
  wchar_t folder[kPathUnits];
  if (lstrcmpiW(PathFindFileNameW(picked), state_.product.productName) == 0 ||
      !joinPath(folder, picked, state_.product.productName)) {
    boundedCopy(folder, kPathUnits, picked);
  }
  folderTyped_ = true;
  setFolder(folder);
  showError(L"");
}

void OptionsPage::showError(const wchar_t* text) {
  state_.setText(kOptionsError, text);
  InvalidateRect(state_.item(kOptionsError), nullptr, TRUE);
}

PageMove OptionsPage::next() {
  SetupChoices& choices = state_.choices;
  GetDlgItemTextW(state_.window, kOptionsFolder, choices.installDir, kPathUnits);
  // Blanks around a typed folder and a closing backslash are not part of the name a
  // person means ("C:\Apps\Notes\ " is "C:\Apps\Notes"); the page shows what is used.
  // It is used and registered in the one form /D= gets too (normalizeInstallDir).
  StrTrimW(choices.installDir, L" \t");
  normalizeInstallDir(choices.installDir);
  setFolder(choices.installDir);
  wchar_t holder[520];
  const uint32_t refusal = state_.session.checkInstallDir(choices.installDir, state_.bits, holder);
  if (refusal != 0) {
    wchar_t text[520];
    state_.session.refusalText(refusal, choices.installDir, holder, false, text);
    showError(text);
    SendMessageW(state_.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(state_.item(kOptionsFolder)), TRUE);
    return PageMove::Stay;
  }
  choices.allUsers = state_.checked(kOptionsAllUsers);
  choices.shortcut = state_.checked(kOptionsShortcut);
  choices.bits = state_.bits;
  showError(L"");
  return PageMove::Next;
}

PageMove OptionsPage::command(int id, int code) {
  switch (id) {
    case kOptionsBrowse: onBrowse(); break;
    case kOptionsAllUsers:
    case kOptionsOnlyMe:
      if (code == BN_CLICKED) onScopeChanged();
      break;
    case kOptionsFolder:
      if (code == EN_CHANGE && !settingFolder_) {
        folderTyped_ = true;
        showError(L"");
        updateSpace();
      }
      break;
    default: break;
  }
  return PageMove::Stay;
}
