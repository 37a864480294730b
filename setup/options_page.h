// The wizard's install folder and options page: the folder (typed or picked), the space it
// needs and has, who may use the program, a desktop shortcut. Its Next checks the folder and
// completes the choices the install runs with.
#pragma once
#include "setup/wizard_page.h"

// Control identifiers (the wizard's tests read them).
enum OptionsControl : uint16_t {
  kOptionsFolderLabel = 200,
  kOptionsFolder,
  kOptionsBrowse,
  kOptionsError,
  kOptionsSpace,
  kOptionsScopeLabel,
  kOptionsAllUsers,
  kOptionsOnlyMe,
  kOptionsShortcut,
  kOptionsHint,
};

class OptionsPage : public WizardPage {
 public:
  explicit OptionsPage(WizardState& state) : WizardPage(state) {}
  ControlTable controls() const override;
  TextTable shownTexts() const override;
  // The switches given with the wizard, then an earlier install's folder, then the scope's
  // default folder.
  void create() override;
  // After a refused elevation: only the per-user install remains, and the page says why.
  void enter() override;
  UINT titleId() const override { return IDS_OPTIONS_TITLE; }
  UINT subtitleId() const override { return IDS_OPTIONS_SUBTITLE; }
  UINT nextTextId() const override { return IDS_WIZ_INSTALL; }
  bool canGoBack() const override { return true; }
  // Refuses a folder the install cannot use (the page shows why), else fills the choices.
  PageMove next() override;
  PageMove command(int id, int code) override;

 private:
  void setFolder(const wchar_t* folder);
  // The field's folder in the form it is used (folder), shown so in the field.
  void tidyFolder(wchar_t (&folder)[kPathUnits]);
  void updateSpace();
  void showFolderEnd();
  void onScopeChanged();
  void onBrowse();
  void showError(const wchar_t* text);

  bool folderTyped_ = false;    // the folder no longer follows the scope
  bool settingFolder_ = false;  // the folder's EN_CHANGE comes from setFolder
  bool refusalShown_ = false;
};
