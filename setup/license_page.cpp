#include "setup/license_page.h"

#include <richedit.h>

#include "setup/setup_bundle.h"

namespace {

constexpr int kTextTop = kBodyTop + 24;
constexpr int kTextHeight = 136;
constexpr int kChoicesTop = kTextTop + kTextHeight + 8;

const PageControl kControls[] = {
    {kLicenseIntro, 0, kStaticClass, kText, 0, kBodyLeft, kBodyTop, kBodyWidth, 20},
    // The class is the rich edit control that load() found.
    {kLicenseText, 0, kEditClass, kTab | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, kBodyLeft, kTextTop,
     kBodyWidth, kTextHeight},
    {kLicenseAccept, 0, kButtonClass, kTab | BS_AUTORADIOBUTTON, IDS_LICENSE_ACCEPT, kBodyLeft, kChoicesTop, kBodyWidth,
     22},
    {kLicenseDecline, 0, kButtonClass, WS_CHILD | BS_AUTORADIOBUTTON, IDS_LICENSE_DECLINE, kBodyLeft, kChoicesTop + 24,
     kBodyWidth, 22},
    {kLicenseHint, 0, kStaticClass, kText, IDS_LICENSE_HINT, kBodyLeft, kHintTop, kBodyWidth, kHintHeight},
};

// EM_STREAMIN's reader over a block in memory.
struct StreamSource {
  const uint8_t* data;
  uint32_t left;
};

DWORD CALLBACK readSource(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  StreamSource& source = *reinterpret_cast<StreamSource*>(cookie);
  const uint32_t count = wanted > 0 && static_cast<uint32_t>(wanted) < source.left ? static_cast<uint32_t>(wanted)
                                                                                  : source.left;
  for (uint32_t i = 0; i < count; ++i) buffer[i] = source.data[i];
  source.data += count;
  source.left -= count;
  *given = static_cast<LONG>(count);
  return 0;
}

void streamIn(HWND control, UINT format, const uint8_t* data, uint32_t size) {
  StreamSource source = {data, size};
  EDITSTREAM stream = {reinterpret_cast<DWORD_PTR>(&source), 0, readSource};
  SendMessageW(control, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&stream));
}

// Whether the agreement reads from right to left: its first letter is of a right-to-left
// script (Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation forms). A text without
// letters reads from left to right.
bool readsRightToLeft(const wchar_t* text) {
  for (; *text != L'\0'; ++text) {
    const wchar_t unit = *text;
    if ((unit >= 0x0590 && unit <= 0x08FF) || (unit >= 0xFB1D && unit <= 0xFDFF) || (unit >= 0xFE70 && unit <= 0xFEFF)) {
      return true;
    }
    if (IsCharAlphaW(unit)) return false;
  }
  return false;
}

// Whether an RTF document declares itself right to left (its own paragraphs keep theirs).
bool rtfRightToLeft(const uint8_t* data, uint32_t size) {
  static const char kMark[] = "\\rtldoc";
  const uint32_t length = sizeof(kMark) - 1;
  for (uint32_t i = 0; i + length <= size; ++i) {
    uint32_t j = 0;
    while (j < length && data[i + j] == static_cast<uint8_t>(kMark[j])) ++j;
    if (j == length) return true;
  }
  return false;
}

// Plain text: every paragraph in that direction (an RTF document's keep their own).
void setParagraphDirection(HWND control, bool rightToLeft) {
  PARAFORMAT2 format = {};
  format.cbSize = sizeof(format);
  format.dwMask = PFM_RTLPARA | PFM_ALIGNMENT;
  format.wEffects = rightToLeft ? PFE_RTLPARA : 0;
  format.wAlignment = rightToLeft ? PFA_RIGHT : PFA_LEFT;
  SendMessageW(control, EM_SETSEL, 0, -1);
  SendMessageW(control, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
}

// The bundle's name of a language's own license: "license-<tag><extension>".
bool taggedName(const wchar_t* tag, const wchar_t* extension, wchar_t (&name)[64]) {
  return boundedCopy(name, 64, SETUP_BUNDLE_LICENSE_PREFIX) == kBoundedOk && boundedConcat(name, 64, tag) == kBoundedOk &&
         boundedConcat(name, 64, extension) == kBoundedOk;
}

// A subclassed window's own procedure, kept in a property of the window.
constexpr wchar_t kOriginalProcedure[] = L"SetupLicenseProcedure";

bool subclass(HWND window, WNDPROC procedure) {
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  if (original == nullptr || !SetPropW(window, kOriginalProcedure, reinterpret_cast<HANDLE>(original))) return false;
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  return true;
}

// The message handled by the window's own procedure; the subclass is undone as it goes.
LRESULT callOriginal(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetPropW(window, kOriginalProcedure));
  if (original == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(window, kOriginalProcedure);
  }
  return CallWindowProcW(original, window, message, wParam, lParam);
}

