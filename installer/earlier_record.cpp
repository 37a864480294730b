/*
 * Reads the install record an earlier install left in the same folder and holds what of it can be
 * handed on to a new record. The constructor does all the reading, in file order, and filters each
 * value by its tag, so the other methods work on lists that no longer change. Path and registry
 * lines are held as complete line text, which lets them be matched directly against a record's
 * lines. Time stamps are held apart, keyed by tag and path, with the digits stored behind the key.
 * The two carry methods then add whatever the new record does not have yet and return by how many
 * lines it grew.
 */
#include "installer/earlier_record.h"

#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "package/package_archive.h"
#include "record/record_reader.h"
#include "record/record_tags.h"
#include "record/uninstall_entries.h"

namespace {

// A full path in the record's form: "X:/..." or "//server/...".
bool isFullPath(const wchar_t* value) {
  // Each test runs only when the one before it held, so a value of one or two units is not read
  // past its terminator.
  if (value[0] == L'/' && value[1] == L'/') return true;
  return value[0] != L'\0' && value[1] == L':' && value[2] == L'/';
}

// 16 hex digits (either case) into time; false for anything else.
bool parseStampTime(const wchar_t* digits, uint64_t* time) {
  uint64_t value = 0;
  // The terminator is no hex digit, so a shorter text ends the loop there. Sixteen digits of 4
  // bits fill the 64 bits exactly; "1F" at the end of zeros gives 1, then 1 << 4 | 15 = 31.
  for (int i = 0; i < 16; ++i) {
    const wchar_t unit = digits[i];
    uint32_t digit;
    if (unit >= L'0' && unit <= L'9') digit = unit - L'0';
    else if (unit >= L'A' && unit <= L'F') digit = unit - L'A' + 10;
    else if (unit >= L'a' && unit <= L'f') digit = unit - L'a' + 10;
    else return false;
    value = value << 4 | digit;
  }
  *time = value;
  return true;
}

bool isStampTag(RecordTagIndex tag) { return tag == kTagPD || tag == kTagUL || tag == kTagUD; }

// "<tag> <path>", the key of a stamp, into key (kRecordLineUnits); false when it does not fit.
bool stampKey(RecordTagIndex tag, const wchar_t* path, wchar_t* key) {
  boundedCopy(key, kRecordLineUnits, recordTagText(tag));
  return boundedConcat(key, kRecordLineUnits, L" ") == kBoundedOk &&
         boundedConcat(key, kRecordLineUnits, path) == kBoundedOk;
}

bool isAcceptedAbsolute(const wchar_t* value) {
  if (!isFullPath(value)) return false;
  return isDesktopLink(value) || directoryExists(value);
}

}  // namespace

