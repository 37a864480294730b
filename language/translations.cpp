#include "language/translations.h"

#include "language/language.h"
#include "language/string_table.h"

void Translations::selectLanguage(LANGID wanted) {
  language_ = kLanguageEnglish;
  if (wanted == kLanguageEnglish) return;
  LANGID carried[64];
  const size_t count = packLanguages(pack_, packSize_, carried, 64);
  language_ = chooseLanguage(wanted, carried, count);
}

const wchar_t* Translations::tag() const {
  const Language* chosen = languageOf(language_);
  return chosen != nullptr ? chosen->tag : L"en";
}

bool Translations::rightToLeft() const {
  const Language* chosen = languageOf(language_);
  return chosen != nullptr && chosen->rightToLeft;
}

UINT Translations::messageBoxStyle() const { return rightToLeft() ? MB_RTLREADING | MB_RIGHT : 0; }

void Translations::load(UINT id, wchar_t* out, size_t units) const {
  const uint8_t* block = nullptr;
  size_t bytes = 0;
  if (language_ != kLanguageEnglish && findPackBlock(pack_, packSize_, language_, id, block, bytes) &&
      copyBlockText(block, bytes, id, out, units)) {
    return;
  }
  english(id, out, units);
}

void Translations::english(UINT id, wchar_t* out, size_t units) const {
  const uint8_t* block = nullptr;
  size_t bytes = 0;
  if (!findModuleBlock(module_, kLanguageEnglish, id, block, bytes) &&
      !findPackBlock(pack_, packSize_, kLanguageEnglish, id, block, bytes)) {
    block = nullptr;
  }
  copyBlockText(block, bytes, id, out, units);
}
