// Every language's texts against English: the same ids, the same placeholders in the same
// order (wsprintfW's %s / %u, FormatMessageW's %1), the same number of mnemonics; for
// setup.exe's texts (setup-texts.dll, and English in setup.exe itself) and the uninstaller's.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Lzma86.h"
#include "language/language.h"
#include "language/string_table.h"
#include "language/translations.h"
#include "setup/setup_strings.h"
#include "tests/support/test_support.h"

namespace {

using Table = std::map<unsigned, std::wstring>;

BOOL CALLBACK addBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
  if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<unsigned>*>(context)->push_back(LOWORD(name));
  return TRUE;
}

// The string table of module in exactly language (empty when it has none).
Table tableOf(HMODULE module, LANGID language) {
  std::vector<unsigned> blocks;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(6), addBlock, reinterpret_cast<LONG_PTR>(&blocks));
  Table table;
  for (unsigned number : blocks) {
    const uint8_t* block = nullptr;
    size_t bytes = 0;
    if (!findModuleBlock(module, language, (number - 1) * 16, block, bytes)) continue;
    for (unsigned id = (number - 1) * 16; id < number * 16; ++id) {
      const wchar_t* text = nullptr;
      size_t units = 0;
      if (findBlockText(block, bytes, id, text, units)) table[id] = std::wstring(text, units);
    }
  }
  return table;
}

// The uninstaller's translations: its text pack (RCDATA 1, the "lzma86" form: the filter
// byte, the 5 LZMA properties, the 8-byte size, the stream), decoded by the LZMA SDK.
std::vector<uint8_t> translationsOf(HMODULE module) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));
  if (found == nullptr) return {};
  const auto* stored = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  const size_t storedSize = SizeofResource(module, found);
  UInt64 size = 0;
  if (stored == nullptr || Lzma86_GetUnpackSize(stored, storedSize, &size) != SZ_OK || size > (64u << 20)) return {};
  std::vector<uint8_t> pack(static_cast<size_t>(size));
  size_t decoded = pack.size(), consumed = storedSize;
  if (Lzma86_Decode(pack.data(), &decoded, stored, &consumed) != SZ_OK || decoded != pack.size()) return {};
  return pack;
}

// The string table of language in a text pack.
Table tableOf(const std::vector<uint8_t>& pack, LANGID language) {
  Table table;
  for (unsigned number = 1; number < 4096; ++number) {
    const uint8_t* block = nullptr;
    size_t bytes = 0;
    if (!findPackBlock(pack.data(), pack.size(), language, (number - 1) * 16, block, bytes)) continue;
    for (unsigned id = (number - 1) * 16; id < number * 16; ++id) {
      const wchar_t* text = nullptr;
      size_t units = 0;
      if (findBlockText(block, bytes, id, text, units)) table[id] = std::wstring(text, units);
    }
  }
  return table;
}

// The placeholders of text: those that take an argument in order ("%s", "%u", "%lu", "%1",
// "%1!s!"), then every literal "%%" (a translation may place the percent sign before the
// number, as Turkish does).
std::vector<std::wstring> placeholders(const std::wstring& text) {
  std::vector<std::wstring> found;
  size_t literals = 0;
  for (size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at)) {
    size_t end = at + 1;
    if (end < text.size() && text[end] == L'%') {
      ++end;
    } else if (end < text.size() && iswdigit(text[end])) {
      while (end < text.size() && iswdigit(text[end])) ++end;
      if (end < text.size() && text[end] == L'!') end = text.find(L'!', end + 1) + 1;
    } else {
      while (end < text.size() && wcschr(L"-#0123456789.lh", text[end]) != nullptr) ++end;
      if (end < text.size()) ++end;
    }
    const std::wstring placeholder = text.substr(at, end - at);
    if (placeholder == L"%%") ++literals;
    else found.push_back(placeholder);
    at = end;
  }
  found.insert(found.end(), literals, L"%%");
  return found;
}

// The mnemonics of text: each '&' that is not part of "&&".
int mnemonics(const std::wstring& text) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (i + 1 < text.size() && text[i + 1] == L'&') {
      ++i;
      continue;
    }
    ++count;
  }
  return count;
}

