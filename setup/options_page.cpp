#include "setup/options_page.h"

#include <shlwapi.h>

#include "foundation/path.h"
#include "setup/wizard_browse.h"

namespace {

constexpr int kFolderTop = kBodyTop + 20;
// Leaves room on the same row for the browse button and a gap of 8.
constexpr int kFolderWidth = kBodyWidth - kButtonWidth - 8;

// Controls with text identifier 0 get their text at run time. The error label is 40 high, twice
// the space line above it, and ends at kFolderTop + 94, just above the scope label at + 96.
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
    {kOptionsError, IDS_OPTIONS_TYPE_FOLDER, ""},
    {kOptionsError, IDS_OPTIONS_BAD_CHARACTER, "c"},
    {kOptionsError, IDS_OPTIONS_NO_DRIVE, "d"},
    {kOptionsError, IDS_OPTIONS_NO_SHARE, "d"},
    {kOptionsError, IDS_DIR_TOO_LONG_FOR, "nu"},
    {kOptionsError, IDS_DIR_FILE_IN_WAY, "p"},
    {kOptionsError, IDS_DIR_RESERVED_NAME, "d"},
};

// The first character past the drive that no name may hold and that a person can read
// (" < > | ? * :), or L'\0' (a control character, or none).
wchar_t badCharacter(const wchar_t* folder) {
  for (size_t i = 2; folder[0] != L'\0' && folder[1] != L'\0' && folder[i] != L'\0'; ++i) {
    const wchar_t unit = folder[i];
    if (unit == L'"' || unit == L'<' || unit == L'>' || unit == L'|' || unit == L'?' || unit == L'*' || unit == L':') {
      return unit;
    }
  }
  return L'\0';
}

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

// The caret at the end: a folder longer than the field shows its end, the product's own
// folder, rather than the start every folder shares.
void OptionsPage::showFolderEnd() {
  const HWND field = state_.item(kOptionsFolder);
  const LPARAM end = GetWindowTextLengthW(field);
  SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(field, EM_SCROLLCARET, 0, 0);
}

void OptionsPage::enter() {
  showFolderEnd();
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
  // Before the page is shown the field has no size yet: enter shows the end then.
  if (IsWindowVisible(state_.item(kOptionsFolder))) showFolderEnd();
  settingFolder_ = false;
  updateSpace();
}

void OptionsPage::updateSpace() {
  GetDlgItemTextW(state_.window, kOptionsFolder, state_.folder, kPathUnits);
  wchar_t needed[64], free[64], drive[kPathUnits];
  formatBytes(state_.texts, state_.product.bytesNeeded[state_.bits == 64 ? 1 : 0], needed, 64);
  formatBytes(state_.texts, state_.session.freeBytes(state_.folder), free, 64);
  const bool missing = SetupSession::missingRoot(state_.folder, drive) != DirRefusal::kNone;
  wchar_t text[kTextUnits];
  // A folder without a drive, or on one that is not there, has no free space to tell (the
  // page then shows why it is refused).
  if (drive[0] != L'\0' && !missing) formatText(state_.texts, text, IDS_OPTIONS_SPACE, needed, drive, free);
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
  // The comparison ignores case: for a product named Notes, picking "D:\Apps\notes" keeps that
  // folder instead of adding a second "Notes" inside it. When the joined path cannot be built, the
  // picked folder is used as it is.
  if (lstrcmpiW(PathFindFileNameW(picked), state_.product.productName) == 0 ||
      !joinPath(folder, picked, state_.product.productName)) {
    boundedCopy(folder, kPathUnits, picked);
  }
  folderTyped_ = true;
  setFolder(folder);
  showError(L"");
}

// An empty text clears the message. The label is invalidated with its background erased, so
// nothing of a longer earlier message remains.
void OptionsPage::showError(const wchar_t* text) {
  state_.setText(kOptionsError, text);
  InvalidateRect(state_.item(kOptionsError), nullptr, TRUE);
}

void OptionsPage::tidyFolder(wchar_t (&folder)[kPathUnits]) {
  GetDlgItemTextW(state_.window, kOptionsFolder, folder, kPathUnits);
  // Blanks before a typed folder are not part of the name a person means; blanks at its end
  // are a name's, which the folder check refuses (Windows would drop them). The rest is used
  // and registered in the one form /D= gets too (normalizeInstallDir: "C:/Apps//Notes\" is
  // "C:\Apps\Notes"). The field shows what is used.
  size_t blanks = 0;
  while (folder[blanks] == L' ' || folder[blanks] == L'\t') ++blanks;
  if (blanks > 0) {
    size_t at = 0;
    do folder[at] = folder[at + blanks]; while (folder[at++] != L'\0');
  }
  normalizeInstallDir(folder);
  setFolder(folder);
}

PageMove OptionsPage::next() {
  SetupChoices& choices = state_.choices;
  tidyFolder(choices.installDir);
  // An empty field asks for a folder; a refused character is named.
  wchar_t holder[kLineUnits];
  const UINT refusal = choices.installDir[0] == L'\0'
                           ? IDS_OPTIONS_TYPE_FOLDER
                           : refusalTextId(state_.session.checkInstallDir(choices.installDir, state_.bits, holder));
  if (refusal != 0) {
    wchar_t text[kTextUnits];
    wchar_t found[2] = {badCharacter(choices.installDir), L'\0'};
    if (refusal == IDS_OPTIONS_NO_DRIVE || refusal == IDS_OPTIONS_NO_SHARE) {
      formatText(state_.texts, text, refusal, holder);
    } else if (refusal == IDS_DIR_INVALID_CHARACTER && found[0] != L'\0') {
      formatText(state_.texts, text, IDS_OPTIONS_BAD_CHARACTER, found);
    } else if (refusal == IDS_OPTIONS_TYPE_FOLDER) {
      loadText(state_.texts, refusal, text);
    } else {
      wchar_t reason[kLineUnits];
      state_.session.refusalText(refusal, choices.installDir, holder, false, reason);
      boundedCopy(text, kTextUnits, reason);
    }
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
      // The folder as it is used, as soon as the person leaves the field.
      if (code == EN_KILLFOCUS) {
        wchar_t folder[kPathUnits];
        tidyFolder(folder);
      }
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
