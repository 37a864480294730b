#include "setup/wizard.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "setup/program_start.h"
#include "setup/setup_strings.h"
#include "setup/wizard_browse.h"
#include "setup/wizard_ui.h"

namespace {

enum class Page : uint8_t { Welcome, Options, Progress, Finish, All };

// Control identifiers. Next is IDOK and Cancel is IDCANCEL, so that the dialog manager maps
// Enter and Escape onto them.
enum ControlId : int {
  kBack = 3,
  kHeaderTitle = 20,
  kHeaderSubtitle,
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
  kProgressStatus = 300,
  kProgressBar,
  kProgressPercent,
  kProgressNote,
  kFinishText = 400,
  kFinishDetails,
  kFinishRun,
  kFinishHint,
};

// The client area and its bands, in units of 1/96 inch.
constexpr int kWidth = 520;
constexpr int kHeight = 388;
constexpr int kHeaderHeight = 64;
constexpr int kFooterHeight = 48;
constexpr int kBodyLeft = 36;
constexpr int kBodyWidth = kWidth - 2 * kBodyLeft;
constexpr int kBodyTop = kHeaderHeight + 18;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 25;
constexpr int kLabelWidth = 130;

constexpr DWORD kText = WS_CHILD | SS_LEFT | SS_NOPREFIX;            // data: '&' is shown as is
// Texts that hold paths add SS_EDITCONTROL: a path longer than a line breaks, as in an edit
// control, instead of being cut off.
constexpr DWORD kLabel = WS_CHILD | SS_LEFT;                         // may carry a mnemonic
constexpr DWORD kTab = WS_CHILD | WS_TABSTOP | WS_GROUP;

// Small fields: the table rides along in every setup.exe.
struct ControlLayout {
  uint16_t id;
  Page page;
  const wchar_t* windowClass;
  DWORD style;
  uint16_t textId;  // 0: set when the page is shown
  int16_t x, y, width, height;
};

// Every control of every page, in tab order (creation order is the dialog's tab order).
constexpr int kRowHeight = 22;
constexpr int kFactsTop = kBodyTop + 52;
constexpr int kValueLeft = kBodyLeft + kLabelWidth + 10;
constexpr int kValueWidth = kBodyWidth - kLabelWidth - 10;
constexpr int kFolderTop = kBodyTop + 20;
constexpr int kFolderWidth = kBodyWidth - kButtonWidth - 8;
constexpr int kHintTop = kHeight - kFooterHeight - 32;

const ControlLayout kControls[] = {
    {kHeaderTitle, Page::All, L"STATIC", kText | WS_VISIBLE, 0, 20, 12, kWidth - 40 - kIconSize - 12, 20},
    {kHeaderSubtitle, Page::All, L"STATIC", kText | WS_VISIBLE, 0, 36, 34, kWidth - 56 - kIconSize - 12, 20},

    {kWelcomeIntro, Page::Welcome, L"STATIC", kText, IDS_WELCOME_INTRO, kBodyLeft, kBodyTop, kBodyWidth, 40},
    {kWelcomeProductLabel, Page::Welcome, L"STATIC", kText, IDS_WELCOME_PRODUCT, kBodyLeft, kFactsTop,
     kLabelWidth, 20},
    {kWelcomeVersionLabel, Page::Welcome, L"STATIC", kText, IDS_WELCOME_VERSION, kBodyLeft,
     kFactsTop + kRowHeight, kLabelWidth, 20},
    {kWelcomePublisherLabel, Page::Welcome, L"STATIC", kText, IDS_WELCOME_PUBLISHER, kBodyLeft,
     kFactsTop + 2 * kRowHeight, kLabelWidth, 20},
    {kWelcomeNeededLabel, Page::Welcome, L"STATIC", kText, IDS_WELCOME_NEEDED, kBodyLeft,
     kFactsTop + 3 * kRowHeight, kLabelWidth, 20},
    {kWelcomeFreeLabel, Page::Welcome, L"STATIC", kText, 0, kBodyLeft, kFactsTop + 4 * kRowHeight, kLabelWidth, 20},
    {kWelcomeProduct, Page::Welcome, L"STATIC", kText | SS_ENDELLIPSIS, 0, kValueLeft, kFactsTop, kValueWidth, 20},
    {kWelcomeVersion, Page::Welcome, L"STATIC", kText | SS_ENDELLIPSIS, 0, kValueLeft, kFactsTop + kRowHeight,
     kValueWidth, 20},
    {kWelcomePublisher, Page::Welcome, L"STATIC", kText | SS_ENDELLIPSIS, 0, kValueLeft,
     kFactsTop + 2 * kRowHeight, kValueWidth, 20},
    {kWelcomeNeeded, Page::Welcome, L"STATIC", kText, 0, kValueLeft, kFactsTop + 3 * kRowHeight, kValueWidth, 20},
    {kWelcomeFree, Page::Welcome, L"STATIC", kText, 0, kValueLeft, kFactsTop + 4 * kRowHeight, kValueWidth, 20},
    {kWelcomeInstalled, Page::Welcome, L"STATIC", kText | SS_EDITCONTROL, 0, kBodyLeft, kFactsTop + 5 * kRowHeight + 12,
     kBodyWidth, 52},
    {kWelcomeHint, Page::Welcome, L"STATIC", kText, IDS_WELCOME_HINT, kBodyLeft, kHintTop, kBodyWidth, 20},

    {kOptionsFolderLabel, Page::Options, L"STATIC", kLabel, IDS_OPTIONS_FOLDER, kBodyLeft, kBodyTop, kBodyWidth, 18},
    {kOptionsFolder, Page::Options, L"EDIT", kTab | WS_BORDER | ES_AUTOHSCROLL, 0, kBodyLeft, kFolderTop,
     kFolderWidth, 25},
    {kOptionsBrowse, Page::Options, L"BUTTON", kTab | BS_PUSHBUTTON, IDS_OPTIONS_BROWSE,
     kBodyLeft + kFolderWidth + 8, kFolderTop, kButtonWidth, 25},
    {kOptionsSpace, Page::Options, L"STATIC", kText, 0, kBodyLeft, kFolderTop + 32, kBodyWidth, 20},
    {kOptionsError, Page::Options, L"STATIC", kText, 0, kBodyLeft, kFolderTop + 54, kBodyWidth, 36},
    {kOptionsScopeLabel, Page::Options, L"STATIC", kText, IDS_OPTIONS_SCOPE, kBodyLeft, kFolderTop + 96,
     kBodyWidth, 20},
    {kOptionsAllUsers, Page::Options, L"BUTTON", kTab | BS_AUTORADIOBUTTON, IDS_OPTIONS_ALL_USERS,
     kBodyLeft + 12, kFolderTop + 118, kBodyWidth - 12, 22},
    {kOptionsOnlyMe, Page::Options, L"BUTTON", WS_CHILD | BS_AUTORADIOBUTTON, IDS_OPTIONS_ONLY_ME, kBodyLeft + 12,
     kFolderTop + 142, kBodyWidth - 12, 22},
    {kOptionsShortcut, Page::Options, L"BUTTON", kTab | BS_AUTOCHECKBOX, IDS_OPTIONS_SHORTCUT, kBodyLeft,
     kFolderTop + 174, kBodyWidth, 22},
    {kOptionsHint, Page::Options, L"STATIC", kText, IDS_OPTIONS_HINT, kBodyLeft, kHintTop, kBodyWidth, 20},

    // One line: a long folder is shortened in the middle rather than cut off.
    {kProgressStatus, Page::Progress, L"STATIC", kText | SS_PATHELLIPSIS, 0, kBodyLeft, kBodyTop, kBodyWidth, 20},
    {kProgressBar, Page::Progress, PROGRESS_CLASSW, WS_CHILD, 0, kBodyLeft, kBodyTop + 30, kBodyWidth, 20},
    {kProgressPercent, Page::Progress, L"STATIC", kText, 0, kBodyLeft, kBodyTop + 56, kBodyWidth, 20},
    {kProgressNote, Page::Progress, L"STATIC", kText, IDS_PROGRESS_NOTE, kBodyLeft, kHintTop - 20, kBodyWidth, 40},

    // Three lines for a long folder name.
    {kFinishText, Page::Finish, L"STATIC", kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop, kBodyWidth, 54},
    {kFinishDetails, Page::Finish, L"STATIC", kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 92},
    {kFinishRun, Page::Finish, L"BUTTON", kTab | BS_AUTOCHECKBOX, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 22},
    {kFinishHint, Page::Finish, L"STATIC", kText, IDS_FINISH_HINT, kBodyLeft, kHintTop, kBodyWidth, 20},

    // The buttons last, so that Tab reaches them after the page's controls. Their place
    // depends on the page (see layout).
    {kBack, Page::All, L"BUTTON", kTab | BS_PUSHBUTTON, IDS_WIZ_BACK, 0, 0, kButtonWidth, kButtonHeight},
    {IDOK, Page::All, L"BUTTON", kTab | BS_DEFPUSHBUTTON, IDS_WIZ_NEXT, 0, 0, kButtonWidth, kButtonHeight},
    {IDCANCEL, Page::All, L"BUTTON", kTab | BS_PUSHBUTTON, IDS_WIZ_CANCEL, 0, 0, kButtonWidth, kButtonHeight},
};

// A loaded icon, destroyed on destruction.
class IconHandle {
 public:
  IconHandle() = default;
  ~IconHandle() { reset(); }
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  HICON get() const { return icon_; }
  void reset(HICON icon = nullptr) {
    if (icon_ != nullptr) DestroyIcon(icon_);
    icon_ = icon;
  }

