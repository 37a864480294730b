/*
 * Turns language tags into ids and picks, from the ids a program carries, the one nearest to a
 * wanted id. Both searches try an exact match first and then the looser sameLanguage. The id
 * languageOfTag answers can be passed to chooseLanguage as the wanted one.
 */
#include "language/language.h"

namespace {

// Sub-language ids of the primary language Chinese that are written in traditional
// characters: Taiwan, Hong Kong, Macao and the neutral zh-Hant.
bool isTraditionalChinese(LANGID id) {
  const WORD sub = SUBLANGID(id);
  return sub == SUBLANG_CHINESE_TRADITIONAL || sub == SUBLANG_CHINESE_HONGKONG || sub == SUBLANG_CHINESE_MACAU ||
         sub == 0x1F;
}

bool sameLanguage(LANGID a, LANGID b) {
  if (PRIMARYLANGID(a) != PRIMARYLANGID(b)) return false;
  // The region is ignored except in Chinese, where the script must agree: 0x0C07 matches 0x0407,
  // but 0x0C04 matches 0x0404 and not 0x0804.
  return PRIMARYLANGID(a) != LANG_CHINESE || isTraditionalChinese(a) == isTraditionalChinese(b);
}

inline wchar_t lowerAscii(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + 32) : unit; }

bool sameTag(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && lowerAscii(*a) == lowerAscii(*b); ++a, ++b) {
  }
  // Equal only when both end together; a shorter b stops the loop at its terminator, so "pt" does
  // not equal "pt-BR".
  return *a == L'\0' && *b == L'\0';
}

const Language kLanguages[] = {
    {L"en", 0x0409, false},      {L"de", 0x0407, false},      {L"fr", 0x040C, false},
    {L"es", 0x0C0A, false},      {L"it", 0x0410, false},      {L"pt-BR", 0x0416, false},
    {L"pt-PT", 0x0816, false},   {L"nl", 0x0413, false},      {L"pl", 0x0415, false},
    {L"cs", 0x0405, false},      {L"sv", 0x041D, false},      {L"da", 0x0406, false},
    {L"fi", 0x040B, false},      {L"nb", 0x0414, false},      {L"tr", 0x041F, false},
    {L"el", 0x0408, false},      {L"ru", 0x0419, false},      {L"uk", 0x0422, false},
    {L"ja", 0x0411, false},      {L"ko", 0x0412, false},      {L"zh-Hans", 0x0804, false},
    {L"zh-Hant", 0x0404, false}, {L"ar", 0x0401, true},       {L"he", 0x040D, true},
};

}  // namespace

const Language* knownLanguages(size_t& count) {
  count = sizeof(kLanguages) / sizeof(kLanguages[0]);
  return kLanguages;
}

const Language* languageOf(LANGID id) {
  for (const Language& language : kLanguages) {
    if (language.id == id) return &language;
  }
  return nullptr;
}

LANGID chooseLanguage(LANGID wanted, const LANGID* carried, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (carried[i] == wanted) return wanted;
  }
  // A separate second pass, so that an exact match late in the list beats a relative early in it:
  // with 0x0416 carried before 0x0816, wanted 0x0816 still gets 0x0816.
  for (size_t i = 0; i < count; ++i) {
    if (sameLanguage(carried[i], wanted)) return carried[i];
  }
  return kLanguageEnglish;
}

LANGID languageOfTag(const wchar_t* tag) {
  if (tag == nullptr || tag[0] == L'\0') return 0;
  for (const Language& language : kLanguages) {
    if (sameTag(tag, language.tag)) return language.id;
  }
  const LANGID asked = LANGIDFROMLCID(LocaleNameToLCID(tag, 0));
  if (asked == 0) return 0;
  // The answer is the id asked for, not the table's: "de-AT" gives 0x0C07, for which languageOf
  // returns null but chooseLanguage finds a carried 0x0407.
  for (const Language& language : kLanguages) {
    if (sameLanguage(language.id, asked)) return asked;
  }
  return 0;
}
