#include "setup/wizard.h"

#include <commctrl.h>
#include <objbase.h>

#include "foundation/com_handles.h"
#include "foundation/gdi_handles.h"
#include "setup/finish_page.h"
#include "setup/install_worker.h"
#include "setup/license_page.h"
#include "setup/maintenance_page.h"
#include "setup/options_page.h"
#include "setup/programs_page.h"
#include "setup/progress_page.h"
#include "setup/setup_bundle.h"
#include "setup/setup_strings.h"
#include "setup/welcome_page.h"
#include "setup/wizard_image.h"
#include "setup/wizard_page.h"
#include "setup/wizard_ui.h"

namespace {

// The frame's controls. Next is IDOK and Cancel is IDCANCEL, so that the dialog manager maps
// Enter and Escape onto them.
enum FrameControl : uint16_t { kBack = 3 };

constexpr int kIconSize = 32;

// The property that marks a product's open wizard window: "SetupWizard-" + its GUID.
void wizardMark(const SetupProduct& product, wchar_t (&name)[128]) {
  boundedCopy(name, 128, L"SetupWizard-");
  boundedConcat(name, 128, product.productGUID);
}

struct OpenWizard {
  const wchar_t* mark;
  HWND window;
};

BOOL CALLBACK findOpenWizard(HWND window, LPARAM context) {
  OpenWizard& open = *reinterpret_cast<OpenWizard*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() || GetPropW(window, open.mark) == nullptr) return TRUE;
  open.window = window;
  return FALSE;
}

}  // namespace

// The header, made before every page's controls. Its texts leave room at the right for the
// icon, or for the vendor's header image (see layout).
const PageControl kHeader[] = {
    {kHeaderTitle, kControlBold, kStaticClass, kText | WS_VISIBLE, 0, 20, 12, kWizardWidth - 40 - kIconSize - 12, 20},
    {kHeaderSubtitle, 0, kStaticClass, kText | WS_VISIBLE, 0, 36, 34, kWizardWidth - 56 - kIconSize - 12, 20},
};

// The buttons, made last so that Tab reaches them after the page's controls. Their place
// depends on the page (see layout).
const PageControl kButtons[] = {
    {kBack, 0, kButtonClass, kTab | BS_PUSHBUTTON, IDS_WIZ_BACK, 0, 0, kButtonWidth, kButtonHeight},
    {IDOK, 0, kButtonClass, kTab | BS_DEFPUSHBUTTON, IDS_WIZ_NEXT, 0, 0, kButtonWidth, kButtonHeight},
    {IDCANCEL, 0, kButtonClass, kTab | BS_PUSHBUTTON, IDS_WIZ_CANCEL, 0, 0, kButtonWidth, kButtonHeight},
};

ControlTable wizardHeader() { return tableOf(kHeader); }
ControlTable wizardButtons() { return tableOf(kButtons); }

namespace {
// One of the vendor's images from the bundle, and its bitmap at the window's DPI.
struct VendorImage {
  HeapBlock<uint8_t> bytes;
  uint32_t size = 0;
  GdiObject bitmap;
  int width = 0, height = 0;  // the bitmap's, in pixels

