// Which language a person gets: the user interface language, else the same language of
// another region (Chinese by script), else English; and what /LANG= tags name.
#include <gtest/gtest.h>

#include <vector>

#include "language/language.h"

namespace {

TEST(Language, ChoiceFollowsTheUserInterfaceLanguage) {
  const std::vector<LANGID> all = {0x0409, 0x0407, 0x040C, 0x0416, 0x0816, 0x0414, 0x0804, 0x0404, 0x0401, 0x040D};
  const std::vector<LANGID> englishOnly = {0x0409};
  const struct {
    LANGID wanted;
    const std::vector<LANGID>* carried;
    LANGID chosen;
  } cases[] = {
      {0x0407, &all, 0x0407},         // German (Germany): exact
      {0x0C07, &all, 0x0407},         // German (Austria): same language, another region
      {0x0807, &all, 0x0407},         // German (Switzerland)
      {0x0C0C, &all, 0x040C},         // French (Canada)
      {0x0816, &all, 0x0816},         // Portuguese (Portugal) keeps its own
      {0x0416, &all, 0x0416},         // Portuguese (Brazil) keeps its own
      {0x0814, &all, 0x0414},         // Norwegian Nynorsk: Bokmål
      {0x0C04, &all, 0x0404},         // Chinese (Hong Kong): Traditional, not Simplified
      {0x1404, &all, 0x0404},         // Chinese (Macao): Traditional
      {0x1004, &all, 0x0804},         // Chinese (Singapore): Simplified
      {0x0C01, &all, 0x0401},         // Arabic (Egypt)
      {0x0809, &all, 0x0409},         // English (United Kingdom)
      {0x0419, &all, 0x0409},         // Russian, not carried: English
      {0x040E, &all, 0x0409},         // Hungarian: English
      {0x0407, &englishOnly, 0x0409}, // a setup that carries English only
      {0x0404, &englishOnly, 0x0409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(chooseLanguage(c.wanted, c.carried->data(), c.carried->size()), c.chosen);
  }
}

TEST(Language, TagsNameTheTableOrALocaleOfItsLanguages) {
  const struct {
    const wchar_t* tag;
    LANGID id;
  } cases[] = {
      {L"en", 0x0409},      {L"DE", 0x0407},   {L"pt-br", 0x0416}, {L"pt-PT", 0x0816},
      {L"zh-Hans", 0x0804}, {L"zh-HANT", 0x0404}, {L"ar", 0x0401}, {L"he", 0x040D},
      {L"nb", 0x0414},      {L"de-AT", 0x0C07}, {L"fr-CA", 0x0C0C},
      {L"xx", 0},           {L"", 0},          {L"hu", 0},         {L"de DE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.tag)));
    EXPECT_EQ(languageOfTag(c.tag), c.id);
  }
}

// Every language of the table is one the two programs speak: a unique tag and id, and only
// Arabic and Hebrew read from the right.
TEST(Language, TableHoldsEachLanguageOnce) {
  size_t count = 0;
  const Language* table = knownLanguages(count);
  ASSERT_EQ(count, 24u);
  EXPECT_EQ(table[0].id, kLanguageEnglish);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(languageOf(table[i].id), &table[i]);
    EXPECT_EQ(languageOfTag(table[i].tag), table[i].id);
    const bool rightToLeft = PRIMARYLANGID(table[i].id) == LANG_ARABIC || PRIMARYLANGID(table[i].id) == LANG_HEBREW;
    EXPECT_EQ(table[i].rightToLeft, rightToLeft) << i;
  }
}

}  // namespace
