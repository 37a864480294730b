// One page of the setup wizard behind a small interface, and what the pages share. A page
// owns its controls (a table: class, style, text, box), fills them when it is shown, says
// whether Next may go on and what Next does; the frame (wizard.cpp) owns the window, the
// header, the buttons, the page sequence, the keyboard and the cancel question. A page's
// layout is data: every box of its table, in units of 1/96 inch for a left-to-right reading,
// is placed for the window's DPI and mirrored for a right-to-left one by layoutControls, so
// that one piece of code can place and measure every page. Runtime-free: no std::.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "setup/setup_options.h"
#include "setup/setup_session.h"
#include "setup/setup_strings.h"
#include "setup/wizard_ui.h"

// The client area and its bands, in units of 1/96 inch.
constexpr int kWizardWidth = 520;
constexpr int kWizardHeight = 388;
constexpr int kHeaderHeight = 64;
constexpr int kFooterHeight = 48;
constexpr int kBodyLeft = 36;
constexpr int kBodyWidth = kWizardWidth - 2 * kBodyLeft;
constexpr int kBodyTop = kHeaderHeight + 18;
// Wide enough for the longest translation of Back, Next, Install, Finish, Cancel and Browse.
constexpr int kButtonWidth = 104;
constexpr int kButtonHeight = 25;
// The hint above the buttons ("Click Next to continue ..."): two lines, for the languages
// that need them.
constexpr int kHintTop = kWizardHeight - kFooterHeight - 34;
constexpr int kHintHeight = 32;

// Control styles the pages use.
constexpr DWORD kText = WS_CHILD | SS_LEFT | SS_NOPREFIX;  // data: '&' is shown as is
// Texts that hold paths add SS_EDITCONTROL: a path longer than a line breaks, as in an edit
// control, instead of being cut off.
constexpr DWORD kLabel = WS_CHILD | SS_LEFT;  // may carry a mnemonic
constexpr DWORD kTab = WS_CHILD | WS_TABSTOP | WS_GROUP;

// PageControl::flags.
constexpr uint8_t kControlBold = 1;   // the bold font (titles, group labels)
constexpr uint8_t kControlAlert = 2;  // a text in the alert colour (a refusal)
constexpr uint8_t kControlOwnFont = 4;  // keeps its own fonts (a formatted document)

// One control of a page. Small fields: the tables ride along in every setup.exe.
struct PageControl {
  uint16_t id;
  uint8_t flags;
  const wchar_t* windowClass;
  DWORD style;
  uint16_t textId;  // 0: set when the page is shown
  int16_t x, y, width, height;
};

// A page's controls in tab order (creation order is the dialog's tab order).
struct ControlTable {
  const PageControl* controls;
  size_t count;
};
template <size_t N>
constexpr ControlTable tableOf(const PageControl (&controls)[N]) {
  return {controls, N};
}

// A text a control may show besides its table's: its string-table id and what each of its
// placeholders stands for, one letter each: 'n' the product's name, 'v' a version, 'p' a
// folder, 'd' a drive, 'b' a size, 'u' a number, 'r' a one-line reason, 'w' a web address,
// 'c' a character, '%' a percentage. The fit test formats
// it with typical values and measures it against the control, in every language.
struct ShownText {
  uint16_t control;
  uint16_t textId;
  const char* arguments;
};
struct TextTable {
  const ShownText* texts;
  size_t count;
};
template <size_t N>
constexpr TextTable textsOf(const ShownText (&texts)[N]) {
  return {texts, N};
}

// The frame's header (its title and subtitle are the pages' texts).
enum HeaderControl : uint16_t { kHeaderTitle = 20, kHeaderSubtitle };

// Makes the table's controls as hidden children of window, each with its text.
void createControls(HWND window, ControlTable table, const SetupTexts& texts);
// Places the table's controls for dpi; rightToLeft mirrors each box across the client area.
// With a panel (the vendor's image on the left, panelWidth units wide), the body's boxes move
// beside it and are cut at the right margin.
void layoutControls(HWND window, ControlTable table, UINT dpi, bool rightToLeft, int panelWidth = 0);
// Shows (or hides) every control of the table.
void showControls(HWND window, ControlTable table, bool show);
// The table's control with that id, or null.
const PageControl* findControl(ControlTable table, int id);

// text with every '&' doubled, so that a product name shows as it is on a control that
// interprets mnemonics.
void escapeMnemonics(const wchar_t* text, wchar_t* out, size_t units);
// The drive part of folder as people write it ("C:", "\\server\share"); empty when the
// folder has none.
void driveOf(const wchar_t* folder, wchar_t (&drive)[kPathUnits]);

