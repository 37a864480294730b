#include "running/product_files.h"

#include <windows.h>

#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/path.h"
#include "record/record_reader.h"
#include "record/record_tags.h"

namespace {

// The known folder of a root after the install folder, without the shell (setup.exe's silent
// run loads no shell or window DLL): the environment's ProgramData and LOCALAPPDATA, and the
// documents folder from the user's shell folders (the values SHGetFolderPathW reads), in the
// form the installer's roots have. False when it is not found.
bool knownFolder(uint32_t index, wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  DWORD length = 0;
  if (index == kRootCommonAppData) {
    length = GetEnvironmentVariableW(L"ProgramData", out, kPathUnits);
  } else if (index == kRootLocalAppData) {
    length = GetEnvironmentVariableW(L"LOCALAPPDATA", out, kPathUnits);
  } else if (index == kRootDocuments) {
    const wchar_t* const keyNames[2] = {L"User Shell Folders", L"Shell Folders"};
    for (const wchar_t* keyName : keyNames) {
      if (shellFolderValue(HKEY_CURRENT_USER, keyName, L"Personal", out)) {
        length = static_cast<DWORD>(stringLength(out));
        break;
      }
    }
  }
  if (length == 0 || length >= kPathUnits) {
    out[0] = L'\0';
    return false;
  }
  // A full path on a drive; anything else is no root of the installer's.
  return out[1] == L':' && isPathSeparator(out[2]);
}

// Paths compare as the file system compares names: unit by unit after the platform's upper
// case mapping (a total order, so the table's binary search holds). Not lstrcmpiW: its
// linguistic order takes microseconds a call under Wine, and the list of 30,000 files of an
// uninstall made some 900,000 calls.
int32_t comparePathsNoCase(const wchar_t* first, const wchar_t* second) {
  return CompareStringOrdinal(first, -1, second, -1, TRUE) - CSTR_EQUAL;
}

void withoutTrailingSeparator(wchar_t* path) {
  size_t length = stringLength(path);
  while (length > 3 && isPathSeparator(path[length - 1])) path[--length] = L'\0';
}

}  // namespace

ProductFiles::ProductFiles(const wchar_t* installDir, const wchar_t* productName)
    : files_(64, true, comparePathsNoCase) {
  boundedCopy(productName_, kPathUnits, orEmpty(productName));
  boundedCopy(roots_[kRootInstall], kPathUnits, orEmpty(installDir));
  toBackslashes(roots_[kRootInstall]);
  withoutTrailingSeparator(roots_[kRootInstall]);
  for (uint32_t i = 1; i < kRootCount; ++i) {
    roots_[i][0] = L'\0';
    // Without a name the known folder itself would be the root: every program in it.
    if (productName_[0] == L'\0' || !isSafeFileName(productName_)) continue;
    wchar_t folder[kPathUnits];
    if (!knownFolder(i, folder)) continue;
    withoutTrailingSeparator(folder);
    if (!joinPath(roots_[i], folder, productName_)) continue;
    toBackslashes(roots_[i]);
  }
}

bool ProductFiles::add(uint32_t index, const wchar_t* name) {
  if (index >= kRootCount || roots_[index][0] == L'\0' || name == nullptr || !isSafeEntryName(name, false)) return false;
  wchar_t path[kPathUnits];
  if (!joinPath(path, roots_[index], name)) return false;
  toBackslashes(path);
  if (files_.find(path) != SortedStringList::NotFound) return true;
  const uint32_t before = files_.count();
  files_.add(duplicateString(path));
  return files_.count() > before;
}

uint32_t ProductFiles::addRecord(const wchar_t* guid) {
  if (guid == nullptr || guid[0] == L'\0') return 0;
  wchar_t path[kPathUnits];
  if (!joinPath(path, roots_[kRootInstall], recordTagText(kTagFileName))) return 0;
  RecordReader reader(path);
  if (!reader.loaded()) return 0;
  // The writer puts GUID first and PRODUCT before every path line; a line counts only after
  // a GUID line of this product, and a known folder's only after this product's name.
  bool sameGuid = false;
  bool sameProduct = false;
  uint32_t taken = 0;
  RecordTagIndex tag;
  wchar_t value[kRecordLineUnits];
  while (reader.next(tag, value)) {
    switch (tag) {
      case kTagGUID:
        sameGuid = lstrcmpW(value, guid) == 0;
        break;
      case kTagPRODUCT:
        sameProduct = lstrcmpW(value, productName_) == 0;
        break;
      case kTagPF:
        if (sameGuid && add(kRootInstall, value)) ++taken;
        break;
      case kTagPD:
      case kTagUL:
      case kTagUD:
        if (sameGuid && sameProduct && add(kRootCommonAppData + (tag - kTagPD), value)) ++taken;
        break;
      default:
        break;
    }
  }
  return taken;
}

bool ProductFiles::contains(const wchar_t* path) const {
  if (path == nullptr || path[0] == L'\0' || files_.count() == 0) return false;
  wchar_t key[kPathUnits];
  if (boundedCopy(key, kPathUnits, path) != kBoundedOk) return false;
  toBackslashes(key);
  return files_.find(key) != SortedStringList::NotFound;
}
