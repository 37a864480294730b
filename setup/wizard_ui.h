// What setup.exe's two windows (the wizard and the /P progress window) share: the texts of
// the string table, DPI scaling and the fonts of the platform's message font at the
// window's DPI. Runtime-free: fixed buffers, no std::.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/gdi_handles.h"
#include "setup/setup_session.h"
#include "setup/setup_texts.h"

// Sent when the window moves to a monitor of another DPI (winuser.h declares it only for
// Windows 7 and later targets; the value is fixed).
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// Longest text of the string table after formatting, terminator included.
constexpr size_t kTextUnits = 1024;

// The text id in the chosen language into out (kTextUnits); an id no table has gives "".
void loadText(const SetupTexts& texts, UINT id, wchar_t (&out)[kTextUnits]);
// The text id formatted with wsprintfW rules (%s, %u): at most kTextUnits - 1 units.
void formatText(const SetupTexts& texts, wchar_t (&out)[kTextUnits], UINT id, ...);
// bytes as the shell shows sizes, three significant digits ("1.40 MB", "63.7 GB"): the
// number as the person's locale writes numbers ("63,7" in German), the unit the language's
// text (IDS_SIZE_*: "Ko" in French), into out of units.
void formatBytes(const SetupTexts& texts, uint64_t bytes, wchar_t* out, UINT units);
// percent with sign placed by pattern, LOCALE_IPOSITIVEPERCENT's values: 0 "42 %", 1 "42%",
// 2 "%42", 3 "% 42" (any other: 0). Out: at most units - 1 units.
void placePercent(uint32_t percent, uint32_t pattern, const wchar_t* sign, wchar_t* out, UINT units);
// percent as the person's locale writes a percentage (its sign and placement).
void formatPercent(uint32_t percent, wchar_t* out, UINT units);

// The window's DPI: GetDpiForWindow where the platform has it (Windows 10 1607 and later),
// else the screen's LOGPIXELSY, else 96.
UINT windowDpi(HWND window);
// value (in units of 1/96 inch) at dpi, rounded.
inline int scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// The fonts of both windows: the platform's message font (Segoe UI 9 pt on current Windows)
// at the window's DPI and a bold one for titles and labels.
struct UiFonts {
  GdiObject normal, bold;
  // (Re)creates both fonts for dpi. Uses SystemParametersInfoForDpi where the platform
  // has it, else scales the system-DPI metrics to dpi. A font the platform refuses stays
  // null (controls then keep the system font).
  void create(UINT dpi);
};

// The window classes of the controls both windows make, stored once: a literal in each
// page's table would be a copy per page in setup.exe.
extern const wchar_t kStaticClass[];
extern const wchar_t kButtonClass[];
extern const wchar_t kEditClass[];
extern const wchar_t kProgressClass[];

// A right-to-left language mirrors window (WS_EX_LAYOUTRTL): its client area, the controls
// made after this, their text and the progress bar then run from the right. Boxes are still
// placed left to right; the platform mirrors them. Call before the controls are made.
void mirrorForLanguage(HWND window, const SetupTexts& texts);
// Sets font on every child of parent.
void setChildFonts(HWND parent, HFONT font);
// Places a top-level window of the client size (in pixels) centred on its monitor's work
// area, the frame measured at dpi (AdjustWindowRectExForDpi where available).
void placeCentred(HWND window, int clientWidth, int clientHeight, UINT dpi);

// A modal dialog of setup.exe's resources whose messages go to handle(). run answers the
// EndDialog code, or kSetupFailed when the dialog cannot be made.
class ModalDialog {
 public:
  int run(UINT templateId);

 protected:
  ModalDialog() = default;
  ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;
  // The dialog procedure's answer for message (WM_INITDIALOG included).
  virtual INT_PTR handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Moves window to the rectangle WM_DPICHANGED suggests (lParam).
  static void moveToSuggested(HWND window, LPARAM suggested);

 private:
  static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
