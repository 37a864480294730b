// Translations: the texts of one program (setup.exe, the uninstaller) in the language chosen
// for the person. English comes from the program's own string table and, for an id it lacks,
// from the text pack; every other language from the text pack (string_table.h), whose
// decoded bytes the caller hands over: how the pack is stored and decoded is the caller's,
// so that this stays below the archive code. Runtime-free: nothing allocated, the pack borrowed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "language/language.h"

class Translations {
 public:
  // English, from module's own string table alone, until a pack is given and a language chosen.
  explicit Translations(HMODULE module) : module_(module) {}
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  // In: pack, a decoded text pack of size bytes (null: none), which must outlive this object.
  void usePack(const uint8_t* pack, size_t size) {
    pack_ = pack;
    packSize_ = size;
  }
  // Chooses the language for wanted (a user interface language): English for English, else
  // chooseLanguage among English and the pack's languages.
  void selectLanguage(LANGID wanted);
  LANGID language() const { return language_; }
  // The module whose own string table holds English.
  HMODULE module() const { return module_; }
  // The /LANG= tag of the chosen language ("de", "zh-Hans").
  const wchar_t* tag() const { return chosen_ != nullptr ? chosen_->tag : L"en"; }
  // Arabic, Hebrew: mirrored windows, message boxes read and aligned from the right.
  bool rightToLeft() const { return chosen_ != nullptr && chosen_->rightToLeft; }
  // MB_RTLREADING | MB_RIGHT for a right-to-left language, else 0.
  UINT messageBoxStyle() const { return rightToLeft() ? MB_RTLREADING | MB_RIGHT : 0; }

  // The text id in the chosen language (English where it has none) into out (units,
  // terminated, cut to fit; "" when no table has it).
  void load(UINT id, wchar_t* out, size_t units) const;
  // The text id in English (the module's table, else the pack's), as a log writes it.
  void english(UINT id, wchar_t* out, size_t units) const;

 private:
  HMODULE module_;
  LANGID language_ = kLanguageEnglish;
  const Language* chosen_ = nullptr;  // language_'s entry of the table (null: English)
  const uint8_t* pack_ = nullptr;
  size_t packSize_ = 0;
};
