// The texts setup.exe shows, in the language chosen at start (language/translations.h):
// English from setup.exe's own string table where it has the block (the texts shown before
// the texts archive is read), else from the text pack that mksetup --setup puts in the
// texts archive (decoded once, here), as every other language. What setup.exe logs stays
// English: english() gives it. Runtime-free: one heap block, fixed buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "foundation/memory.h"
#include "language/translations.h"

class SetupTexts : public Translations {
 public:
  // English, from module alone, until choose is called.
  explicit SetupTexts(HMODULE module) : Translations(module) {}

  // In: tag, the /LANG= tag (null or empty: none). Chooses the language: the tag's, else the
  // user interface language (GetUserDefaultUILanguage), among English and the languages of
  // the module's text pack. A pack that cannot be decoded leaves English of the module alone.
  void choose(const wchar_t* tag);

 private:
  HeapBlock<uint8_t> pack_;
};
