#include "setup/wizard_page.h"

#include <shlwapi.h>

void createControls(HWND window, ControlTable table, const SetupTexts& texts) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (size_t i = 0; i < table.count; ++i) {
    const PageControl& control = table.controls[i];
    wchar_t text[kTextUnits] = L"";
    if (control.textId != 0) loadText(texts, control.textId, text);
    CreateWindowExW(0, control.windowClass, text, control.style, 0, 0, 0, 0, window,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
  }
}

void layoutControls(HWND window, ControlTable table, UINT dpi, bool rightToLeft, int panelWidth) {
  // Beside a panel the body starts at the panel's edge plus a margin: every box moves right by
  // as much and is cut at the usual right margin (a column of labels keeps its width).
  const int shift = panelWidth > 0 ? panelWidth + 20 - kBodyLeft : 0;
  const int right = kWizardWidth - kBodyLeft;
  for (size_t i = 0; i < table.count; ++i) {
    const PageControl& control = table.controls[i];
    const int boxX = control.x + shift;
    const int boxWidth = boxX + control.width > right && shift > 0 ? right - boxX : control.width;
    const int x = rightToLeft ? kWizardWidth - boxX - boxWidth : boxX;
    MoveWindow(GetDlgItem(window, control.id), scaled(x, dpi), scaled(control.y, dpi), scaled(boxWidth, dpi),
               scaled(control.height, dpi), FALSE);
  }
}

void showControls(HWND window, ControlTable table, bool show) {
  for (size_t i = 0; i < table.count; ++i) ShowWindow(GetDlgItem(window, table.controls[i].id), show ? SW_SHOWNA : SW_HIDE);
}

const PageControl* findControl(ControlTable table, int id) {
  for (size_t i = 0; i < table.count; ++i) {
    if (table.controls[i].id == id) return &table.controls[i];
  }
  return nullptr;
}

void escapeMnemonics(const wchar_t* text, wchar_t* out, size_t units) {
  size_t used = 0;
  for (; *text != L'\0' && used + 2 < units; ++text) {
    if (*text == L'&') out[used++] = L'&';
    out[used++] = *text;
  }
  out[used] = L'\0';
}

void driveOf(const wchar_t* folder, wchar_t (&drive)[kPathUnits]) {
  boundedCopy(drive, kPathUnits, folder);
  // "C:/Tools" has the drive "C:" as "C:\Tools" has.
  for (wchar_t* unit = drive; *unit != L'\0'; ++unit) {
    if (*unit == L'/') *unit = L'\\';
  }
  if (!PathStripToRootW(drive)) drive[0] = L'\0';
  // PathRemoveBackslashW keeps the backslash of a root, which is all that is left here.
  const size_t length = stringLength(drive);
  if (length > 0 && drive[length - 1] == L'\\') drive[length - 1] = L'\0';
}