 private:
  HICON icon_ = nullptr;
};

// text with every '&' doubled, so that a product name shows as it is on a control that
// interprets mnemonics.
void escapeMnemonics(const wchar_t* text, wchar_t* out, size_t units) {
  size_t used = 0;
  for (; *text != L'\0' && used + 2 < units; ++text) {
    if (*text == L'&') out[used++] = L'&';
    out[used++] = *text;
  }
  out[used] = L'\0';
}

// The drive part of folder as people write it ("C:", "\\server\share"); empty when the
// folder has none.
void driveOf(const wchar_t* folder, wchar_t (&drive)[kPathUnits]) {
  boundedCopy(drive, kPathUnits, folder);
  if (!PathStripToRootW(drive)) drive[0] = L'\0';
  // PathRemoveBackslashW keeps the backslash of a root, which is all that is left here.
  const size_t length = stringLength(drive);
  if (length > 0 && drive[length - 1] == L'\\') drive[length - 1] = L'\0';
}

class Wizard : public ModalDialog {
 public:
  Wizard(SetupSession& session, const SetupOptions& options) : session_(session), options_(options) {}

 private:
  INT_PTR handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void init(HWND window);
  void createControls();
  void applyDpi(UINT dpi);
  void layout();
  void paintBackground(HDC dc);
  void showPage(Page page);
  void setHeader(UINT titleId, UINT subtitleId);
  void setText(int id, const wchar_t* text) { SetDlgItemTextW(window_, id, text); }
  HWND item(int id) const { return GetDlgItem(window_, id); }
  bool checked(int id) const { return IsDlgButtonChecked(window_, id) == BST_CHECKED; }
  void fillWelcome();
  void setFolder(const wchar_t* folder);
  void updateSpace();
  void onScopeChanged();
  void onBrowse();
  void onNext();
  void startInstall();
  void onInstallDone(int result);
  void showFinish();
  void onCancel();
  void finish(bool runProduct);
  void runProduct();
  void showError(const wchar_t* text);

