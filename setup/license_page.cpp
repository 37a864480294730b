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

// The agreement in its own reading direction, whatever the wizard's: a left-to-right text
// in a mirrored window is not mirrored (its numbers and stops stay where they are written),
// and a right-to-left one reads from the right in a left-to-right window. Plain text gets
// the direction for every paragraph; an RTF document's paragraphs keep their own.
void setReadingDirection(HWND control, bool rightToLeft, bool plain) {
  LONG style = GetWindowLongW(control, GWL_EXSTYLE) & ~(WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT |
                                                           WS_EX_LEFTSCROLLBAR);
  if (rightToLeft) style |= WS_EX_RTLREADING | WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR;
  SetWindowLongW(control, GWL_EXSTYLE, style);
  if (!plain) return;
  PARAFORMAT2 format = {};
  format.cbSize = sizeof(format);
  format.dwMask = PFM_RTLPARA | PFM_ALIGNMENT;
  format.wEffects = rightToLeft ? PFE_RTLPARA : 0;
  format.wAlignment = rightToLeft ? PFA_RIGHT : PFA_LEFT;
  SendMessageW(control, EM_SETSEL, 0, -1);
  SendMessageW(control, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
}

// The agreement's window procedure before keepSelection (a property of the control).
constexpr wchar_t kOriginalProcedure[] = L"SetupLicenseProcedure";

// The dialog manager selects all of an edit control that Tab reaches (and scrolls to its
// end) when the control answers WM_GETDLGCODE with DLGC_HASSETSEL: the agreement does not,
// so that Tab leaves the place the person was reading.
LRESULT CALLBACK keepSelection(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetPropW(window, kOriginalProcedure));
  if (original == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(window, kOriginalProcedure);
    return CallWindowProcW(original, window, message, wParam, lParam);
  }
  const LRESULT result = CallWindowProcW(original, window, message, wParam, lParam);
  return message == WM_GETDLGCODE ? (result & ~static_cast<LRESULT>(DLGC_HASSETSEL)) : result;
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

bool LicensePage::load() {
  rtf_ = state_.session.readBundleFile(SETUP_BUNDLE_LICENSE_RTF, license_, licenseSize_);
  if (!rtf_ && !state_.session.readBundleFile(SETUP_BUNDLE_LICENSE_TEXT, license_, licenseSize_)) return false;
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
  const HWND text = state_.item(kLicenseText);
  if (text == nullptr || license_.get() == nullptr) return;
  SendMessageW(text, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(text, GWLP_WNDPROC));
  if (original != nullptr && SetPropW(text, kOriginalProcedure, reinterpret_cast<HANDLE>(original))) {
    SetWindowLongPtrW(text, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(keepSelection));
  }
  if (rtf_ && richEdit_.valid()) {
    streamIn(text, SF_RTF, license_.get(), licenseSize_);
    setReadingDirection(text, rtfRightToLeft(license_.get(), licenseSize_), false);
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
    if (richEdit_.valid()) {
      streamIn(text, SF_TEXT | SF_UNICODE, reinterpret_cast<const uint8_t*>(wide.get()),
               static_cast<uint32_t>(units) * sizeof(wchar_t));
    } else {
      SetWindowTextW(text, wide.get());
    }
    setReadingDirection(text, readsRightToLeft(wide.get()), richEdit_.valid());
  }
  SendMessageW(text, EM_SETSEL, 0, 0);
  license_.reset();
}

void LicensePage::enter() {
  // The dialog manager selects all of an edit control it gives the focus to (and scrolls to
  // the end): the agreement is shown from its start instead.
  const HWND text = state_.item(kLicenseText);
  SendMessageW(state_.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(text), TRUE);
  SendMessageW(text, EM_SETSEL, 0, 0);
  SendMessageW(text, EM_SCROLLCARET, 0, 0);
}

TextTable LicensePage::shownTexts() const { return textsOf(kTexts); }
