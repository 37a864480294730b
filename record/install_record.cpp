#include "record/install_record.h"

#include <windows.h>
#include <shlwapi.h>

#include "foundation/output_file.h"
#include "foundation/path.h"
#include "record/record_tags.h"

namespace {

// Shell folders behind the PD, UL and UD roots.
constexpr int kCommonAppData = 35;  // CSIDL_COMMON_APPDATA
constexpr int kLocalAppData = 28;   // CSIDL_LOCAL_APPDATA
constexpr int kDocuments = 5;       // CSIDL_PERSONAL


}  // namespace

InstallRecord::InstallRecord(const wchar_t* installDir, const ProductProperties& product)
    : product_(product), lines_(100, true, compareAppend), knownRootsFound_(false), recording_(true) {
  boundedCopy(installRoot_, kPathUnits, installDir);
  toForwardSlashes(installRoot_);

  addLine(recordTagText(kTagGUID), product_.productGUID);
  addLine(recordTagText(kTagPRODUCT), product_.productName);
  addLine(recordTagText(kTagNAME), product_.productDisplayName);
}

void InstallRecord::addPath(const wchar_t* root, const wchar_t* path) {
  const wchar_t* tag = recordTagText(kTagAP);
  if (root != nullptr) {
    wchar_t rootBuffer[kPathUnits];
    boundedCopy(rootBuffer, kPathUnits, root);
    toForwardSlashes(rootBuffer);
    tag = classifyRoot(rootBuffer);
  }
  wchar_t pathBuffer[kPathUnits];
  boundedCopy(pathBuffer, kPathUnits, path);
  toForwardSlashes(pathBuffer);
  addLine(tag, pathBuffer);
}

void InstallRecord::addRegistryKey(const wchar_t* text) {
  addLine(recordTagText(kTagRK), text);
}

void InstallRecord::addStamp(RecordTagIndex tag, uint64_t time, const wchar_t* path) {
  if (tag != kTagPD && tag != kTagUL && tag != kTagUD) return;
  wchar_t value[kRecordLineUnits];
  boundedCopy(value, kRecordLineUnits, recordTagText(tag));
  wchar_t digits[18];
  digits[0] = L' ';
  for (int i = 0; i < 16; ++i) digits[1 + i] = L"0123456789ABCDEF"[(time >> (60 - 4 * i)) & 0xF];
  digits[17] = L'\0';
  boundedConcat(value, kRecordLineUnits, digits);
  boundedConcat(value, kRecordLineUnits, L" ");
  wchar_t pathBuffer[kPathUnits];
  boundedCopy(pathBuffer, kPathUnits, path);
  toForwardSlashes(pathBuffer);
  boundedConcat(value, kRecordLineUnits, pathBuffer);
  addLine(kStampWord, value);
}

bool InstallRecord::finish(const wchar_t* installDir, const wchar_t* fileName) {
  wchar_t path[kPathUnits];
  boundedCopy(path, kPathUnits, installDir);
  toForwardSlashes(path);
  addPath(path, fileName);
  // PathAppendW fails, leaving the directory path alone, when the join exceeds 259 units;
  // writing then would aim at the directory itself.
  if (!PathAppendW(path, fileName)) return false;
  return writeFile(path);
}

const wchar_t* InstallRecord::classifyRoot(const wchar_t* root) const {
  if (root == nullptr) return recordTagText(kTagAP);
  // The same text as the install root is what nearly every path of an install has: equal for
  // lstrcmpW too, which comes first in the order below and costs microseconds a call.
  if (compareOrdinal(root, installRoot_) == 0) return recordTagText(kTagPF);
  for (uint32_t index = kTagPF; index <= kTagUD; ++index) {
    const RecordTagIndex tag = static_cast<RecordTagIndex>(index);
    if (lstrcmpW(root, rootOf(tag)) == 0) return recordTagText(tag);
  }
  return recordTagText(kTagNA);
}

void InstallRecord::findKnownRoots() const {
  if (knownRootsFound_) return;
  knownRootsFound_ = true;
  // An absent productName gives the bare folders, matching the empty PRODUCT value that the
  // uninstaller joins UL paths with.
  const wchar_t* productName = orEmpty(product_.productName);
  knownFolderPath(kCommonAppData, commonAppDataRoot_, productName);
  knownFolderPath(kLocalAppData, localAppDataRoot_, productName);
  knownFolderPath(kDocuments, documentsRoot_, productName);
}

const wchar_t* InstallRecord::rootOf(RecordTagIndex tag) const {
  if (tag == kTagPF) return installRoot_;
  findKnownRoots();
  // PF, PD, UL and UD follow each other in the tag table.
  const wchar_t* const roots[] = {installRoot_, commonAppDataRoot_, localAppDataRoot_, documentsRoot_};
  return tag >= kTagPF && tag <= kTagUD ? roots[tag - kTagPF] : nullptr;
}

void InstallRecord::addLine(const wchar_t* tag, const wchar_t* value) {
  if (!recording_) return;
  wchar_t line[kRecordLineUnits];
  boundedCopy(line, kRecordLineUnits, tag);
  boundedConcat(line, kRecordLineUnits, L" ");
  // The value may fill the buffer only up to one unit short, so that a cut line still ends
  // with its LF (only a PRODUCT value of the full 511 units gets here).
  if (boundedConcat(line, kRecordLineUnits - 1, orEmpty(value)) == kBoundedTruncated) {
    // A cut between the two halves of a surrogate pair would leave a lone high surrogate,
    // which the UTF-8 conversion would turn into U+FFFD; drop it instead.
    size_t length = stringLength(line);
    if (IS_HIGH_SURROGATE(line[length - 1])) line[length - 1] = L'\0';
  }
  boundedConcat(line, kRecordLineUnits, L"\n");
  lines_.add(duplicateString(line));
}

bool InstallRecord::writeFile(const wchar_t* path) const {
  OutputFile file;
  if (file.open(path) != OutputFile::kOk) return false;

  // The lines go out in blocks of many lines, not one write call each: a record names every
  // file installed.
  constexpr uint32_t kBlockBytes = 16 * kRecordLineBytes;
  char block[kBlockBytes];
  uint32_t used = 0;
  bool complete = true;
  const RecordTag& header = recordTag(kTagVersion);
  for (uint32_t i = 0; i < header.length; ++i) block[used++] = header.text[i];
  block[used++] = '\n';

  for (uint32_t index = 0; index < lines_.count(); ++index) {
    if (kBlockBytes - used < kRecordLineBytes) {
      complete = file.write(block, used) == used && complete;
      used = 0;
    }
    // The whole line with its terminator; the conversion fails when it needs more than the
    // line's room, and such a line is left out.
    int converted = WideCharToMultiByte(CP_UTF8, 0, lines_.at(index), -1, block + used,
                                        static_cast<int>(kRecordLineBytes), nullptr, nullptr);
    if (converted <= 1) continue;
    used += static_cast<uint32_t>(converted - 1);
  }
  complete = file.write(block, used) == used && complete;
  file.close();
  return complete;
}