  SetupSession& session_;
  const SetupOptions& options_;
  const SetupProduct* product_ = nullptr;
  HWND window_ = nullptr;
  UINT dpi_ = 96;
  UiFonts fonts_;
  IconHandle headerIcon_, smallIcon_, bigIcon_;
  GdiObject bodyBrush_;
  Page page_ = Page::Welcome;
  SetupChoices choices_ = {};
  uint32_t bits_ = 32;
  bool folderTyped_ = false;   // the folder no longer follows the scope
  bool settingFolder_ = false;  // the folder's EN_CHANGE comes from setFolder
  bool elevationRefused_ = false;
  bool elevatedRun_ = false;
  int result_ = kSetupFailed;
  InstallWorker worker_;
};

void Wizard::init(HWND window) {
  window_ = window;
  product_ = &session_.product();
  bits_ = options_.bits == 32 || options_.bits == 64 ? options_.bits : session_.defaultBits();
  bodyBrush_.reset(CreateSolidBrush(GetSysColor(COLOR_WINDOW)));
  wchar_t caption[kTextUnits];
  formatText(caption, IDS_WIZ_CAPTION, product_->displayName, product_->version);
  SetWindowTextW(window_, caption);
  createControls();

  // The starting choices: switches given with the wizard, then an earlier install's folder,
  // then the scope's default folder.
  const bool allUsers = options_.scope != SetupScope::CurrentUser;
  CheckRadioButton(window_, kOptionsAllUsers, kOptionsOnlyMe, allUsers ? kOptionsAllUsers : kOptionsOnlyMe);
  CheckDlgButton(window_, kOptionsShortcut, options_.shortcut == SetupShortcut::No ? BST_UNCHECKED : BST_CHECKED);
  SendDlgItemMessageW(window_, kOptionsFolder, EM_SETLIMITTEXT, kPathUnits - 1, 0);
  if (options_.installDir[0] != L'\0') {
    setFolder(options_.installDir);
    folderTyped_ = true;
  } else if (product_->installed && product_->installedLocation[0] != L'\0') {
    setFolder(product_->installedLocation);
    folderTyped_ = true;
  } else {
    onScopeChanged();
  }
  SendDlgItemMessageW(window_, kProgressBar, PBM_SETRANGE32, 0, 100);

  applyDpi(windowDpi(window_));
  fillWelcome();
  showPage(Page::Welcome);
}

void Wizard::createControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlLayout& control : kControls) {
    wchar_t text[kTextUnits] = L"";
    if (control.textId != 0) loadText(control.textId, text);
    CreateWindowExW(0, control.windowClass, text, control.style, 0, 0, 0, 0, window_,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
  }
}

