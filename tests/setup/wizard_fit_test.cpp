// Every text of every language fits the control that shows it, at 96 and 144 dpi: measured
// with the wizard's own font (UiFonts, the platform's message font at that DPI, bold where
// the table says so) against the box the page's table gives the control, each placeholder
// filled with a typical value. A text of a static wraps within its box and must not need more
// lines than the box holds; a button's text stands on one line with room for its frame or
// its check mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/gdi_handles.h"
#include "language/language.h"
#include "language/string_table.h"
#include "setup/finish_page.h"
#include "setup/license_page.h"
#include "setup/options_page.h"
#include "setup/maintenance_page.h"
#include "setup/programs_page.h"
#include "setup/progress_page.h"
#include "setup/progress_window.h"
#include "setup/self_copy.h"
#include "setup/welcome_page.h"
#include "setup/wizard.h"
#include "tests/support/test_support.h"

namespace {

class TextModule {
 public:
  TextModule() : module_(LoadLibraryExW(testsupport::binPath(L"setup-texts.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~TextModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  TextModule(const TextModule&) = delete;
  TextModule& operator=(const TextModule&) = delete;
  bool loaded() const { return module_ != nullptr; }
  std::wstring text(LANGID language, UINT id) const {
    const uint8_t* block = nullptr;
    size_t bytes = 0;
    const wchar_t* text = nullptr;
    size_t units = 0;
    if (!findModuleBlock(module_, language, id, block, bytes) || !findBlockText(block, bytes, id, text, units)) return L"";
    return std::wstring(text, units);
  }

 private:
  HMODULE module_;
};

// Every page of the wizard over a session of this test program (no bundle: the pages'
// tables and texts only).
struct WizardPages {
  static constexpr size_t kCount = 7;
  WizardPages() : setupTexts(GetModuleHandleW(nullptr)), session(parsed(options), log, setupTexts, self), state(session, options),
                  welcome(state), maintenance(state), license(state), optionsPage(state), programs(state), progress(state),
                  finish(state) {}
  static SetupOptions& parsed(SetupOptions& options) {
    wchar_t problem[8];
    parseSetupOptions(L"", options, problem, 8);
    return options;
  }
  SetupOptions options;
  SetupLog log;
  SetupTexts setupTexts;
  SelfCopy self;
  SetupSession session;
  WizardState state;
  WelcomePage welcome;
  MaintenancePage maintenance;
  LicensePage license;
  OptionsPage optionsPage;
  ProgramsPage programs;
  ProgressPage progress;
  FinishPage finish;
  const WizardPage* pages[kCount] = {&welcome, &maintenance, &license, &optionsPage, &programs, &progress, &finish};
};

// The longest reason a failed install names, in language: what 'r' stands for.
std::wstring longestReason(const TextModule& texts, LANGID language) {
  std::wstring longest;
  for (UINT id = IDS_FAIL_SELF_PATH; id <= IDS_FAIL_GENERIC; ++id) {
    const std::wstring reason = texts.text(language, id);
    if (id != IDS_FAIL_DETAILS_LOG && id != IDS_FAIL_DETAILS_NO_LOG && reason.size() > longest.size()) longest = reason;
  }
  return longest;
}

// pattern with its %s / %u filled in order by the values the letters of arguments name. A
// control that shortens a path in the middle (SS_PATHELLIPSIS) shows at least the folder's
// drive and last name: shortened says to measure that form.
std::wstring formatted(const std::wstring& pattern, const char* arguments, const std::wstring& reason,
                       bool shortened = false) {
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    const wchar_t kind = pattern[++i];
    if (kind == L'%') {
      out += L'%';
      continue;
    }
    const char letter = arguments[next] != '\0' ? arguments[next++] : '?';
    switch (letter) {
      case 'n': out += L"Wizard Notes"; break;
      case 'v': out += L"2.0.1"; break;
      case 'p': out += shortened ? L"C:\\...\\Wizard Notes" : L"C:\\Program Files\\Wizard Notes"; break;
      case 'd': out += L"C:"; break;
      case 'b': out += L"103 KB"; break;
      case 'u': out += L"1603"; break;
      case 'r': out += reason; break;
      case 'w': out += L"https://www.example.com/support"; break;
      case 'c': out += L"|"; break;
      case '%': out += L"100 %"; break;
      default: out += L"?"; break;
    }
  }
  return out;
}

// A memory device context compatible with the screen, to measure texts in.
class Dc : public MemoryDc {
 public:
  Dc() : MemoryDc(CreateCompatibleDC(nullptr)) {}
};

bool isClass(const PageControl& control, const wchar_t* name) { return lstrcmpiW(control.windowClass, name) == 0; }

}  // namespace

// Whether text fits control at dpi in font; why says what it needs when it does not.
bool textFits(HDC dc, HFONT font, const PageControl& control, const std::wstring& text, UINT dpi, std::string& why) {
  const int width = scaled(control.width, dpi), height = scaled(control.height, dpi);
  const HGDIOBJ old = SelectObject(dc, font);
  RECT box = {0, 0, width, 0};
  int needWidth = 0, needHeight = 0;
  if (isClass(control, L"BUTTON")) {
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_SINGLELINE | DT_CALCRECT);
    const DWORD type = control.style & BS_TYPEMASK;
    // A push button's frame and margins; a check box's or radio button's mark and the gap.
    const int room = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ? scaled(12, dpi) : scaled(13 + 6, dpi);
    needWidth = box.right - box.left + room;
    needHeight = box.bottom - box.top;
  } else {
    UINT format = DT_CALCRECT | DT_EXPANDTABS;
    if ((control.style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
    const DWORD ellipsis = control.style & SS_ELLIPSISMASK;
    // A one-line text that the control shortens: its words must still fit on the line.
    if (ellipsis != 0) format |= DT_SINGLELINE;
    else format |= DT_WORDBREAK | ((control.style & SS_EDITCONTROL) != 0 ? DT_EDITCONTROL : 0);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
    needWidth = box.right - box.left;
    needHeight = box.bottom - box.top;
  }
  SelectObject(dc, old);
  if (needWidth <= width && needHeight <= height) return true;
  why = "needs " + std::to_string(needWidth) + "x" + std::to_string(needHeight) + ", has " + std::to_string(width) +
        "x" + std::to_string(height);
  return false;
}

namespace {

const PageControl* controlOf(int id, std::initializer_list<ControlTable> tables) {
  for (const ControlTable& table : tables) {
    if (const PageControl* control = findControl(table, id)) return control;
  }
  return nullptr;
}

TEST(WizardFit, MeasureCatchesTextsTooLongForTheirBox) {
  Dc dc;
  UiFonts fonts;
  fonts.create(96);
  ASSERT_NE(fonts.normal.get(), nullptr);
  std::string why;
  const PageControl hint = {1, 0, L"STATIC", kText, 0, 0, 0, 444, 20};
  EXPECT_TRUE(textFits(dc.get(), fonts.normal.font(), hint, L"Click Next to continue.", 96, why));
  EXPECT_FALSE(textFits(dc.get(), fonts.normal.font(), hint,
                        L"Klicken Sie auf \u201EWeiter\u201C, um fortzufahren, oder auf \u201EAbbrechen\u201C, um den "
                        L"Installationsassistenten ohne Installation zu verlassen, und lesen Sie vorher die Hinweise.",
                        96, why));
  EXPECT_NE(why.find("needs"), std::string::npos);
  const PageControl button = {2, 0, L"BUTTON", kTab | BS_PUSHBUTTON, 0, 0, 0, kButtonWidth, kButtonHeight};
  EXPECT_TRUE(textFits(dc.get(), fonts.normal.font(), button, L"&Next >", 96, why));
  EXPECT_FALSE(textFits(dc.get(), fonts.normal.font(), button, L"&Installation jetzt beginnen >", 96, why));
  const PageControl check = {3, 0, L"BUTTON", kTab | BS_AUTOCHECKBOX, 0, 0, 0, 120, 22};
  EXPECT_FALSE(textFits(dc.get(), fonts.normal.font(), check, L"Create a &desktop shortcut for everyone", 96, why));
}

// Every page's table texts and every text it sets, in every language, at 96 and 144 dpi.
TEST(WizardFit, EveryTextOfEveryLanguageFits) {
  TextModule texts;
  ASSERT_TRUE(texts.loaded());
  WizardPages wizard;
  const WizardPage* const* pages = wizard.pages;
  size_t count = 0;
  const Language* languages = knownLanguages(count);
  Dc dc;
  std::string failures;
  size_t measured = 0, progressMeasured = 0;
  for (UINT dpi : {96u, 144u}) {
    UiFonts fonts;
    fonts.create(dpi);
    ASSERT_NE(fonts.normal.get(), nullptr);
    for (size_t l = 0; l < count; ++l) {
      const LANGID language = languages[l].id;
      const std::wstring reason = longestReason(texts, language);
      auto measure = [&](const PageControl* control, UINT textId, const char* arguments) {
        ASSERT_NE(control, nullptr) << textId;
        if (isClass(*control, L"EDIT")) return;
        const bool shortened = (control->style & SS_ELLIPSISMASK) == SS_PATHELLIPSIS;
        const std::wstring text = formatted(texts.text(language, textId), arguments, reason, shortened);
        ASSERT_FALSE(text.empty()) << textId;
        std::string why;
        const HFONT font = (control->flags & kControlBold) != 0 ? fonts.bold.font() : fonts.normal.font();
        ++measured;
        if (!textFits(dc.get(), font, *control, text, dpi, why)) {
          failures += testsupport::utf8(languages[l].tag) + " at " + std::to_string(dpi) + " dpi, control " +
                      std::to_string(control->id) + ", text " + std::to_string(textId) + ": " + why + ": " +
                      testsupport::utf8(text) + "\n";
        }
      };
      for (const ControlTable& table : {wizardHeader(), wizardButtons()}) {
        for (size_t i = 0; i < table.count; ++i) {
          if (table.controls[i].textId != 0) measure(&table.controls[i], table.controls[i].textId, "");
        }
      }
      for (size_t p = 0; p < WizardPages::kCount; ++p) {
        const WizardPage* page = pages[p];
        const ControlTable table = page->controls();
        for (size_t i = 0; i < table.count; ++i) {
          if (table.controls[i].textId != 0) measure(&table.controls[i], table.controls[i].textId, "");
        }
        const TextTable shown = page->shownTexts();
        for (size_t i = 0; i < shown.count; ++i) {
          measure(controlOf(shown.texts[i].control, {table, wizardHeader(), wizardButtons()}), shown.texts[i].textId,
                  shown.texts[i].arguments);
        }
      }
      // The /P window's texts, against the boxes of its own table.
      const ControlTable progressTable = progressWindowControls();
      const TextTable progressShown = progressWindowTexts();
      for (size_t i = 0; i < progressShown.count; ++i) {
        measure(findControl(progressTable, progressShown.texts[i].control), progressShown.texts[i].textId,
                progressShown.texts[i].arguments);
        ++progressMeasured;
      }
    }
  }
  EXPECT_GT(measured, 24u * 2 * 40);
  EXPECT_EQ(progressMeasured, count * 2 * 5)
      << "the /P window's status (installing, cancelling, repairing), percentage and Cancel, every language and dpi";
  EXPECT_EQ(failures, "");
}

// The access key of text: the letter after its one '&' (not "&&"), upper case; 0 without one.
wchar_t accessKey(const std::wstring& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    wchar_t key[2] = {text[i + 1], L'\0'};
    CharUpperW(key);
    return key[0];
  }
  return 0;
}

// On every page, in every language, no two controls shown together share an access key,
// the frame's buttons included (Back and Cancel where the page has them, and the text Next
// takes there): Alt and the underlined letter reach exactly one control. Texts that one
// control shows in turn (Close the programs / and start them again) count as one.
TEST(WizardKeys, AccessKeysAreUniqueOnEveryPageAndItsButtons) {
  TextModule texts;
  ASSERT_TRUE(texts.loaded());
  WizardPages wizard;
  // A control that interprets '&': a button, or a static without SS_NOPREFIX.
  auto takesKeys = [](const PageControl* control) {
    return control != nullptr && (isClass(*control, L"BUTTON") || (isClass(*control, L"STATIC") &&
                                                                    (control->style & SS_NOPREFIX) == 0));
  };
  size_t count = 0;
  const Language* languages = knownLanguages(count);
  std::string clashes;
  size_t keys = 0;
  for (size_t l = 0; l < count; ++l) {
    const LANGID language = languages[l].id;
    for (const WizardPage* page : wizard.pages) {
      // The progress page has no control that takes a key, and its Next is disabled.
      if (page == &wizard.progress) continue;
      struct Shown {
        int control;
        UINT textId;
      };
      std::vector<Shown> shown;
      const ControlTable table = page->controls();
      for (size_t i = 0; i < table.count; ++i) {
        if (table.controls[i].textId != 0 && takesKeys(&table.controls[i])) {
          shown.push_back({table.controls[i].id, table.controls[i].textId});
        }
      }
      const TextTable set = page->shownTexts();
      for (size_t i = 0; i < set.count; ++i) {
        const int id = set.texts[i].control;
        if (id != IDOK && takesKeys(findControl(table, id))) shown.push_back({id, set.texts[i].textId});
      }
      shown.push_back({IDOK, page->nextTextId()});
      if (!page->isFinal()) {
        shown.push_back({IDCANCEL, IDS_WIZ_CANCEL});
        shown.push_back({3, IDS_WIZ_BACK});
      }
      for (size_t a = 0; a < shown.size(); ++a) {
        const std::wstring first = texts.text(language, shown[a].textId);
        const wchar_t key = accessKey(first);
        if (key == 0) continue;
        ++keys;
        for (size_t b = a + 1; b < shown.size(); ++b) {
          if (shown[b].control == shown[a].control) continue;
          const std::wstring second = texts.text(language, shown[b].textId);
          if (accessKey(second) == key) {
            clashes += testsupport::utf8(languages[l].tag) + ": " + testsupport::utf8(first) + " / " +
                       testsupport::utf8(second) + "\n";
          }
        }
      }
    }
  }
  EXPECT_GT(keys, 24u * 10);
  EXPECT_EQ(clashes, "");
}

}  // namespace

// The percentage placed as each of the locale's four patterns places it, with its own sign.
TEST(WizardPercent, PlacesTheSignAsTheLocalePatternSays) {
  struct Case {
    uint32_t pattern;
    const wchar_t* sign;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {0, L"%", L"42 %"}, {1, L"%", L"42%"}, {2, L"%", L"%42"}, {3, L"%", L"% 42"},
      {2, L"\u066a", L"\u066a42"}, {7, L"%", L"42 %"},
  };
  for (const Case& one : cases) {
    wchar_t out[16];
    placePercent(42, one.pattern, one.sign, out, 16);
    EXPECT_EQ(std::wstring(out), one.expected) << "pattern " << one.pattern;
  }
  wchar_t small[3];
  placePercent(100, 0, L"%", small, 3);
  EXPECT_EQ(std::wstring(small), L"10");
}
