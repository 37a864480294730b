#include "installer/earlier_record.h"

#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/output_file.h"
#include "package/package_archive.h"
#include "record/record_reader.h"
#include "record/record_tags.h"
#include "record/uninstall_entries.h"

namespace {

// A full path in the record's form: "X:/..." or "//server/...".
bool isFullPath(const wchar_t* value) {
  if (value[0] == L'/' && value[1] == L'/') return true;
  return value[0] != L'\0' && value[1] == L':' && value[2] == L'/';
}

bool isAcceptedAbsolute(const wchar_t* value) {
  if (!isFullPath(value)) return false;
  return isDesktopLink(value) || directoryExists(value);
}

}  // namespace

EarlierRecord::EarlierRecord(const wchar_t* installDir, const ProductProperties& product)
    : lines_(64, true, compareAppend) {
  if (product.productGUID == nullptr || product.productGUID[0] == L'\0') return;
  wchar_t path[kPathUnits];
  if (!joinPath(path, installDir, recordTagText(kTagFileName))) return;
  RecordReader reader(path);
  if (!reader.loaded()) return;

  // The writer puts GUID first and PRODUCT before every path line; an entry counts only
  // after a GUID line of this product, and a path below a known folder only after a
  // PRODUCT line with this product's name (the uninstaller joins it with the value).
  bool sameGuid = false;
  bool sameProduct = false;
  RecordTagIndex tag;
  wchar_t value[kRecordLineUnits];
  while (reader.next(tag, value)) {
    const bool fits = stringLength(value) < kPathUnits;
    switch (tag) {
      case kTagGUID:
        sameGuid = lstrcmpW(value, product.productGUID) == 0;
        break;
      case kTagPRODUCT:
        sameProduct = lstrcmpW(value, orEmpty(product.productName)) == 0;
        break;
      case kTagPF:
        if (sameGuid && fits && isSafeEntryName(value, true) && lstrcmpW(value, recordTagText(kTagFileName)) != 0)
          keep(recordTagText(tag), value);
        break;
      case kTagPD:
      case kTagUL:
      case kTagUD:
        if (sameGuid && sameProduct && fits && isSafeEntryName(value, true)) keep(recordTagText(tag), value);
        break;
      case kTagAP:
        if (sameGuid && fits && isAcceptedAbsolute(value)) keep(recordTagText(tag), value);
        break;
      case kTagRK:
        if (sameGuid && fits && isUninstallKeyEntry(value)) keep(recordTagText(tag), value);
        break;
      default:
        break;
    }
  }
}

void EarlierRecord::keep(const wchar_t* tag, const wchar_t* value) {
  wchar_t line[kRecordLineUnits];
  boundedCopy(line, kRecordLineUnits, tag);
  boundedConcat(line, kRecordLineUnits, L" ");
  boundedConcat(line, kRecordLineUnits, value);
  boundedConcat(line, kRecordLineUnits, L"\n");
  lines_.add(duplicateString(line));
}

uint32_t EarlierRecord::carryInto(InstallRecord& record) const {
  if (lines_.count() == 0) return 0;
  // The record's own lines, for lookup (borrowed, not owned).
  SortedStringList present(record.lineCount() + 1, false, compareText);
  for (uint32_t i = 0; i < record.lineCount(); ++i) present.add(const_cast<wchar_t*>(record.lineAt(i)));

  const uint32_t before = record.lineCount();
  wchar_t value[kRecordLineUnits];
  for (uint32_t i = 0; i < lines_.count(); ++i) {
    const wchar_t* line = lines_.at(i);
    if (present.find(line) != SortedStringList::NotFound) continue;
    size_t blank = 0;
    while (line[blank] != L' ') ++blank;  // every kept line has one
    boundedCopy(value, kRecordLineUnits, line + blank + 1);
    value[stringLength(value) - 1] = L'\0';  // the LF
    // Kept tags are RK and the path tags; AP has no root.
    const RecordTagIndex tag = findRecordTag(line, static_cast<uint32_t>(blank));
    if (tag == kTagRK) record.addRegistryKey(value);
    else record.addPath(record.rootOf(tag), value);
  }
  return record.lineCount() - before;
}