// Fonts, icons and control places for dpi; called at start and whenever the window moves
// to a monitor of another DPI (WM_DPICHANGED, which also gives the window's new size).
void Wizard::applyDpi(UINT dpi) {
  dpi_ = dpi;
  fonts_.create(dpi);
  setChildFonts(window_, fonts_.normal.font());
  const int boldIds[] = {kHeaderTitle, kOptionsScopeLabel};
  for (int id : boldIds) SendDlgItemMessageW(window_, id, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.bold.font()), FALSE);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const int headerSize = scaled(kIconSize, dpi);
  headerIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, headerSize,
                                                  headerSize, LR_DEFAULTCOLOR)));
  smallIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(16, dpi),
                                                 scaled(16, dpi), LR_DEFAULTCOLOR)));
  bigIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(32, dpi),
                                               scaled(32, dpi), LR_DEFAULTCOLOR)));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
  layout();
  InvalidateRect(window_, nullptr, TRUE);
}

void Wizard::layout() {
  const bool finishPage = page_ == Page::Finish;
  const int cancelX = kWidth - 12 - kButtonWidth;
  const int nextX = finishPage ? cancelX : cancelX - 10 - kButtonWidth;
  const int buttonY = kHeight - kFooterHeight + (kFooterHeight - kButtonHeight) / 2;
  for (const ControlLayout& control : kControls) {
    int x = control.x;
    int y = control.y;
    if (control.id == kBack) x = nextX - kButtonWidth;
    if (control.id == IDOK) x = nextX;
    if (control.id == IDCANCEL) x = cancelX;
    if (control.id == kBack || control.id == IDOK || control.id == IDCANCEL) y = buttonY;
    MoveWindow(item(control.id), scaled(x, dpi_), scaled(y, dpi_), scaled(control.width, dpi_), scaled(control.height, dpi_),
               FALSE);
  }
}

