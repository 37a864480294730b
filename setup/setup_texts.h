// The texts setup.exe shows, in the language chosen at start: English from setup.exe's own
// string table where it has the block (the texts shown before the texts archive is read),
// else from the text pack that mksetup --setup puts in the texts archive (decoded once,
// here), as every other language. What setup.exe logs stays English: english() gives it.
// Runtime-free: one heap block, fixed buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "foundation/memory.h"

class SetupTexts {
 public:
  // English, from module alone, until choose is called.
  explicit SetupTexts(HMODULE module) : module_(module) {}
  SetupTexts(const SetupTexts&) = delete;
  SetupTexts& operator=(const SetupTexts&) = delete;

  // In: tag, the /LANG= tag (null or empty: none). Chooses the language: the tag's, else the
  // user interface language (GetUserDefaultUILanguage), by chooseLanguage among English and
  // the languages of the module's text pack. A pack that cannot be decoded leaves English of
  // the module alone.
  void choose(const wchar_t* tag);
  LANGID language() const { return language_; }
  // The /LANG= tag of the chosen language ("de", "zh-Hans").
  const wchar_t* tag() const;
  bool rightToLeft() const;
  // MB_RTLREADING | MB_RIGHT for a right-to-left language, else 0.
  UINT messageBoxStyle() const;

  // The text id in the chosen language (English where it has none) into out (units,
  // terminated, cut to fit; "" when no table has it).
  void load(UINT id, wchar_t* out, size_t units) const;
  // The text id in English, as the log writes it.
  void english(UINT id, wchar_t* out, size_t units) const;

 private:
  HMODULE module_;
  LANGID language_ = 0x0409;
  HeapBlock<uint8_t> pack_;
  uint32_t packSize_ = 0;
};