// The dialog manager selects all of an edit control that Tab reaches (and scrolls to its
// end) when the control answers WM_GETDLGCODE with DLGC_HASSETSEL: the agreement does not,
// so that Tab leaves the place the person was reading. Tab, Enter and Escape are the
// dialog's (the next control, the default button, Cancel), which a read-only text has no use
// for: the dialog manager handles them wherever the control stands.
LRESULT CALLBACK keepSelection(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = callOriginal(window, message, wParam, lParam);
  if (message != WM_GETDLGCODE) return result;
  result &= ~static_cast<LRESULT>(DLGC_HASSETSEL);
  const MSG* key = reinterpret_cast<const MSG*>(lParam);
  if (key != nullptr && key->message == WM_KEYDOWN &&
      (key->wParam == VK_TAB || key->wParam == VK_RETURN || key->wParam == VK_ESCAPE)) {
    result &= ~static_cast<LRESULT>(DLGC_WANTMESSAGE | DLGC_WANTALLKEYS | DLGC_WANTTAB);
  }
  return result;
}

// The host of an agreement that does not read in the window's direction: the agreement
// fills it and takes the font the frame gives it.
LRESULT CALLBACK fillHost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND text = GetWindow(window, GW_CHILD);
  if (text != nullptr && message == WM_SIZE) {
    MoveWindow(text, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    return 0;
  }
  if (text != nullptr && message == WM_SETFONT) SendMessageW(text, WM_SETFONT, wParam, lParam);
  // The close a control asks of its parent is the wizard's.
  if (message == WM_CLOSE) return SendMessageW(GetParent(window), WM_CLOSE, 0, 0);
  return callOriginal(window, message, wParam, lParam);
}

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_LICENSE_TITLE, ""},
    {kHeaderSubtitle, IDS_LICENSE_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_NEXT, ""},
    {kLicenseIntro, IDS_LICENSE_INTRO, "n"},
};

}  // namespace

LicensePage::LicensePage(WizardState& state) : WizardPage(state) {
  static_assert(sizeof(kControls) / sizeof(kControls[0]) == kControlCount, "the table's size");
  for (size_t i = 0; i < kControlCount; ++i) controls_[i] = kControls[i];
}

bool LicensePage::read(const wchar_t* tag) {
  wchar_t rtf[64] = SETUP_BUNDLE_LICENSE_RTF, text[64] = SETUP_BUNDLE_LICENSE_TEXT;
  if (tag != nullptr && !(taggedName(tag, L".rtf", rtf) && taggedName(tag, L".txt", text))) return false;
  rtf_ = state_.session.readBundleFile(rtf, license_, licenseSize_);
  return rtf_ || state_.session.readBundleFile(text, license_, licenseSize_);
}

bool LicensePage::load() {
  // The wizard's language's own agreement where the vendor gave one, else the one without a
  // language, else the English one.
  if (!read(state_.texts.tag()) && !read(nullptr) && !read(L"en")) return false;
  // The platform's current rich edit control, else the older one; the plain edit control
  // (which shows RTF as its source) only where neither loads.
  PageControl& text = controls_[1];
  richEdit_.reset(LoadLibraryW(L"msftedit.dll"));
  if (richEdit_.valid()) {
    text.windowClass = MSFTEDIT_CLASS;
  } else {
    richEdit_.reset(LoadLibraryW(L"riched20.dll"));
    if (richEdit_.valid()) text.windowClass = RICHEDIT_CLASSW;
  }
  // An RTF document keeps its own fonts: the frame does not give it the wizard's.
  if (rtf_ && richEdit_.valid()) text.flags |= kControlOwnFont;
  return true;
}