// White header and body, a button band in the dialog colour, a rule under each white band.
void Wizard::paintBackground(HDC dc) {
  RECT client;
  GetClientRect(window_, &client);
  const int header = scaled(kHeaderHeight, dpi_);
  const int footer = client.bottom - scaled(kFooterHeight, dpi_);
  RECT body = {0, 0, client.right, footer};
  FillRect(dc, &body, bodyBrush_.brush());
  RECT band = {0, footer, client.right, client.bottom};
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  RECT rule = {0, header - 1, client.right, header};
  FillRect(dc, &rule, GetSysColorBrush(COLOR_3DLIGHT));
  rule = {0, footer, client.right, footer + 1};
  FillRect(dc, &rule, GetSysColorBrush(COLOR_3DSHADOW));
  if (headerIcon_.get() != nullptr) {
    const int size = scaled(kIconSize, dpi_);
    DrawIconEx(dc, client.right - scaled(20, dpi_) - size, (header - size) / 2, headerIcon_.get(), size, size, 0,
               nullptr, DI_NORMAL);
  }
}

void Wizard::setHeader(UINT titleId, UINT subtitleId) {
  wchar_t text[kTextUnits];
  formatText(text, titleId, product_->displayName, product_->version);
  setText(kHeaderTitle, text);
  formatText(text, subtitleId, product_->displayName, product_->version);
  setText(kHeaderSubtitle, text);
}

void Wizard::showPage(Page page) {
  page_ = page;
  for (const ControlLayout& control : kControls) {
    if (control.page == Page::All) continue;
    ShowWindow(item(control.id), control.page == page ? SW_SHOWNA : SW_HIDE);
  }
  wchar_t text[kTextUnits];
  loadText(page == Page::Options ? IDS_WIZ_INSTALL : page == Page::Finish ? IDS_WIZ_FINISH : IDS_WIZ_NEXT, text);
  setText(IDOK, text);
  ShowWindow(item(IDOK), SW_SHOWNA);
  ShowWindow(item(kBack), page == Page::Finish ? SW_HIDE : SW_SHOWNA);
  ShowWindow(item(IDCANCEL), page == Page::Finish ? SW_HIDE : SW_SHOWNA);
  EnableWindow(item(kBack), page == Page::Options);
  EnableWindow(item(IDOK), page != Page::Progress);
  EnableWindow(item(IDCANCEL), page != Page::Progress);
  // No closing while the installer runs: it cannot be stopped half-way without debris.
  EnableMenuItem(GetSystemMenu(window_, FALSE), SC_CLOSE, MF_BYCOMMAND | (page == Page::Progress ? MF_GRAYED : MF_ENABLED));
  switch (page) {
    case Page::Welcome: setHeader(IDS_WELCOME_TITLE, IDS_WELCOME_SUBTITLE); break;
    case Page::Options: setHeader(IDS_OPTIONS_TITLE, IDS_OPTIONS_SUBTITLE); break;
    case Page::Progress: setHeader(IDS_PROGRESS_TITLE, IDS_PROGRESS_SUBTITLE); break;
    case Page::Finish:
      if (result_ == kSetupInstalled) setHeader(IDS_FINISH_TITLE, IDS_FINISH_SUBTITLE);
      else setHeader(IDS_FAILED_TITLE, IDS_FAILED_SUBTITLE);
      break;
    case Page::All: break;
  }
  layout();
  InvalidateRect(window_, nullptr, TRUE);
  // The default button is the one a person presses; it also gets the focus.
  if (page != Page::Progress) {
    SendMessageW(window_, DM_SETDEFID, IDOK, 0);
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(IDOK)), TRUE);
  }
}