EarlierRecord::EarlierRecord(const wchar_t* installDir, const ProductProperties& product)
    : lines_(64, true, compareAppend), index_(64, false, compareOrdinal), stamps_(16, true, compareText) {
  // An early return leaves all lists empty: lists and stampOf then answer false and both carry
  // methods add nothing.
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
    // value can be longer than a path buffer holds; such an entry is passed over, not cut to a
    // different path.
    const bool fits = stringLength(value) < kPathUnits;
    switch (tag) {
      case kTagGUID:
        // Set anew by each GUID line, so a later one of another product ends the acceptance of the
        // lines below it.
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
        // A stamp line is told by its word, not by a tag of its own. fits is not asked, since
        // value also holds a tag and digits here; keepStamp measures the path alone.
        if (sameGuid && sameProduct && lstrcmpW(reader.word(), kStampWord) == 0) keepStamp(value);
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
  wchar_t* kept = duplicateString(line);
  // index_ borrows the pointer lines_ owns. Without growth the copy is already freed, and indexing
  // it would leave a dangling pointer.
  const uint32_t before = lines_.count();
  lines_.add(kept);  // frees the copy when the list cannot grow
  if (lines_.count() > before) index_.add(kept);
}

bool EarlierRecord::lists(const wchar_t* tag, const wchar_t* value) const {
  wchar_t line[kRecordLineUnits];
  boundedCopy(line, kRecordLineUnits, tag);
  boundedConcat(line, kRecordLineUnits, L" ");
  boundedConcat(line, kRecordLineUnits, value);
  return boundedConcat(line, kRecordLineUnits, L"\n") == kBoundedOk && index_.find(line) != SortedStringList::NotFound;
}

uint32_t EarlierRecord::carryInto(InstallRecord& record, const wchar_t* leftOut) const {
  if (lines_.count() == 0) return 0;
  // The record's own lines, for lookup (borrowed, not owned).
  SortedStringList present(record.lineCount() + 1, false, compareText);
  for (uint32_t i = 0; i < record.lineCount(); ++i) present.add(const_cast<wchar_t*>(record.lineAt(i)));

  // The result is taken from the record's growth, so a line the record does not take is not
  // counted.
  const uint32_t before = record.lineCount();
  wchar_t value[kRecordLineUnits];
  for (uint32_t i = 0; i < lines_.count(); ++i) {
    const wchar_t* line = lines_.at(i);
    if (present.find(line) != SortedStringList::NotFound) continue;
    if (leftOut != nullptr && compareText(line, leftOut) == 0) continue;
    size_t blank = 0;
    while (line[blank] != L' ') ++blank;  // every kept line has one
    // For "PF bin/a.exe" and its LF, blank is 2, the value starts at unit 3 and is 10 units long;
    // clearing unit 9 leaves "bin/a.exe". A line with an empty value still holds the LF, so the
    // index below stays valid.
    boundedCopy(value, kRecordLineUnits, line + blank + 1);
    value[stringLength(value) - 1] = L'\0';  // the LF
    // Kept tags are RK and the path tags; AP has no root.
    const RecordTagIndex tag = findRecordTag(line, static_cast<uint32_t>(blank));
    if (tag == kTagRK) record.addRegistryKey(value);
    else record.addPath(record.rootOf(tag), value);
  }
  return record.lineCount() - before;
}

void EarlierRecord::keepStamp(const wchar_t* value) {
  size_t tagLength = 0;
  while (value[tagLength] != L'\0' && value[tagLength] != L' ') ++tagLength;
  const RecordTagIndex tag = findRecordTag(value, static_cast<uint32_t>(tagLength));
  if (!isStampTag(tag) || value[tagLength] != L' ') return;
  const wchar_t* digits = value + tagLength + 1;
  uint64_t time = 0;
  // digits[16] is read only after 16 digits were found, so it is at most the terminator. With the
  // tag "PD" the digits start at unit 3, the blank is at 19 and the path at 20.
  if (!parseStampTime(digits, &time) || digits[16] != L' ') return;
  const wchar_t* path = digits + 17;
  wchar_t key[kRecordLineUnits];
  if (stringLength(path) >= kPathUnits || !isSafeEntryName(path, false) || !stampKey(tag, path, key)) return;
  const size_t keyUnits = stringLength(key) + 1;
  // keyUnits counts the key's terminator; 17 more hold the digits and theirs. "PD a.txt" has 8
  // units, so keyUnits is 9, the digits take 9 to 24 and the block has 26 units.
  wchar_t* block = memoryAllocArray<wchar_t>(keyUnits + 17);
  if (block == nullptr) return;
  for (size_t i = 0; i < keyUnits; ++i) block[i] = key[i];
  for (size_t i = 0; i < 16; ++i) block[keyUnits + i] = digits[i];
  block[keyUnits + 16] = L'\0';
  stamps_.addUnique(block);  // a second stamp of the same path is passed over
}

bool EarlierRecord::stampOf(RecordTagIndex tag, const wchar_t* path, uint64_t* time) const {
  wchar_t key[kRecordLineUnits];
  if (!isStampTag(tag) || !stampKey(tag, path, key)) return false;
  const uint32_t found = stamps_.find(key);
  if (found == SortedStringList::NotFound) return false;
  const wchar_t* block = stamps_.at(found);
  // Steps over the key and its terminator to the digits stored behind it.
  return parseStampTime(block + stringLength(block) + 1, time);
}

uint32_t EarlierRecord::carryStampsInto(InstallRecord& record) const {
  if (stamps_.count() == 0) return 0;
  // The keys ("<tag> <path>") of the stamps the record has itself.
  SortedStringList own(record.lineCount() + 1, true, compareText);
  const size_t wordUnits = stringLength(kStampWord);
  for (uint32_t i = 0; i < record.lineCount(); ++i) {
    const wchar_t* line = record.lineAt(i);
    // The blank is checked too, so that a longer word with the same beginning is not taken for a
    // stamp.
    if (CompareStringOrdinal(line, static_cast<int>(wordUnits), kStampWord, static_cast<int>(wordUnits), FALSE) !=
            CSTR_EQUAL || line[wordUnits] != L' ') {
      continue;
    }
    // "<tag> <digits> <path>\n" to the key "<tag> <path>".
    const wchar_t* value = line + wordUnits + 1;
    size_t tagLength = 0;
    while (value[tagLength] != L'\0' && value[tagLength] != L' ') ++tagLength;
    // 18 is the blank, 16 digits and the second blank; a shorter value has no path to point at.
    if (stringLength(value) < tagLength + 18) continue;
    wchar_t key[kRecordLineUnits];
    boundedCopy(key, kRecordLineUnits, value);
    // Cuts the copy behind the first blank, leaving "PD ", to which the path from the original
    // value is appended; the digits drop out.
    key[tagLength + 1] = L'\0';
    boundedConcat(key, kRecordLineUnits, value + tagLength + 18);
    const size_t length = stringLength(key);
    if (length > 0 && key[length - 1] == L'\n') key[length - 1] = L'\0';
    own.addUnique(duplicateString(key));
  }
  const uint32_t before = record.lineCount();
  for (uint32_t i = 0; i < stamps_.count(); ++i) {
    const wchar_t* key = stamps_.at(i);
    // Matched without the time: where the record has its own stamp for a path, that one stands
    // even if the times differ.
    if (own.find(key) != SortedStringList::NotFound) continue;
    size_t tagLength = 0;
    while (key[tagLength] != L' ') ++tagLength;  // every key has one
    uint64_t time = 0;
    // The result needs no check, because keepStamp stores only digits that parsed.
    parseStampTime(key + stringLength(key) + 1, &time);
    record.addStamp(findRecordTag(key, static_cast<uint32_t>(tagLength)), time, key + tagLength + 1);
  }
  return record.lineCount() - before;
}
