/*
 * Supplies what the setup windows have in common: texts, sizes and percentages in the person's
 * format, fonts for a DPI, window placement and the routing of dialog messages to an object.
 * Numbers take their form from the locale before they reach a pattern: formatBytes ends in
 * formatText, which reads its pattern through loadText, and formatPercent ends in placePercent.
 * Functions that only newer Windows versions have are looked up in user32.dll at run time, each
 * with a fallback, so the program still starts without them. UiFonts::create and placeCentred
 * expect the DPI that windowDpi answers.
 */
#include "setup/wizard_ui.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <stdarg.h>

#include "foundation/bounded_string.h"
#include "setup/setup_strings.h"

void loadText(const SetupTexts& texts, UINT id, wchar_t (&out)[kTextUnits]) { texts.load(id, out, kTextUnits); }

// id comes last among the named parameters because va_start needs one there that is no reference,
// as texts and out are. The arguments must match the pattern's fields in number and type, since
// wvsprintfW cannot check them.
void formatText(const SetupTexts& texts, wchar_t (&out)[kTextUnits], UINT id, ...) {
  wchar_t pattern[kTextUnits];
  loadText(texts, id, pattern);
  va_list arguments;
  va_start(arguments, id);
  // wvsprintfW writes at most 1024 units including the terminator, which is kTextUnits.
  wvsprintfW(out, pattern, arguments);
  va_end(arguments);
}

// For 1,500,000 bytes the loop stops at unit 2 (MB); 1,500,000 >> 10 is 1464, and 146,400 >> 10
// gives 142 hundredths, shown as 1.42. For 12,800 bytes it is 1250 hundredths of a KB, so one
// decimal: 12.5.
void formatBytes(const SetupTexts& texts, uint64_t bytes, wchar_t* out, UINT units) {
  // The unit: bytes below 1 KB, else the largest of KB, MB, GB and TB the size reaches.
  uint32_t unit = 0;
  while (unit < 4 && bytes >> (10 * (unit + 1)) != 0) ++unit;
  // Three significant digits, cut as the shell cuts them: "103", "63.7", "1.40".
  wchar_t number[32];
  uint32_t decimals = 0;
  if (unit == 0) {
    wsprintfW(number, L"%u", static_cast<unsigned>(bytes));
  } else {
    // In KB units below: under 2^20 up to GB, under 2^22 for a size below 4096 TB.
    const uint32_t hundredths = (static_cast<uint32_t>(bytes >> (10 * (unit - 1))) * 100) >> 10;
    const uint32_t whole = hundredths / 100;
    decimals = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
    if (decimals == 0) wsprintfW(number, L"%u", whole);
    else if (decimals == 1) wsprintfW(number, L"%u.%u", whole, hundredths % 100 / 10);
    else wsprintfW(number, L"%u.%02u", whole, hundredths % 100);
  }
  // The number as the person's locale writes it: its decimal separator and digit grouping.
  wchar_t decimal[8] = L".", thousand[8] = L",", local[64];
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8);
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8);
  // GetNumberFormatEx reads number as plain digits with a point, whatever the locale, and rounds
  // to NumDigits. Giving it exactly the decimals already cut keeps it from changing a digit.
  NUMBERFMTW format = {};
  format.NumDigits = decimals;
  format.LeadingZero = 1;
  // Grouping matters even here: a size just below the next unit reaches 1023, which becomes 1,023
  // where a comma groups digits.
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  const wchar_t* shown = GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, number, &format, local, 64) > 0 ? local : number;
  static const UINT kUnits[] = {IDS_SIZE_BYTES, IDS_SIZE_KB, IDS_SIZE_MB, IDS_SIZE_GB, IDS_SIZE_TB};
  wchar_t text[kTextUnits];
  // The pattern gets a single wide string, so each of these texts may hold one %s and no other
  // field.
  formatText(texts, text, kUnits[unit], shown);
  boundedCopy(out, units, text);
}

// Windows 7's locale fields for percentages, which the headers declare for later targets only.
#ifndef LOCALE_IPOSITIVEPERCENT
#define LOCALE_IPOSITIVEPERCENT 0x00000075
#endif
#ifndef LOCALE_SPERCENT
#define LOCALE_SPERCENT 0x00000076
#endif

void placePercent(uint32_t percent, uint32_t pattern, const wchar_t* sign, wchar_t* out, UINT units) {
  static const wchar_t* const kPatterns[] = {L"%u %s", L"%u%s", L"%s%u", L"%s %u"};
  wchar_t text[64];
  // Patterns 2 and 3 put the sign first, so the arguments swap along with the format; a mismatch
  // would make wsprintfW read the number as a pointer.
  if (pattern >= 2 && pattern <= 3) wsprintfW(text, kPatterns[pattern], sign, percent);
  else wsprintfW(text, kPatterns[pattern == 1 ? 1 : 0], percent, sign);
  boundedCopy(out, units, text);
}