void Wizard::fillWelcome() {
  setText(kWelcomeProduct, product_->displayName);
  setText(kWelcomeVersion, product_->version);
  setText(kWelcomePublisher, product_->publisher);
  wchar_t size[64];
  formatBytes(product_->bytesNeeded[bits_ == 64 ? 1 : 0], size, 64);
  setText(kWelcomeNeeded, size);
  wchar_t folder[kPathUnits];
  GetDlgItemTextW(window_, kOptionsFolder, folder, kPathUnits);
  wchar_t drive[kPathUnits];
  driveOf(folder, drive);
  wchar_t text[kTextUnits];
  formatText(text, IDS_WELCOME_FREE, drive);
  setText(kWelcomeFreeLabel, text);
  formatBytes(session_.freeBytes(folder), size, 64);
  setText(kWelcomeFree, size);
  if (product_->installed && product_->installedLocation[0] != L'\0') {
    formatText(text, IDS_WELCOME_INSTALLED, product_->displayName, product_->installedVersion,
               product_->installedLocation, product_->version);
  } else if (product_->installed) {
    // A registration without InstallLocation: there is no folder to name or propose.
    formatText(text, IDS_WELCOME_INSTALLED_NO_FOLDER, product_->displayName, product_->installedVersion,
               product_->version);
  } else {
    text[0] = L'\0';
  }
  setText(kWelcomeInstalled, text);
}

void Wizard::setFolder(const wchar_t* folder) {
  settingFolder_ = true;
  setText(kOptionsFolder, folder);
  settingFolder_ = false;
  updateSpace();
}

void Wizard::updateSpace() {
  wchar_t folder[kPathUnits];
  GetDlgItemTextW(window_, kOptionsFolder, folder, kPathUnits);
  wchar_t needed[64], free[64], drive[kPathUnits];
  formatBytes(product_->bytesNeeded[bits_ == 64 ? 1 : 0], needed, 64);
  formatBytes(session_.freeBytes(folder), free, 64);
  driveOf(folder, drive);
  wchar_t text[kTextUnits];
  // A folder without a drive has no free space to tell (the page then shows why it is refused).
  if (drive[0] != L'\0') formatText(text, IDS_OPTIONS_SPACE, needed, drive, free);
  else formatText(text, IDS_OPTIONS_SPACE_NEEDED, needed);
  setText(kOptionsSpace, text);
}

// The folder follows the scope until the person types or picks one.
void Wizard::onScopeChanged() {
  if (folderTyped_) return;
  wchar_t folder[kPathUnits];
  session_.defaultInstallDir(checked(kOptionsAllUsers), bits_, folder);
  setFolder(folder);
}

void Wizard::onBrowse() {
  wchar_t title[kTextUnits], current[kPathUnits], picked[kPathUnits];
  formatText(title, IDS_OPTIONS_BROWSE_TITLE, product_->displayName);
  GetDlgItemTextW(window_, kOptionsFolder, current, kPathUnits);
  if (!browseForFolder(window_, title, current, picked)) return;
  // A picked parent folder gets the product's own folder inside it, as people expect of an
  // install folder ("D:\Apps" becomes "D:\Apps\<productName>").
  wchar_t folder[kPathUnits];
  if (lstrcmpiW(PathFindFileNameW(picked), product_->productName) == 0 ||
      !joinPath(folder, picked, product_->productName)) {
    boundedCopy(folder, kPathUnits, picked);
  }
  folderTyped_ = true;
  setFolder(folder);
  showError(L"");
}

void Wizard::showError(const wchar_t* text) {
  setText(kOptionsError, text);
  InvalidateRect(item(kOptionsError), nullptr, TRUE);
}