// What translated lacks or has beyond english, one line each ("" when it matches).
std::string differences(const Table& english, const Table& translated) {
  std::string problems;
  for (const auto& [id, text] : english) {
    const auto found = translated.find(id);
    if (found == translated.end()) {
      problems += "missing " + std::to_string(id) + "\n";
      continue;
    }
    if (placeholders(found->second) != placeholders(text)) {
      problems += "placeholders of " + std::to_string(id) + ": " + testsupport::utf8(found->second) + "\n";
    }
    if (mnemonics(found->second) != mnemonics(text)) {
      problems += "mnemonics of " + std::to_string(id) + ": " + testsupport::utf8(found->second) + "\n";
    }
  }
  for (const auto& entry : translated) {
    if (english.count(entry.first) == 0) problems += "beyond English " + std::to_string(entry.first) + "\n";
  }
  return problems;
}

TEST(Texts, DifferencesNameEveryMissingOrChangedText) {
  const Table english = {{1, L"Install %s %s into %s"}, {2, L"%u %% done"}, {3, L"< &Back"}, {4, L"Do you wish to uninstall %1?"}};
  EXPECT_EQ(differences(english, english), "");
  EXPECT_EQ(differences(english, {{1, L"%s %s wird in %s installiert"}, {2, L"%%%u fertig"}, {3, L"< &Zurück"},
                                  {4, L"Möchten Sie %1 deinstallieren?"}}),
            "");
  EXPECT_EQ(differences(english, {{1, L"Installiert %s in %s"}, {2, L"%u % fertig"}, {3, L"< Zurück"}, {5, L"x"}}),
            "placeholders of 1: Installiert %s in %s\n"
            "placeholders of 2: %u % fertig\n"
            "mnemonics of 3: < Zurück\n"
            "missing 4\n"
            "beyond English 5\n");
  EXPECT_NE(differences(english, {{1, L"%s %u %s"}, {2, L"%u %% done"}, {3, L"&&Back"}, {4, L"%1 %2"}}), "");
}

class Module {
 public:
  explicit Module(const std::wstring& path) : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~Module() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// Each language of the table has every text of English, and nothing else: in the module's
// own string tables, or in its text pack when packed is set.
void expectEveryLanguage(const std::wstring& file, bool packed) {
  Module module(testsupport::binPath(file));
  ASSERT_NE(module.get(), nullptr) << testsupport::utf8(file);
  const Table english = tableOf(module.get(), kLanguageEnglish);
  ASSERT_FALSE(english.empty());
  const std::vector<uint8_t> pack = packed ? translationsOf(module.get()) : std::vector<uint8_t>();
  if (packed) ASSERT_FALSE(pack.empty()) << "no text pack";
  size_t count = 0;
  const Language* languages = knownLanguages(count);
  for (size_t i = 1; i < count; ++i) {
    SCOPED_TRACE(testsupport::utf8(languages[i].tag));
    const Table translated = packed ? tableOf(pack, languages[i].id) : tableOf(module.get(), languages[i].id);
    EXPECT_FALSE(translated.empty()) << "no texts";
    EXPECT_EQ(differences(english, translated), "");
  }
}

TEST(Texts, SetupSpeaksEveryLanguage) { expectEveryLanguage(L"setup-texts.dll", false); }
// The uninstaller carries English as its string table and the rest packed.
TEST(Texts, UninstallerSpeaksEveryLanguage) { expectEveryLanguage(L"uninstall.exe", true); }

// setup.exe carries itself the English texts it shows before it reads its texts archive (the
// usage, the command line's and the opening's failures), each as the table the others come
// from has it, and no other language.
TEST(Texts, SetupCarriesTheEnglishOfItsFirstTexts) {
  Module setup(testsupport::binPath(L"setup.exe"));
  Module texts(testsupport::binPath(L"setup-texts.dll"));
  ASSERT_NE(setup.get(), nullptr);
  ASSERT_NE(texts.get(), nullptr);
  const Table own = tableOf(setup.get(), kLanguageEnglish);
  const Table english = tableOf(texts.get(), kLanguageEnglish);
  for (UINT id : {IDS_USAGE_TITLE, IDS_USAGE, IDS_OPTIONS_UNKNOWN, IDS_OPTIONS_BAD_LANGUAGE, IDS_LOG_UNWRITABLE,
                  IDS_FAIL_SELF_PATH, IDS_FAIL_NO_BUNDLE, IDS_FAIL_DETAILS_LOG, IDS_FAIL_DETAILS_NO_LOG,
                  IDS_FAIL_GENERIC}) {
    EXPECT_EQ(own.count(id), 1u) << id;
  }
  for (const auto& text : own) {
    const auto same = english.find(text.first);
    ASSERT_NE(same, english.end()) << text.first;
    EXPECT_EQ(text.second, same->second) << text.first;
  }
  // mksetup packs the English blocks setup.exe lacks: a block it holds must be whole.
  std::set<UINT> held;
  for (const auto& text : own) held.insert(stringBlockOf(text.first));
  for (const auto& text : english) {
    if (held.count(stringBlockOf(text.first)) != 0) EXPECT_EQ(own.count(text.first), 1u) << text.first;
  }
  EXPECT_LT(own.size(), english.size()) << "the rest of English is packed";
  size_t count = 0;
  const Language* languages = knownLanguages(count);
  for (size_t i = 1; i < count; ++i) EXPECT_TRUE(tableOf(setup.get(), languages[i].id).empty()) << i;
}

}  // namespace