// What the pages share: the session, the switches, the dialog window and the choices made so
// far. Owned by the frame; every page holds a reference.
struct WizardState {
  WizardState(SetupSession& session, const SetupOptions& options)
      : session(session), options(options), product(session.product()), texts(session.texts()) {}
  WizardState(const WizardState&) = delete;
  WizardState& operator=(const WizardState&) = delete;

  SetupSession& session;
  const SetupOptions& options;
  const SetupProduct& product;
  const SetupTexts& texts;
  HWND window = nullptr;
  uint32_t bits = 32;
  // The install folder as the options page shows it now (what the welcome page's free space
  // is of).
  wchar_t folder[kPathUnits] = L"";
  SetupChoices choices = {};  // complete once the options page let Next go on
  int panelWidth = 0;         // the vendor's panel image beside the first and last page (0: none)
  bool elevatedRun = false;       // the install runs in an elevated copy of setup.exe
  bool elevationRefused = false;  // the person refused the elevation prompt once
  bool closePrograms = false;     // the progress page closes the programs in use first
  int result = kSetupFailed;      // the install's exit code, for the finish page
  bool licenseShown = false;      // the license page follows the welcome page

  HWND item(int id) const { return GetDlgItem(window, id); }
  void setText(int id, const wchar_t* text) const { SetDlgItemTextW(window, id, text); }
  bool checked(int id) const { return IsDlgButtonChecked(window, id) == BST_CHECKED; }
};

// What the frame does after a page's answer.
enum class PageMove : uint8_t {
  Stay,  // the page stays (its state may have changed: the frame updates the buttons)
  Next,  // the next page of the sequence
  Back,  // the previous page of the sequence
  Close  // the wizard ends with WizardState::result
};

class WizardPage {
 public:
  // The page's controls; made once, hidden, before the wizard is shown.
  virtual ControlTable controls() const = 0;
  // Every text the page sets at run time (header and Next button included).
  virtual TextTable shownTexts() const = 0;
  // After every page's controls exist: the starting state (switches, defaults).
  virtual void create() {}
  // Before the frame moves onto the page (forward: by Next, else by Back): whether it has
  // anything to show. A page that answers false is passed over.
  virtual bool wanted(bool /*forward*/) { return true; }
  // Each time the page is shown, after its controls are made visible: fills its texts.
  virtual void enter() {}
  // Places the page's controls for dpi and the reading direction.
  virtual void layout(UINT dpi, bool rightToLeft) {
    layoutControls(state_.window, controls(), dpi, rightToLeft, showsPanel() ? state_.panelWidth : 0);
  }
  // Whether the vendor's panel image (when there is one) stands beside the page.
  virtual bool showsPanel() const { return false; }
  // The header's title and subtitle (formatted with the product's name and version).
  virtual UINT titleId() const = 0;
  virtual UINT subtitleId() const = 0;
  // The text of the Next button.
  virtual UINT nextTextId() const { return IDS_WIZ_NEXT; }
  // Whether Next (and Enter) may go on now.
  virtual bool canGoOn() const { return true; }
  // Whether Back is enabled; whether Cancel (and Escape, the close box) may ask to leave.
  virtual bool canGoBack() const { return false; }
  virtual bool canCancel() const { return true; }
  // The question Cancel asks on this page (%s: the product), and what Yes does: true ends
  // Setup with kSetupCancelled; false stays on the page, which stops its own work.
  virtual UINT cancelQuestionId() const { return IDS_WIZ_CANCEL_QUESTION; }
  virtual bool cancelConfirmed() { return true; }
  // The last page: no Back and no Cancel; Escape closes as Next does, without its action.
  virtual bool isFinal() const { return false; }
  // What Next does.
  virtual PageMove next() { return PageMove::Next; }
  // A WM_COMMAND of one of the page's controls, or a link's activation (WM_NOTIFY with code
  // NM_CLICK or NM_RETURN).
  virtual PageMove command(int /*id*/, int /*code*/) { return PageMove::Stay; }
  // A message of the worker that runs the install (kMsgInstallPercent, kMsgInstallDone).
  virtual PageMove workerMessage(UINT /*message*/, WPARAM /*wParam*/) { return PageMove::Stay; }

 protected:
  explicit WizardPage(WizardState& state) : state_(state) {}
  ~WizardPage() = default;
  WizardPage(const WizardPage&) = delete;
  WizardPage& operator=(const WizardPage&) = delete;

  WizardState& state_;
};