  bool load(const SetupSession& session, const wchar_t* name) { return session.readBundleFile(name, bytes, size); }
  bool present() const { return bytes.get() != nullptr; }
  // (Re)decodes the image at width x height units of 1/96 inch for dpi, composed onto
  // background (a PNG may be transparent); without a bitmap when it cannot be decoded.
  void render(int units, int unitsHigh, UINT dpi, COLORREF background);
  // Draws the bitmap with its top left corner at x, y.
  void draw(HDC dc, int x, int y) const;
};

void VendorImage::render(int units, int unitsHigh, UINT dpi, COLORREF background) {
  bitmap.reset();
  if (!present()) return;
  width = scaled(units, dpi);
  height = scaled(unitsHigh, dpi);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first, as decodeImage writes
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiObject made(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  uint32_t* pixels = static_cast<uint32_t*>(bits);
  if (made.get() == nullptr || !decodeImage(bytes.get(), size, width, height, pixels)) return;
  // Premultiplied pixels over the background: each channel plus the background's share.
  const uint32_t back[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    const uint32_t pixel = pixels[i];
    const uint32_t clear = 255 - (pixel >> 24);
    uint32_t out = 0;
    for (int channel = 0; channel < 3; ++channel) {
      const uint32_t value = ((pixel >> (8 * channel)) & 0xFF) + (back[channel] * clear + 127) / 255;
      out |= (value > 255 ? 255 : value) << (8 * channel);
    }
    pixels[i] = out;
  }
  bitmap.reset(made.release());
}

void VendorImage::draw(HDC dc, int x, int y) const {
  if (bitmap.get() == nullptr) return;
  MemoryDc memory(CreateCompatibleDC(dc));
  if (!memory.valid()) return;
  HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
  BitBlt(dc, x, y, width, height, memory.get(), 0, 0, SRCCOPY);
  SelectObject(memory.get(), previous);
}

// The frame: header, buttons, the page sequence, the keyboard and the cancel question.
class Wizard : public ModalDialog {
 public:
  Wizard(SetupSession& session, const SetupOptions& options)
      : state_(session, options),
        welcome_(state_),
        maintenance_(state_),
        license_(state_),
        options_(state_),
        programs_(state_),
        progress_(state_),
        finish_(state_) {}

 private:
  static constexpr size_t kMaxPages = 8;

  INT_PTR handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void init(HWND window);
  void applyDpi(UINT dpi);
  void layout();
  bool panelShown() const;
  void layoutButtons();
  void paintBackground(HDC dc);
  WizardPage& page() const { return *pages_[current_]; }
  void showPage(size_t index);
  void updateButtons();
  void apply(PageMove move);
  // From the current page one step in that direction to the next page that is wanted.
  void step(bool forward);
  void onNext();
  void onCancel();
  // The page whose table holds control id, or null.
  WizardPage* ownerOf(int id) const;
  // The flags of control id in any table (0 for a control no table holds).
  uint8_t flagsOf(int id) const;

  WizardState state_;
  WelcomePage welcome_;
  MaintenancePage maintenance_;
  LicensePage license_;
  OptionsPage options_;
  ProgramsPage programs_;
  ProgressPage progress_;
  FinishPage finish_;
  WizardPage* pages_[kMaxPages] = {};
  size_t pageCount_ = 0;
  size_t current_ = 0;
  UINT dpi_ = 96;
  // Boxes are placed left to right: a right-to-left language mirrors the whole window.
  bool rightToLeft_ = false;
  UiFonts fonts_;
  IconHandle headerIcon_, smallIcon_, bigIcon_;
  VendorImage panel_, headerImage_;
  GdiObject bodyBrush_;
  wchar_t mark_[128] = L"";  // the window's property that marks it as this product's wizard
};

void Wizard::init(HWND window) {
  state_.window = window;
  // The mark a second start of this product's wizard finds (removed as the window goes).
  wizardMark(state_.product, mark_);
  SetPropW(window, mark_, reinterpret_cast<HANDLE>(1));
  const SetupOptions& options = state_.options;
  state_.bits = options.bits == 32 || options.bits == 64 ? options.bits : state_.session.defaultBits();
  bodyBrush_.reset(CreateSolidBrush(GetSysColor(COLOR_WINDOW)));
  wchar_t caption[kTextUnits];
  formatText(state_.texts, caption, IDS_WIZ_CAPTION, state_.product.displayName, state_.product.version);
  SetWindowTextW(window, caption);
  mirrorForLanguage(window, state_.texts);

  // The sequence of pages; the license page only when the vendor gave a license. The
  // installed version again opens on the maintenance page instead of the install's choices;
  // /REPAIR (the kept setup, started from the list of installed programs) goes straight to
  // the repair.
  const bool repair = options.repair;
  const bool maintenance = !repair && state_.session.canRepair();
  if (repair) state_.session.repairChoices(state_.choices);
  state_.licenseShown = !repair && !maintenance && license_.load();
  WizardPage* const sequence[] = {repair ? nullptr : maintenance ? static_cast<WizardPage*>(&maintenance_) : &welcome_,
                                  state_.licenseShown ? &license_ : nullptr,
                                  repair || maintenance ? nullptr : &options_,
                                  &programs_,
                                  &progress_,
                                  &finish_};
  for (WizardPage* page : sequence) {
    if (page != nullptr) pages_[pageCount_++] = page;
  }
  if (panel_.load(state_.session, SETUP_BUNDLE_WIZARD_IMAGE)) state_.panelWidth = kPanelImageWidth;
  headerImage_.load(state_.session, SETUP_BUNDLE_HEADER_IMAGE);

  createControls(window, tableOf(kHeader), state_.texts);
  for (size_t i = 0; i < pageCount_; ++i) createControls(window, pages_[i]->controls(), state_.texts);
  createControls(window, tableOf(kButtons), state_.texts);
  for (size_t i = 0; i < pageCount_; ++i) pages_[i]->create();

  applyDpi(windowDpi(window));
  size_t first = 0;
  while (repair && first + 1 < pageCount_ && !pages_[first]->wanted(true)) ++first;
  showPage(first);
}

WizardPage* Wizard::ownerOf(int id) const {
  for (size_t i = 0; i < pageCount_; ++i) {
    if (findControl(pages_[i]->controls(), id) != nullptr) return pages_[i];
  }
  return nullptr;
}

uint8_t Wizard::flagsOf(int id) const {
  const PageControl* control = findControl(tableOf(kHeader), id);
  for (size_t i = 0; control == nullptr && i < pageCount_; ++i) control = findControl(pages_[i]->controls(), id);
  return control != nullptr ? control->flags : 0;
}

// Fonts, icons and control places for dpi; called at start and whenever the window moves
// to a monitor of another DPI (WM_DPICHANGED, which also gives the window's new size).
void Wizard::applyDpi(UINT dpi) {
  dpi_ = dpi;
  fonts_.create(dpi);
  for (HWND child = GetWindow(state_.window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const uint8_t flags = flagsOf(GetDlgCtrlID(child));
    if ((flags & kControlOwnFont) != 0) continue;
    const HFONT font = (flags & kControlBold) != 0 ? fonts_.bold.font() : fonts_.normal.font();
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  panel_.render(kPanelImageWidth, kPanelImageHeight, dpi, GetSysColor(COLOR_WINDOW));
  headerImage_.render(kHeaderImageWidth, kHeaderImageHeight, dpi, GetSysColor(COLOR_WINDOW));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const int headerSize = scaled(kIconSize, dpi);
  headerIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, headerSize,
                                                  headerSize, LR_DEFAULTCOLOR)));
  smallIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(16, dpi),
                                                 scaled(16, dpi), LR_DEFAULTCOLOR)));
  bigIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, scaled(32, dpi),
                                               scaled(32, dpi), LR_DEFAULTCOLOR)));
  SendMessageW(state_.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
  SendMessageW(state_.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
  layout();
  InvalidateRect(state_.window, nullptr, TRUE);
}

// Whether the page shown now has the vendor's panel beside it.
bool Wizard::panelShown() const { return page().showsPanel() && state_.panelWidth > 0; }

void Wizard::layout() {
  // The header's texts start beside the panel, which takes the place of the header's
  // right-hand image; elsewhere they end before the vendor's header image.
  PageControl header[] = {kHeader[0], kHeader[1]};
  const int indent = panelShown() ? state_.panelWidth : 0;
  // Beside the panel the icon's room is free; elsewhere the header image takes more of it.
  const int narrower = panelShown() ? indent - kIconSize - 12
                       : headerImage_.present() ? static_cast<int>(kHeaderImageWidth) - kIconSize
                                                : 0;
  for (PageControl& text : header) {
    text.x = static_cast<int16_t>(text.x + indent);
    text.width = static_cast<int16_t>(text.width - narrower);
  }
  if (panelShown()) {
    // The narrower subtitle gets two lines: both texts move up.
    header[0].y = 8;
    header[1].y = 28;
    header[1].height = 34;
  }
  layoutControls(state_.window, tableOf(header), dpi_, rightToLeft_);
  for (size_t i = 0; i < pageCount_; ++i) pages_[i]->layout(dpi_, rightToLeft_);
  layoutButtons();
}

// Back, Next and Cancel at the right of the button band; on the last page Next takes
// Cancel's place.
void Wizard::layoutButtons() {
  const int cancelX = kWizardWidth - 12 - kButtonWidth;
  const int nextX = page().isFinal() ? cancelX : cancelX - 10 - kButtonWidth;
  PageControl placed[] = {kButtons[0], kButtons[1], kButtons[2]};
  placed[0].x = static_cast<int16_t>(nextX - kButtonWidth);
  placed[1].x = static_cast<int16_t>(nextX);
  placed[2].x = static_cast<int16_t>(cancelX);
  for (PageControl& button : placed) {
    button.y = static_cast<int16_t>(kWizardHeight - kFooterHeight + (kFooterHeight - kButtonHeight) / 2);
  }
  layoutControls(state_.window, tableOf(placed), dpi_, rightToLeft_);
}

// White header and body, a button band in the dialog colour, a rule under each white band.
void Wizard::paintBackground(HDC dc) {
  RECT client;
  GetClientRect(state_.window, &client);
  const int header = scaled(kHeaderHeight, dpi_);
  const int footer = client.bottom - scaled(kFooterHeight, dpi_);
  RECT body = {0, 0, client.right, footer};
  FillRect(dc, &body, bodyBrush_.brush());
  RECT band = {0, footer, client.right, client.bottom};
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  // The panel stands at the left (the right in a right-to-left reading) from the top; the
  // header's rule runs beside it.
  const int panel = panelShown() ? panel_.width : 0;
  const int panelX = rightToLeft_ ? client.right - panel : 0;
  if (panel > 0) panel_.draw(dc, panelX, 0);
  RECT rule = {rightToLeft_ ? 0 : panel, header - 1, rightToLeft_ ? client.right - panel : client.right, header};
  FillRect(dc, &rule, GetSysColorBrush(COLOR_3DLIGHT));
  rule = {0, footer, client.right, footer + 1};
  FillRect(dc, &rule, GetSysColorBrush(COLOR_3DSHADOW));
  if (panel > 0) {
    // The panel stands in for the header's image.
  } else if (headerImage_.bitmap.get() != nullptr) {
    const int x = rightToLeft_ ? scaled(4, dpi_) : client.right - scaled(4, dpi_) - headerImage_.width;
    headerImage_.draw(dc, x, (header - headerImage_.height) / 2);
  } else if (headerIcon_.get() != nullptr) {
    const int size = scaled(kIconSize, dpi_);
    DrawIconEx(dc, client.right - scaled(20, dpi_) - size, (header - size) / 2, headerIcon_.get(), size, size, 0,
               nullptr, DI_NORMAL);
  }
}

void Wizard::showPage(size_t index) {
  current_ = index;
  for (size_t i = 0; i < pageCount_; ++i) {
    if (i != index) showControls(state_.window, pages_[i]->controls(), false);
  }
  WizardPage& shown = page();
  showControls(state_.window, shown.controls(), true);
  shown.enter();
  wchar_t text[kTextUnits];
  loadText(state_.texts, shown.nextTextId(), text);
  state_.setText(IDOK, text);
  ShowWindow(state_.item(IDOK), SW_SHOWNA);
  ShowWindow(state_.item(kBack), shown.isFinal() ? SW_HIDE : SW_SHOWNA);
  ShowWindow(state_.item(IDCANCEL), shown.isFinal() ? SW_HIDE : SW_SHOWNA);
  updateButtons();
  formatText(state_.texts, text, shown.titleId(), state_.product.displayName, state_.product.version);
  state_.setText(kHeaderTitle, text);
  formatText(state_.texts, text, shown.subtitleId(), state_.product.displayName, state_.product.version);
  state_.setText(kHeaderSubtitle, text);
  layout();
  // The header's texts and the body may have moved (beside the panel or not), and a button
  // whose text and default state changed (a mirrored window otherwise keeps traces of the
  // old text): everything is painted again.
  RedrawWindow(state_.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  // The default button is the one a person presses; it also gets the focus.
  if (shown.canGoOn()) {
    SendMessageW(state_.window, DM_SETDEFID, IDOK, 0);
    SendMessageW(state_.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(state_.item(IDOK)), TRUE);
  } else if (&shown == &progress_ && shown.canCancel()) {
    // The progress page has no control of its own: Cancel takes the focus, through which Esc
    // reaches the frame.
    SendMessageW(state_.window, DM_SETDEFID, IDCANCEL, 0);
    SendMessageW(state_.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(state_.item(IDCANCEL)), TRUE);
  }
}

void Wizard::updateButtons() {
  const WizardPage& shown = page();
  EnableWindow(state_.item(kBack), shown.canGoBack());
  EnableWindow(state_.item(IDOK), shown.canGoOn());
  EnableWindow(state_.item(IDCANCEL), shown.canCancel());
  // Closing is cancelling: not where nothing can be cancelled (an elevated copy installs).
  EnableMenuItem(GetSystemMenu(state_.window, FALSE), SC_CLOSE,
                 MF_BYCOMMAND | (shown.canCancel() || shown.isFinal() ? MF_ENABLED : MF_GRAYED));
}

void Wizard::apply(PageMove move) {
  switch (move) {
    case PageMove::Stay: updateButtons(); break;
    case PageMove::Next: step(true); break;
    case PageMove::Back: step(false); break;
    case PageMove::Close: EndDialog(state_.window, state_.result); break;
  }
}

void Wizard::step(bool forward) {
  size_t index = current_;
  while (forward ? index + 1 < pageCount_ : index > 0) {
    index = forward ? index + 1 : index - 1;
    if (pages_[index]->wanted(forward)) {
      showPage(index);
      return;
    }
  }
}

void Wizard::onNext() {
  // Enter reaches here even when the dialog manager would not press a disabled Next.
  if (!page().canGoOn()) return;
  apply(page().next());
}

void Wizard::onCancel() {
  if (page().isFinal()) {
    apply(PageMove::Close);
    return;
  }
  if (!page().canCancel()) return;
  WizardPage& asked = page();
  wchar_t title[kTextUnits], question[kTextUnits];
  loadText(state_.texts, IDS_WIZ_CANCEL_TITLE, title);
  formatText(state_.texts, question, asked.cancelQuestionId(), state_.product.displayName);
  const int answer = MessageBoxW(state_.window, question, title,
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | state_.texts.messageBoxStyle());
  // The install may have ended while the question was open: Yes then applies to nothing.
  if (answer != IDYES || &page() != &asked || !asked.canCancel()) return;
  if (asked.cancelConfirmed()) {
    EndDialog(state_.window, kSetupCancelled);
  } else {
    updateButtons();
  }
}

INT_PTR Wizard::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      init(window);
      placeCentred(window, scaled(kWizardWidth, dpi_), scaled(kWizardHeight, dpi_), dpi_);
      return FALSE;  // showPage has set the focus
    case WM_ERASEBKGND:
      paintBackground(reinterpret_cast<HDC>(wParam));
      SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // Texts, check boxes and radio buttons sit on the white body.
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool alert = (flagsOf(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))) & kControlAlert) != 0;
      SetTextColor(dc, alert ? RGB(0xC4, 0x2B, 0x1C) : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<INT_PTR>(bodyBrush_.brush());
    }
    case WM_DPICHANGED:
      applyDpi(HIWORD(wParam));
      moveToSuggested(window, lParam);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDOK) {
        onNext();
      } else if (id == IDCANCEL) {
        onCancel();
      } else if (id == kBack) {
        if (page().canGoBack()) apply(PageMove::Back);
      } else if (WizardPage* owner = ownerOf(id)) {
        const PageMove move = owner->command(id, HIWORD(wParam));
        if (owner == &page()) apply(move);
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      // Only a link's activation: the controls send many other notifications (a button its
      // custom drawing), which keep their default handling.
      const NMHDR& notice = *reinterpret_cast<const NMHDR*>(lParam);
      if (notice.code != NM_CLICK && notice.code != NM_RETURN) return FALSE;
      WizardPage* owner = ownerOf(static_cast<int>(notice.idFrom));
      if (owner == nullptr) return FALSE;
      const PageMove move = owner->command(static_cast<int>(notice.idFrom), static_cast<int>(notice.code));
      if (owner == &page()) apply(move);
      return TRUE;
    }
    case WM_CLOSE:
      onCancel();
      return TRUE;
    case WM_DESTROY:
      RemovePropW(window, mark_);
      return FALSE;
    case kMsgProgramsClosed:
    case kMsgInstallPercent:
    case kMsgInstallDone:
      apply(page().workerMessage(message, wParam));
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

SetupExitCode runWizard(SetupSession& session, const SetupOptions& options) {
  // One wizard per product: a second start brings the open one to the front and ends.
  wchar_t mark[128];
  wizardMark(session.product(), mark);
  OpenWizard open = {mark, nullptr};
  EnumWindows(findOpenWizard, reinterpret_cast<LPARAM>(&open));
  if (open.window != nullptr) {
    if (IsIconic(open.window)) ShowWindow(open.window, SW_RESTORE);
    // Raised above the windows in front of it (a window manager may leave a window made the
    // foreground one where it stood), its open question (the folder picker, the cancel
    // question) above it, and made the foreground.
    const HWND popup = GetLastActivePopup(open.window);
    SetWindowPos(open.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (popup != open.window) SetWindowPos(popup, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetForegroundWindow(popup);
    session.logLine(L"the wizard of this product is open already: brought to the front");
    return kSetupAlreadyRunning;
  }
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
  InitCommonControlsEx(&controls);
  // The folder picker is a COM object that wants a single-threaded apartment.
  ComApartment com(ComApartment::Start::kNow, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  Wizard wizard(session, options);
  return wizard.run(IDD_WIZARD);
}
