#include "setup/progress_window.h"

#include <commctrl.h>

#include "setup/install_worker.h"
#include "setup/setup_strings.h"
#include "setup/wizard_page.h"
#include "setup/wizard_ui.h"

namespace {

enum ControlId : int { kStatus = 10, kBar, kPercent };

// The client area, in units of 1/96 inch.
constexpr int kWidth = 420;
constexpr int kHeight = 160;
constexpr int kMargin = 16;

const PageControl kControls[] = {
    // One line: a long folder is shortened in the middle rather than cut off.
    {kStatus, 0, kStaticClass, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 0, kMargin, 22,
     kWidth - 2 * kMargin, 20},
    {kBar, 0, kProgressClass, WS_CHILD | WS_VISIBLE, 0, kMargin, 60, kWidth - 2 * kMargin, 20},
    {kPercent, 0, kStaticClass, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, kMargin, 88,
     kWidth - 2 * kMargin, 20},
    // Cancel (and Esc, and closing the window) asks once, then takes the install back.
    {IDCANCEL, 0, kButtonClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDS_WIZ_CANCEL,
     kWidth - kMargin - kButtonWidth, kHeight - 12 - kButtonHeight, kButtonWidth, kButtonHeight},
};

const ShownText kShown[] = {
    {kStatus, IDS_PROGRESS_STATUS, "nvp"},
    {kStatus, IDS_PROGRESS_CANCELLING, ""},
    {kStatus, IDS_PROGRESS_REPAIRING, "nvp"},
    {kPercent, IDS_PROGRESS_PERCENT, "%"},
    {IDCANCEL, IDS_WIZ_CANCEL, ""},
};

class ProgressWindow : public ModalDialog {
 public:
  ProgressWindow(SetupSession& session, const SetupChoices& choices) : session_(session), choices_(choices) {}

 private:
  void applyDpi(UINT dpi) {
    dpi_ = dpi;
    fonts_.create(dpi);
    setChildFonts(window_, fonts_.normal.font());
    for (const PageControl& control : kControls) {
      MoveWindow(GetDlgItem(window_, control.id), scaled(control.x, dpi), scaled(control.y, dpi),
                 scaled(control.width, dpi), scaled(control.height, dpi), TRUE);
    }
  }

  void showPercent(unsigned percent) {
    SendDlgItemMessageW(window_, kBar, PBM_SETPOS, percent, 0);
    wchar_t text[kTextUnits];
    wchar_t shown[64];
    formatPercent(percent, shown, 64);
    formatText(session_.texts(), text, IDS_PROGRESS_PERCENT, shown);
    SetDlgItemTextW(window_, kPercent, text);
  }

  // Asks once (No the default); Yes has the installer stop and take the run back, and the
  // window stays until it has (kMsgInstallDone, with kSetupCancelled).
  void askToCancel() {
    if (cancelling_ || done_) return;
    const SetupProduct& product = session_.product();
    wchar_t title[kTextUnits], question[kTextUnits];
    loadText(session_.texts(), IDS_WIZ_CANCEL_TITLE, title);
    formatText(session_.texts(), question, IDS_PROGRESS_CANCEL_QUESTION, product.displayName);
    const int answer = MessageBoxW(window_, question, title,
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | session_.texts().messageBoxStyle());
    if (answer != IDYES || done_) return;
    cancelling_ = true;
    worker_.requestStop();
    session_.logLine(L"cancel: asked in the progress window; the installer is told to stop");
    wchar_t text[kTextUnits];
    loadText(session_.texts(), IDS_PROGRESS_CANCELLING, text);
    SetDlgItemTextW(window_, kStatus, text);
    EnableWindow(GetDlgItem(window_, IDCANCEL), FALSE);
  }

  void init(HWND window) {
    window_ = window;
    const SetupProduct& product = session_.product();
    wchar_t text[kTextUnits];
    formatText(session_.texts(), text, IDS_WIZ_CAPTION, product.displayName, product.version);
    SetWindowTextW(window_, text);
    mirrorForLanguage(window_, session_.texts());
    createControls(window_, tableOf(kControls), session_.texts());
    formatText(session_.texts(), text, choices_.repair ? IDS_PROGRESS_REPAIRING : IDS_PROGRESS_STATUS, product.displayName,
               product.version, choices_.installDir);
    SetDlgItemTextW(window_, kStatus, text);
    SendDlgItemMessageW(window_, kBar, PBM_SETRANGE32, 0, 100);
    showPercent(0);
    applyDpi(windowDpi(window_));
    placeCentred(window_, scaled(kWidth, dpi_), scaled(kHeight, dpi_), dpi_);
    if (!worker_.start(window_, session_, choices_, false, false)) EndDialog(window_, kSetupFailed);
  }

  INT_PTR handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_INITDIALOG:
        init(window);
        return TRUE;
      case WM_DPICHANGED:
        applyDpi(HIWORD(wParam));
        moveToSuggested(window_, lParam);
        return TRUE;
      case kMsgInstallPercent:
        showPercent(static_cast<unsigned>(wParam));
        return TRUE;
      case kMsgInstallDone:
        done_ = true;
        worker_.wait();
        EndDialog(window_, static_cast<INT_PTR>(wParam));
        return TRUE;
      case WM_CLOSE:
        askToCancel();
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL) return FALSE;
        askToCancel();
        return TRUE;
      default: return FALSE;
    }
  }

  SetupSession& session_;
  const SetupChoices& choices_;
  HWND window_ = nullptr;
  UINT dpi_ = 96;
  UiFonts fonts_;
  InstallWorker worker_;
  bool cancelling_ = false;
  bool done_ = false;
};

}  // namespace

ControlTable progressWindowControls() { return tableOf(kControls); }

TextTable progressWindowTexts() { return textsOf(kShown); }

SetupExitCode runProgressWindow(SetupSession& session, const SetupChoices& choices) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  ProgressWindow window(session, choices);
  return window.run(IDD_PROGRESS);
}