void LicensePage::create() {
  wchar_t line[kTextUnits];
  formatText(state_.texts, line, IDS_LICENSE_INTRO, state_.product.displayName);
  state_.setText(kLicenseIntro, line);
  CheckRadioButton(state_.window, kLicenseAccept, kLicenseDecline, kLicenseDecline);
  HWND text = state_.item(kLicenseText);
  text_ = text;
  if (text == nullptr || license_.get() == nullptr) return;
  if (rtf_ && richEdit_.valid()) {
    text = inDirection(text, rtfRightToLeft(license_.get(), licenseSize_));
    streamIn(text, SF_RTF, license_.get(), licenseSize_);
  } else {
    // UTF-8 without its byte-order mark, as UTF-16.
    const uint8_t* bytes = license_.get();
    uint32_t size = licenseSize_;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      bytes += 3;
      size -= 3;
    }
    const int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size),
                                          nullptr, 0);
    HeapBlock<wchar_t> wide(memoryAllocArray<wchar_t>(static_cast<size_t>(units) + 1));
    if (units <= 0 || wide.get() == nullptr) return;
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size), wide.get(), units);
    wide.get()[units] = L'\0';
    const bool rightToLeft = readsRightToLeft(wide.get());
    text = inDirection(text, rightToLeft);
    if (richEdit_.valid()) {
      streamIn(text, SF_TEXT | SF_UNICODE, reinterpret_cast<const uint8_t*>(wide.get()),
               static_cast<uint32_t>(units) * sizeof(wchar_t));
    } else {
      SetWindowTextW(text, wide.get());
    }
    if (richEdit_.valid()) setParagraphDirection(text, rightToLeft);
  }
  SendMessageW(text, EM_SETSEL, 0, 0);
  license_.reset();
}

// A child of a mirrored window is made mirrored, and a control restyled afterwards keeps
// its frame (the scroll bar's room) on the mirrored side: an agreement whose direction is
// not the window's gets a control made in its own direction, in the old one's place in the
// tab order. A left-to-right agreement in a mirrored window stands in a host of its own
// direction (Wine draws no scroll bar on a left-to-right control whose parent is mirrored);
// the host takes the control's place in the page's table. Either way the control keeps the
// place the person was reading when Tab reaches it (keepSelection) and takes any length of
// text.
HWND LicensePage::inDirection(HWND text, bool rightToLeft) {
  const HWND window = state_.window;
  const LONG frame = GetWindowLongW(window, GWL_EXSTYLE);
  const bool mirrored = (frame & WS_EX_LAYOUTRTL) != 0;
  if (mirrored != rightToLeft) {
    PageControl& control = controls_[1];
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    SetWindowLongW(window, GWL_EXSTYLE, frame | WS_EX_NOINHERITLAYOUT);
    HWND host = mirrored ? CreateWindowExW(WS_EX_CONTROLPARENT, kStaticClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0,
                                           0, window, nullptr, instance, nullptr)
                         : nullptr;
    if (host != nullptr && !subclass(host, fillHost)) {
      DestroyWindow(host);
      host = nullptr;
    }
    const HWND made = CreateWindowExW(rightToLeft ? WS_EX_RTLREADING | WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR : 0,
                                      control.windowClass, L"", control.style | (host != nullptr ? WS_VISIBLE : 0), 0, 0,
                                      0, 0, host != nullptr ? host : window, nullptr, instance, nullptr);
    SetWindowLongW(window, GWL_EXSTYLE, frame);
    if (made == nullptr) {
      if (host != nullptr) DestroyWindow(host);
    } else {
      DestroyWindow(text);
      SetWindowLongPtrW(made, GWLP_ID, kLicenseText);
      if (host != nullptr) {
        // The page's table now places, shows and gives its font to the host.
        SetWindowLongPtrW(host, GWLP_ID, kLicenseHost);
        control.id = kLicenseHost;
      }
      SetWindowPos(host != nullptr ? host : made, state_.item(kLicenseIntro), 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      text = made;
    }
  }
  text_ = text;
  SendMessageW(text, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
  subclass(text, keepSelection);
  return text;
}

void LicensePage::enter() {
  // The dialog manager selects all of an edit control it gives the focus to (and scrolls to
  // the end): the agreement is shown from its start instead.
  const HWND text = text_;
  SendMessageW(state_.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(text), TRUE);
  SendMessageW(text, EM_SETSEL, 0, 0);
  SendMessageW(text, EM_SCROLLCARET, 0, 0);
}

TextTable LicensePage::shownTexts() const { return textsOf(kTexts); }