void Wizard::onNext() {
  if (page_ == Page::Welcome) {
    showPage(Page::Options);
  } else if (page_ == Page::Options) {
    GetDlgItemTextW(window_, kOptionsFolder, choices_.installDir, kPathUnits);
    // Blanks around a typed folder and a closing backslash are not part of the name a
    // person means ("C:\Apps\Notes\ " is "C:\Apps\Notes"); the page shows what is used.
    StrTrimW(choices_.installDir, L" \t");
    PathRemoveBackslashW(choices_.installDir);
    setFolder(choices_.installDir);
    const uint32_t refusal = session_.checkInstallDir(choices_.installDir, bits_);
    if (refusal != 0) {
      wchar_t text[kTextUnits];
      loadText(refusal, text);
      showError(text);
      SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(kOptionsFolder)), TRUE);
      return;
    }
    choices_.allUsers = checked(kOptionsAllUsers);
    choices_.shortcut = checked(kOptionsShortcut);
    choices_.bits = bits_;
    startInstall();
  } else if (page_ == Page::Finish) {
    finish(result_ == kSetupInstalled && checked(kFinishRun));
  }
}

void Wizard::startInstall() {
  showError(L"");
  // A for-all-users install needs administrative rights: the elevated copy of setup.exe does
  // the install and shows its own progress. A relaunched copy never asks again.
  elevatedRun_ = choices_.allUsers && !session_.isElevated() && !options_.elevatedRelaunch;
  wchar_t text[kTextUnits];
  if (elevatedRun_) {
    loadText(IDS_PROGRESS_ELEVATED, text);
  } else {
    formatText(text, IDS_PROGRESS_STATUS, product_->displayName, product_->version, choices_.installDir);
  }
  setText(kProgressStatus, text);
  HWND bar = item(kProgressBar);
  SetWindowLongW(bar, GWL_STYLE, (GetWindowLongW(bar, GWL_STYLE) & ~PBS_MARQUEE) | (elevatedRun_ ? PBS_MARQUEE : 0));
  SendMessageW(bar, PBM_SETMARQUEE, elevatedRun_, 0);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  formatText(text, IDS_PROGRESS_PERCENT, 0u);
  setText(kProgressPercent, elevatedRun_ ? L"" : text);
  showPage(Page::Progress);
  if (!worker_.start(window_, session_, choices_, elevatedRun_)) onInstallDone(kSetupFailed);
}

void Wizard::onInstallDone(int result) {
  worker_.wait();
  if (elevatedRun_ && result == kSetupCancelled && !elevationRefused_) {
    // The person refused the elevation prompt: asked once, never again in this run. Only the
    // per-user install remains.
    elevationRefused_ = true;
    CheckRadioButton(window_, kOptionsAllUsers, kOptionsOnlyMe, kOptionsOnlyMe);
    EnableWindow(item(kOptionsAllUsers), FALSE);
    onScopeChanged();
    showPage(Page::Options);
    wchar_t text[kTextUnits];
    loadText(IDS_OPTIONS_NO_ELEVATION, text);
    showError(text);
    return;
  }
  result_ = result;
  showFinish();
}

void Wizard::showFinish() {
  wchar_t text[kTextUnits];
  if (result_ == kSetupInstalled) {
    formatText(text, IDS_FINISH_TEXT, product_->displayName, product_->version, choices_.installDir);
    setText(kFinishText, text);
    wchar_t name[kTextUnits];
    escapeMnemonics(product_->displayName, name, kTextUnits);
    formatText(text, IDS_FINISH_RUN, name);
    setText(kFinishRun, text);
    CheckDlgButton(window_, kFinishRun, BST_CHECKED);
    setText(kFinishDetails, L"");
  } else {
    formatText(text, IDS_FAILED_TEXT, product_->displayName);
    setText(kFinishText, text);
    if (elevatedRun_) {
      formatText(text, IDS_FAILED_ELEVATED, static_cast<unsigned>(result_));
    } else {
      wchar_t details[520];
      session_.failureDetails(details);
      // The line may start in lower case (it is also a log line); on the page it is a sentence.
      CharUpperBuffW(details, 1);
      boundedCopy(text, kTextUnits, details);
    }
    setText(kFinishDetails, text);
  }
  showPage(Page::Finish);
  // One of the two: the run check box after a success, the reason after a failure.
  const bool success = result_ == kSetupInstalled && product_->mainExe[0] != L'\0';
  ShowWindow(item(kFinishRun), success ? SW_SHOWNA : SW_HIDE);
  ShowWindow(item(kFinishDetails), result_ == kSetupInstalled ? SW_HIDE : SW_SHOWNA);
}

