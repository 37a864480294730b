// The languages both programs speak and the rule that picks one for a person: their user
// interface language where it is carried, else the same language of another region (for
// Chinese: of the same script), else English. Runtime-free: a constant table.
#pragma once
#include <stddef.h>
#include "platform/platform.h"

struct Language {
  const wchar_t* tag;  // as setup.exe's /LANG= takes it: "de", "pt-BR", "zh-Hans"
  LANGID id;           // the language of its string tables
  bool rightToLeft;    // Arabic, Hebrew: mirrored windows, right-aligned message boxes
};

constexpr LANGID kLanguageEnglish = 0x0409;  // always carried; the fallback of every choice

// Every language of the table, English first. Out: count.
const Language* knownLanguages(size_t& count);

// The table's entry of id (exactly), or null.
const Language* languageOf(LANGID id);

// In: wanted (a user interface language), the ids carried (count of them, English among
// them). Returns wanted when carried, else the first carried one of the same primary
// language and script, else kLanguageEnglish.
LANGID chooseLanguage(LANGID wanted, const LANGID* carried, size_t count);

// The language a /LANG= tag asks for: a tag of the table (any case), or a locale name the
// platform knows whose primary language the table has ("de-AT", "zh-TW", "pt"). Returns 0
// for anything else (an unknown tag). The answer may still be absent from a setup that
// carries fewer languages; chooseLanguage then falls back.
LANGID languageOfTag(const wchar_t* tag);