void formatPercent(uint32_t percent, wchar_t* out, UINT units) {
  DWORD pattern = 0;
  // LOCALE_RETURN_NUMBER makes the call store a DWORD in the buffer instead of text, yet the size
  // is still counted in wchar_t, here 2.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_IPOSITIVEPERCENT | LOCALE_RETURN_NUMBER,
                      reinterpret_cast<wchar_t*>(&pattern), sizeof(pattern) / sizeof(wchar_t)) == 0) {
    pattern = 0;
  }
  wchar_t sign[8] = L"%";
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SPERCENT, sign, 8) == 0) boundedCopy(sign, 8, L"%");
  placePercent(percent, pattern, sign, out, units);
}

UINT windowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
  // Zero comes from a missing function or from a window the platform rejects; both fall back to
  // the screen's value.
  if (dpi == 0) {
    const WindowDc screen;
    if (screen.valid()) dpi = static_cast<UINT>(GetDeviceCaps(screen.get(), LOGPIXELSY));
  }
  return dpi != 0 ? dpi : 96;
}

namespace {

// The system-DPI message font metrics, or those for dpi where the platform answers per DPI.
bool messageFont(UINT dpi, LOGFONTW& font) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  const auto forDpi = reinterpret_cast<ForDpiFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  if (forDpi != nullptr && forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    font = metrics.lfMessageFont;
    return true;
  }
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return false;
  font = metrics.lfMessageFont;
  // These metrics are for the system DPI; the window may sit on a monitor of another one.
  const WindowDc screen;
  const int systemDpi = screen.valid() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
  // lfHeight is normally negative, meaning character height, and MulDiv keeps the sign: -12 at 96
  // DPI becomes -18 at 144.
  if (systemDpi > 0) font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), systemDpi);
  return true;
}

}  // namespace

// Controls hold on to the handle WM_SETFONT gave them, so after a repeated create setChildFonts
// has to pass on the new one.
void UiFonts::create(UINT dpi) {
  LOGFONTW font;
  if (!messageFont(dpi, font)) {
    normal.reset();
    bold.reset();
    return;
  }
  normal.reset(CreateFontIndirectW(&font));
  font.lfWeight = FW_BOLD;
  bold.reset(CreateFontIndirectW(&font));
}

const wchar_t kStaticClass[] = L"STATIC";
const wchar_t kButtonClass[] = L"BUTTON";
const wchar_t kEditClass[] = L"EDIT";
const wchar_t kProgressClass[] = PROGRESS_CLASSW;

void mirrorForLanguage(HWND window, const SetupTexts& texts) {
  if (!texts.rightToLeft()) return;
  SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

namespace {

BOOL CALLBACK setFontOfChild(HWND child, LPARAM font) {
  // FALSE asks for no immediate redraw, so repainting a window already on screen is left to the
  // caller.
  SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  return TRUE;
}

}  // namespace

void setChildFonts(HWND parent, HFONT font) {
  EnumChildWindows(parent, setFontOfChild, reinterpret_cast<LPARAM>(font));
}

void placeCentred(HWND window, int clientWidth, int clientHeight, UINT dpi) {
  RECT frame = {0, 0, clientWidth, clientHeight};
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  const auto adjustForDpi = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjustForDpi == nullptr || !adjustForDpi(&frame, style, FALSE, exStyle, dpi)) {
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  }
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  RECT area = {0, 0, width, height};
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) area = monitor.rcWork;
  // A 620 by 440 window in a 1920 by 1040 work area at 0, 0 lands at 650, 300. One larger than the
  // area would start before its edge; the clamp below then keeps the top left corner, and with it
  // the title bar, in view.
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  SetWindowPos(window, nullptr, x > area.left ? x : area.left, y > area.top ? y : area.top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

int ModalDialog::run(UINT templateId) {
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), nullptr,
                                         dialogProc, reinterpret_cast<LPARAM>(this));
  // DialogBoxParamW answers -1 on failure, so handle must end the dialog with a code of zero or
  // more; a negative one would be read as kSetupFailed.
  return result >= 0 ? static_cast<int>(result) : kSetupFailed;
}

INT_PTR CALLBACK ModalDialog::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages before WM_INITDIALOG (WM_SETFONT) find no object yet and get the defaults.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
  // Read after the store above, so WM_INITDIALOG itself already reaches handle.
  auto* self = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  return self != nullptr ? self->handle(window, message, wParam, lParam) : FALSE;
}

void ModalDialog::moveToSuggested(HWND window, LPARAM suggested) {
  const RECT* rect = reinterpret_cast<const RECT*>(suggested);
  SetWindowPos(window, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}