// The translations component as the uninstaller uses it, on its own module and pack: every
// language's texts as the pack has them, English from the module for the rest, the choice
// of a language by the rule, and the right-to-left ones' message-box style.
TEST(Texts, TranslationsChooseLoadAndFallBack) {
  Module module(testsupport::binPath(L"uninstall.exe"));
  ASSERT_NE(module.get(), nullptr);
  const Table english = tableOf(module.get(), kLanguageEnglish);
  const std::vector<uint8_t> pack = translationsOf(module.get());
  ASSERT_FALSE(pack.empty());
  wchar_t text[520];

  Translations none(module.get());
  none.selectLanguage(0x0407);
  EXPECT_EQ(none.language(), kLanguageEnglish) << "no pack: English only";
  for (const auto& [id, expected] : english) {
    none.load(id, text, 520);
    EXPECT_EQ(std::wstring(text), expected) << id;
  }

  size_t count = 0;
  const Language* languages = knownLanguages(count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(testsupport::utf8(languages[i].tag));
    Translations translations(module.get());
    translations.usePack(pack.data(), pack.size());
    translations.selectLanguage(languages[i].id);
    EXPECT_EQ(translations.language(), languages[i].id);
    EXPECT_STREQ(translations.tag(), languages[i].tag);
    EXPECT_EQ(translations.rightToLeft(), languages[i].rightToLeft);
    EXPECT_EQ(translations.messageBoxStyle(), languages[i].rightToLeft ? UINT(MB_RTLREADING | MB_RIGHT) : 0u);
    const Table translated = i == 0 ? english : tableOf(pack, languages[i].id);
    for (const auto& [id, expected] : english) {
      translations.load(id, text, 520);
      EXPECT_EQ(std::wstring(text), translated.at(id)) << id;
      translations.english(id, text, 520);
      EXPECT_EQ(std::wstring(text), expected) << id;
    }
    // An id no table has gives "", cut texts stay terminated.
    translations.load(0xFFF0, text, 520);
    EXPECT_STREQ(text, L"");
    const UINT first = english.begin()->first;
    translations.load(first, text, 4);
    EXPECT_EQ(std::wstring(text), translated.at(first).substr(0, 3));
  }

  Translations regional(module.get());
  regional.usePack(pack.data(), pack.size());
  regional.selectLanguage(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_AUSTRIAN));
  EXPECT_EQ(regional.language(), 0x0407) << "another region of a language carried";
  regional.selectLanguage(MAKELANGID(LANG_ESTONIAN, SUBLANG_DEFAULT));
  EXPECT_EQ(regional.language(), kLanguageEnglish) << "a language not carried";
}
