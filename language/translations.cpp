#include "language/translations.h"

#include "language/string_table.h"

void Translations::selectLanguage(LANGID wanted) {
  language_ = kLanguageEnglish;
  chosen_ = nullptr;
  if (wanted == kLanguageEnglish) return;
  LANGID carried[64];
  const size_t count = packLanguages(pack_, packSize_, carried, 64);
  language_ = chooseLanguage(wanted, carried, count);
  chosen_ = languageOf(language_);
}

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
  // Neither has it: block stays null, and the text is "".
  if (!findModuleBlock(module_, kLanguageEnglish, id, block, bytes)) {
    findPackBlock(pack_, packSize_, kLanguageEnglish, id, block, bytes);
  }
  copyBlockText(block, bytes, id, out, units);
}
