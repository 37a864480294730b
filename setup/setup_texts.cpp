#include "setup/setup_texts.h"

#include "language/language.h"
#include "setup/setup_bundle.h"

void SetupTexts::choose(const wchar_t* tag) {
  const LANGID asked = tag != nullptr && tag[0] != L'\0' ? languageOfTag(tag) : 0;
  const LANGID wanted = asked != 0 ? asked : GetUserDefaultUILanguage();
  selectLanguage(kLanguageEnglish);
  // Read in every language: the pack holds the part of English this module lacks, too.
  HeapBlock<uint8_t> image;
  ArchiveView archive;
  uint32_t size = 0;
  if (openPackedArchive(module(), kSetupTextsId, image, archive) != kBundleOk ||
      readArchiveFile(archive, SETUP_TEXTS_ENTRY, pack_, size) != kBundleOk) {
    return;
  }
  usePack(pack_.get(), size);
  selectLanguage(wanted);
}