void Wizard::onCancel() {
  if (page_ == Page::Progress) return;
  if (page_ == Page::Finish) {
    finish(false);
    return;
  }
  wchar_t title[kTextUnits], question[kTextUnits];
  loadText(IDS_WIZ_CANCEL_TITLE, title);
  formatText(question, IDS_WIZ_CANCEL_QUESTION, product_->displayName);
  if (MessageBoxW(window_, question, title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
    EndDialog(window_, kSetupCancelled);
  }
}

void Wizard::finish(bool runProductNow) {
  if (runProductNow) runProduct();
  EndDialog(window_, result_);
}

// Starts the installed main program from the install folder, with the person's own rights:
// a double-clicked setup.exe runs unelevated (the manifest asks for no elevation; an
// all-users install ran in the elevated copy); one started elevated hands the start to the
// shell's process (startWithOwnRights).
void Wizard::runProduct() {
  wchar_t program[kPathUnits];
  if (!joinPath(program, choices_.installDir, product_->mainExe)) return;
  startWithOwnRights(program, choices_.installDir);
}

INT_PTR Wizard::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      init(window);
      placeCentred(window_, scaled(kWidth, dpi_), scaled(kHeight, dpi_), dpi_);
      return FALSE;  // showPage has set the focus
    case WM_ERASEBKGND:
      paintBackground(reinterpret_cast<HDC>(wParam));
      SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // Texts, check boxes and radio buttons sit on the white body.
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool error = reinterpret_cast<HWND>(lParam) == item(kOptionsError);
      SetTextColor(dc, error ? RGB(0xC4, 0x2B, 0x1C) : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<INT_PTR>(bodyBrush_.brush());
    }
    case WM_DPICHANGED:
      applyDpi(HIWORD(wParam));
      moveToSuggested(window_, lParam);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: onNext(); return TRUE;
        case IDCANCEL: onCancel(); return TRUE;
        case kBack:
          if (page_ != Page::Options) return TRUE;
          fillWelcome();  // the free space of the folder chosen meanwhile
          showPage(Page::Welcome);
          return TRUE;
        case kOptionsBrowse: onBrowse(); return TRUE;
        case kOptionsAllUsers:
        case kOptionsOnlyMe:
          if (HIWORD(wParam) == BN_CLICKED) onScopeChanged();
          return TRUE;
        case kOptionsFolder:
          if (HIWORD(wParam) == EN_CHANGE && !settingFolder_) {
            folderTyped_ = true;
            showError(L"");
            updateSpace();
          }
          return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:
      onCancel();
      return TRUE;
    case kMsgInstallPercent: {
      SendDlgItemMessageW(window_, kProgressBar, PBM_SETPOS, wParam, 0);
      wchar_t text[kTextUnits];
      formatText(text, IDS_PROGRESS_PERCENT, static_cast<unsigned>(wParam));
      setText(kProgressPercent, text);
      return TRUE;
    }
    case kMsgInstallDone:
      onInstallDone(static_cast<int>(wParam));
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

int runWizard(SetupSession& session, const SetupOptions& options) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // The folder picker is a COM object that wants a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  Wizard wizard(session, options);
  const int result = wizard.run(IDD_WIZARD);
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}
