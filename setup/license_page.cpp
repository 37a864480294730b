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
  if (rtf_ && richEdit_.valid()) {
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
    if (richEdit_.valid()) {
      streamIn(text, SF_TEXT | SF_UNICODE, reinterpret_cast<const uint8_t*>(wide.get()),
               static_cast<uint32_t>(units) * sizeof(wchar_t));
    } else {
      SetWindowTextW(text, wide.get());
    }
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
