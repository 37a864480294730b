/*
 * Picks one display language at start, then answers text ids from two sources: the module's string
 * tables and a decoded pack. choose sets pack_, packSize_ and language_; load and english only
 * read them. A lookup falls back from the chosen language to English.
 */
#include "setup/setup_texts.h"

#include "language/language.h"
#include "language/string_table.h"
#include "setup/setup_bundle.h"

void SetupTexts::choose(const wchar_t* tag) {
  const LANGID asked = tag != nullptr && tag[0] != L'\0' ? languageOfTag(tag) : 0;
  const LANGID wanted = asked != 0 ? asked : GetUserDefaultUILanguage();
  // Set before the pack is read, so that an early return still leaves a valid language.
  language_ = kLanguageEnglish;
  // Read in every language: the pack holds the part of English this module lacks, too.
  HeapBlock<uint8_t> image;
  ArchiveView archive;
  uint32_t size = 0;
  if (openPackedArchive(module_, kSetupTextsId, image, archive) != kBundleOk ||
      readArchiveFile(archive, SETUP_TEXTS_ENTRY, pack_, size) != kBundleOk) {
    return;
  }
  // Kept only after both reads succeed; until then packSize_ is 0 and pack lookups get no bytes.
  packSize_ = size;
  if (wanted == kLanguageEnglish) return;
  LANGID carried[64];
  const size_t count = packLanguages(pack_.get(), packSize_, carried, 64);
  language_ = chooseLanguage(wanted, carried, count);
}

const wchar_t* SetupTexts::tag() const {
  const Language* chosen = languageOf(language_);
  return chosen != nullptr ? chosen->tag : L"en";
}

bool SetupTexts::rightToLeft() const {
  const Language* chosen = languageOf(language_);
  return chosen != nullptr && chosen->rightToLeft;
}

UINT SetupTexts::messageBoxStyle() const { return rightToLeft() ? MB_RTLREADING | MB_RIGHT : 0; }

void SetupTexts::load(UINT id, wchar_t* out, size_t units) const {
  const uint8_t* block = nullptr;
  size_t bytes = 0;
  // A block spans several ids, so finding it does not prove that it holds this text.
  if (language_ != kLanguageEnglish && findPackBlock(pack_.get(), packSize_, language_, id, block, bytes) &&
      copyBlockText(block, bytes, id, out, units)) {
    return;
  }
  english(id, out, units);
}

void SetupTexts::english(UINT id, wchar_t* out, size_t units) const {
  const uint8_t* block = nullptr;
  size_t bytes = 0;
  if (!findModuleBlock(module_, kLanguageEnglish, id, block, bytes) &&
      !findPackBlock(pack_.get(), packSize_, kLanguageEnglish, id, block, bytes)) {
    block = nullptr;
  }
  copyBlockText(block, bytes, id, out, units);
}
