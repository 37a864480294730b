/*
 * Holds the record's words in the order of RecordTagIndex, so that the position findRecordTag
 * stops at is itself the enum value.
 */
#include "record/record_tags.h"

const RecordTag kRecordTags[kRecordTagCount] = {
    {"VERSION-1", L"VERSION-1", 9},
    {"uninstall.info", L"uninstall.info", 14},
    {"NA", L"NA", 2},
    {"GUID", L"GUID", 4},
    {"PRODUCT", L"PRODUCT", 7},
    {"NAME", L"NAME", 4},
    {"AP", L"AP", 2},
    {"PF", L"PF", 2},
    {"PD", L"PD", 2},
    {"UL", L"UL", 2},
    {"UD", L"UD", 2},
    {"RK", L"RK", 2},
    {"RV", L"RV", 2},
};

RecordTagIndex findRecordTag(const wchar_t* word, uint32_t length) {
  for (uint32_t index = 0; index < kRecordTagCount; ++index) {
    const RecordTag& tag = kRecordTags[index];
    // Equal lengths keep the loop below inside both words, and "PFX" cannot pass for "PF".
    if (tag.length != length) continue;
    uint32_t unit = 0;
    while (unit < length && word[unit] == tag.wide[unit]) ++unit;
    if (unit == length) return static_cast<RecordTagIndex>(index);
  }
  return kRecordTagCount;
}
