#include "installer/install_rollback.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/handles.h"
#include "foundation/output_file.h"
#include "foundation/set_aside.h"
#include "package/archive_format.h"
#include "package/package_archive.h"
#include "package/package_log.h"
#include "record/record_tags.h"

namespace {

// Folders whose removal would take something from the user even when this run made them.
const int kProtectedFolders[] = {
    CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL, CSIDL_DESKTOPDIRECTORY, CSIDL_APPDATA,
    CSIDL_PROFILE,        CSIDL_PROGRAM_FILES, CSIDL_WINDOWS,  CSIDL_SYSTEM,
};


// Forward slashes and no trailing separator (a drive root keeps its own): the form in which
// folders are compared, ignoring case, against the protected ones.
void normalizeFolder(const wchar_t* folder, wchar_t* normalized) {
  boundedCopy(normalized, kPathUnits, folder);
  toForwardSlashes(normalized);
  size_t length = stringLength(normalized);
  while (length > 3 && normalized[length - 1] == L'/') normalized[--length] = L'\0';
}

// Exact, case-sensitive: the first length units of text are word.
bool equalsWord(const wchar_t* text, size_t length, const wchar_t* word) {
  if (stringLength(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != word[i]) return false;
  }
  return true;
}

// Appends value in decimal to text (260 units); false when it does not fit.
bool appendNumber(wchar_t* text, uint32_t value) {
  wchar_t digits[11];
  size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  wchar_t number[11];
  for (size_t i = 0; i < count; ++i) number[i] = digits[count - 1 - i];
  number[count] = L'\0';
  return boundedConcat(text, kPathUnits, number) == kBoundedOk;
}

// The kept copy of a pair block: after the original's terminator.
const wchar_t* keptCopyOf(const wchar_t* pair) { return pair + stringLength(pair) + 1; }

// Splits a record line ("tag value LF") into its tag (pointer and length) and its value
// without the LF, copied into value (260 units). False when the line has no blank.
bool splitLine(const wchar_t* line, const wchar_t*& tag, size_t& tagLength, wchar_t* value) {
  size_t blank = 0;
  while (line[blank] != L'\0' && line[blank] != L' ') ++blank;
  if (line[blank] != L' ') return false;
  tag = line;
  tagLength = blank;
  boundedCopy(value, kPathUnits, line + blank + 1);
  size_t length = stringLength(value);
  if (length > 0 && value[length - 1] == L'\n') value[length - 1] = L'\0';
  return true;
}

void takeSnapshot(HKEY hive, const wchar_t* keyPath, RegistrySnapshot& snapshot) {
  snapshot.taken = true;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, keyPath, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS || opened == nullptr) return;
  RegistryKey key(opened);
  snapshot.existed = true;
  for (uint32_t i = 0; i < kUninstallValueCount; ++i) {
    RegistrySnapshot::Value& value = snapshot.values[i];
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), kUninstallValueNames[i], nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS) {
      continue;
    }
    value.data.reset(static_cast<BYTE*>(memoryAlloc(size != 0 ? size : 1)));
    if (value.data.get() == nullptr) continue;
    value.size = size;
    value.present = RegQueryValueExW(key.get(), kUninstallValueNames[i], nullptr, &value.type, value.data.get(),
                                     &value.size) == ERROR_SUCCESS;
  }
}

void restoreSnapshot(HKEY hive, const wchar_t* keyPath, const RegistrySnapshot& snapshot) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, keyPath, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS || opened == nullptr) return;
  RegistryKey key(opened);
  for (uint32_t i = 0; i < kUninstallValueCount; ++i) {
    const RegistrySnapshot::Value& value = snapshot.values[i];
    if (value.present) {
      RegSetValueExW(key.get(), kUninstallValueNames[i], 0, value.type, value.data.get(), value.size);
    } else {
      RegDeleteValueW(key.get(), kUninstallValueNames[i]);
    }
  }
}

}  // namespace

bool joinRecordPath(const wchar_t* root, const wchar_t* relative, wchar_t* fullPath) {
  const bool fits = joinPath(fullPath, root, relative);
  toForwardSlashes(fullPath);
  return fits;
}

InstallRollback::InstallRollback(const InstallRecord& record)
    : record_(record),
      createdFolders_(16, true, compareAppend),
      preexisting_(16, true, compareText),
      created_(64, true, compareText),
      protected_(16, true, compareAppend),
      keptFiles_(16, true, compareAppend),
      carriedFirst_(0),
      carriedEnd_(0) {
  productKey_[0] = L'\0';
  backupFolder_[0] = L'\0';

  wchar_t folder[kPathUnits];
  for (int csidl : kProtectedFolders) {
    folder[0] = L'\0';
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) addProtectedFolder(folder);
  }
  const DWORD length = GetTempPathW(kPathUnits, folder);
  if (length > 0 && length < kPathUnits) addProtectedFolder(folder);
}

void InstallRollback::addProtectedFolder(const wchar_t* folder) {
  if (folder[0] == L'\0') return;
  wchar_t normalized[kPathUnits];
  normalizeFolder(folder, normalized);
  protected_.add(duplicateString(normalized));
}

bool InstallRollback::isProtected(const wchar_t* folder) const {
  if (PathIsRootW(folder)) return true;
  wchar_t normalized[kPathUnits];
  normalizeFolder(folder, normalized);
  // A drive ("C:") or a bare root after normalization.
  if (stringLength(normalized) <= 3) return true;
  for (uint32_t i = 0; i < protected_.count(); ++i) {
    if (lstrcmpiW(normalized, protected_.at(i)) == 0) return true;
  }
  return false;
}

void InstallRollback::noteCreatedFolder(const wchar_t* folder) {
  wchar_t key[kPathUnits];
  boundedCopy(key, kPathUnits, folder);
  toForwardSlashes(key);
  createdFolders_.add(duplicateString(key));
}

void InstallRollback::setAsideTargets(const uint8_t* archive, uint32_t size, const wchar_t* destination) {
  // The walk reads only what readDirectoryEntry vouches for and stops where the extraction
  // stops: at a rejected entry or an unsafe name, after which nothing is written.
  if (archive == nullptr || size < kArchiveHeaderSize) return;
  for (uint32_t i = 0; i < 4; ++i) {
    if (archive[i] != kArchiveMagic[i]) return;
  }
  const uint32_t directoryLength = readLe32(archive + 12);
  if (directoryLength > size - kArchiveHeaderSize) return;
  DirectoryEntry entry;
  for (uint32_t position = size - directoryLength; position < size; position += entry.entryLength) {
    if (readDirectoryEntry(archive, size, position, entry) != kEntryValid) return;
    if (!isSafeEntryName(entry.name, entry.isDirectory())) return;
    if (entry.isDirectory()) continue;
    wchar_t target[kPathUnits];
    if (!joinRecordPath(destination, entry.name, target)) continue;
    if (created_.find(target) != SortedStringList::NotFound) continue;  // an earlier archive's
    const DWORD attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    setAside(target);
  }
}

bool InstallRollback::setAsideName(const wchar_t* fullPath, uint32_t number, wchar_t* name) const {
  return ::setAsideName(fullPath, number, name);
}

void InstallRollback::setAside(const wchar_t* fullPath) {
  wchar_t name[kPathUnits];
  for (uint32_t number = keptFiles_.count() + 1, attempts = 0; attempts < 8; ++number, ++attempts) {
    if (!setAsideName(fullPath, number, name)) break;
    // A rename within the folder costs nothing, whatever the file's size; without
    // MOVEFILE_REPLACE_EXISTING it never takes the place of another file.
    if (MoveFileExW(fullPath, name, 0)) {
      if (addKeptPair(fullPath, name)) return;
      MoveFileExW(name, fullPath, 0);  // unrecorded, it would be lost: back it goes
      break;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
    // Not movable (a file held open without delete sharing): a copy beside it.
    if (CopyFileW(fullPath, name, TRUE)) {
      if (addKeptPair(fullPath, name)) return;
      DeleteFileW(name);
    }
    break;
  }
  preserve(fullPath);
}

bool InstallRollback::addKeptPair(const wchar_t* original, const wchar_t* copy) {
  const size_t originalUnits = stringLength(original) + 1;
  const size_t copyUnits = stringLength(copy) + 1;
  wchar_t* pair = memoryAllocArray<wchar_t>(originalUnits + copyUnits);
  if (pair == nullptr) return false;
  boundedCopy(pair, originalUnits, original);
  boundedCopy(pair + originalUnits, copyUnits, copy);
  const uint32_t before = keptFiles_.count();
  keptFiles_.add(pair);  // frees the block when the list cannot grow
  return keptFiles_.count() > before;
}

void InstallRollback::noteCreated(const wchar_t* destination, const wchar_t* relative) {
  if (relative == nullptr || relative[0] == L'\0') return;  // destination and its ancestors: noteCreatedFolder
  wchar_t fullPath[kPathUnits];
  if (joinRecordPath(destination, relative, fullPath)) created_.addUnique(duplicateString(fullPath));
}

void InstallRollback::notePreexisting(const wchar_t* fullPath) {
  if (!fileExists(fullPath)) return;
  wchar_t key[kPathUnits];
  boundedCopy(key, kPathUnits, fullPath);
  toForwardSlashes(key);
  if (created_.find(key) != SortedStringList::NotFound) return;
  preexisting_.addUnique(duplicateString(key));
}

void InstallRollback::notePreexistingBelow(const wchar_t* root, const wchar_t* relative) {
  wchar_t fullPath[kPathUnits];
  if (joinRecordPath(root, relative, fullPath)) notePreexisting(fullPath);
}

void InstallRollback::setBackupFolder(const wchar_t* folder) { boundedCopy(backupFolder_, kPathUnits, folder); }

void InstallRollback::preserve(const wchar_t* fullPath) {
  notePreexisting(fullPath);
  // Only what existed before the run is put back; a file of the run's own simply goes.
  if (!isPreexisting(fullPath) || backupFolder_[0] == L'\0' || directoryExists(fullPath)) return;

  wchar_t backup[kPathUnits];
  boundedCopy(backup, kPathUnits, backupFolder_);
  bool fits = boundedConcat(backup, kPathUnits, L"\\~rollback-") == kBoundedOk;
  fits = fits && appendNumber(backup, keptFiles_.count() + 1);
  fits = fits && boundedConcat(backup, kPathUnits, L".bak") == kBoundedOk;
  // The folder does not exist yet when no archive went to it.
  CreateDirectoryW(backupFolder_, nullptr);
  if (!fits || !CopyFileW(fullPath, backup, FALSE)) return;
  if (!addKeptPair(fullPath, backup)) DeleteFileW(backup);
}

void InstallRollback::preserveBelow(const wchar_t* root, const wchar_t* relative) {
  wchar_t fullPath[kPathUnits];
  if (joinRecordPath(root, relative, fullPath)) preserve(fullPath);
}

bool InstallRollback::isPreexisting(const wchar_t* fullPath) const {
  wchar_t key[kPathUnits];
  boundedCopy(key, kPathUnits, fullPath);
  toForwardSlashes(key);
  return preexisting_.find(key) != SortedStringList::NotFound;
}

void InstallRollback::beforeRegistration(const wchar_t* productGUID) {
  if (!productKeyPath(productGUID, productKey_)) return;
  takeSnapshot(HKEY_LOCAL_MACHINE, productKey_, machine_);
  takeSnapshot(HKEY_CURRENT_USER, productKey_, user_);
}

bool InstallRollback::fullPathOf(const wchar_t* tag, size_t length, const wchar_t* value,
                                 wchar_t* fullPath) const {
  const RecordTagIndex index = findRecordTag(tag, static_cast<uint32_t>(length));
  const wchar_t* root = index == kTagAP ? L"" : record_.rootOf(index);
  if (root == nullptr) return false;
  return joinRecordPath(root, value, fullPath);
}

void InstallRollback::undoRegistryKey(const wchar_t* text) {
  // "HKLM <path>" or "HKCU <path>"; only the key this run's registration names is touched.
  HKEY hive = nullptr;
  const RegistrySnapshot* snapshot = nullptr;
  if (equalsWord(text, 4, L"HKLM") && text[4] == L' ') {
    hive = HKEY_LOCAL_MACHINE;
    snapshot = &machine_;
  } else if (equalsWord(text, 4, L"HKCU") && text[4] == L' ') {
    hive = HKEY_CURRENT_USER;
    snapshot = &user_;
  }
  if (hive == nullptr || productKey_[0] == L'\0' || lstrcmpiW(text + 5, productKey_) != 0) return;
  if (!snapshot->taken) return;
  if (snapshot->existed) {
    restoreSnapshot(hive, productKey_, *snapshot);
  } else {
    // The key has no subkeys of ours; RegDeleteKeyW refuses a key that has any.
    RegDeleteKeyW(hive, productKey_);
  }
}

bool InstallRollback::ownLine(uint32_t index, const wchar_t*& tag, size_t& tagLength, wchar_t* value) const {
  if (index >= carriedFirst_ && index < carriedEnd_) return false;
  return splitLine(record_.lineAt(index), tag, tagLength, value);
}

void InstallRollback::undo() {
  wchar_t value[kPathUnits];
  wchar_t fullPath[kPathUnits];
  const wchar_t* tag = nullptr;
  size_t tagLength = 0;
  const uint32_t count = record_.lineCount();

  // Pass 1: files below the four roots, newest first. Pass 2: directories, newest first,
  // so that each is empty of what this run put in it by the time it is removed.
  for (int pass = 1; pass <= 2; ++pass) {
    for (uint32_t i = count; i-- > 0;) {
      if (!ownLine(i, tag, tagLength, value) || value[0] == L'\0') continue;
      // Absolute paths are the shortcut's, taken away last.
      if (equalsWord(tag, tagLength, recordTagText(kTagAP))) continue;
      if (!fullPathOf(tag, tagLength, value, fullPath) || isPreexisting(fullPath)) continue;
      if (directoryExists(fullPath)) {
        if (pass == 2 && !isProtected(fullPath)) RemoveDirectoryW(fullPath);
      } else if (pass == 1) {
        DeleteFileW(fullPath);
      }
    }
  }

  // Folders made above or at a destination (their record lines carry an empty path).
  for (uint32_t i = createdFolders_.count(); i-- > 0;) {
    if (!isProtected(createdFolders_.at(i))) RemoveDirectoryW(createdFolders_.at(i));
  }

  for (uint32_t i = count; i-- > 0;) {
    if (!ownLine(i, tag, tagLength, value)) continue;
    if (equalsWord(tag, tagLength, recordTagText(kTagRK))) undoRegistryKey(value);
  }

  for (uint32_t i = count; i-- > 0;) {
    if (!ownLine(i, tag, tagLength, value) || value[0] == L'\0') continue;
    if (!equalsWord(tag, tagLength, recordTagText(kTagAP))) continue;
    if (!joinRecordPath(L"", value, fullPath) || isPreexisting(fullPath) || directoryExists(fullPath)) continue;
    DeleteFileW(fullPath);
  }

  // The kept files last, over whatever the run left at their places.
  for (uint32_t i = 0; i < keptFiles_.count(); ++i) {
    const wchar_t* original = keptFiles_.at(i);
    if (!MoveFileExW(keptCopyOf(original), original, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
      CopyFileW(keptCopyOf(original), original, FALSE);
  }
}

void InstallRollback::commit() {
  for (uint32_t i = 0; i < keptFiles_.count(); ++i) {
    const wchar_t* kept = keptCopyOf(keptFiles_.at(i));
    if (DeleteFileW(kept)) continue;
    // A read-only file refuses the delete; a running program or loaded library (renamed
    // aside, which the platform allows) goes at the next restart rather than stay for good.
    SetFileAttributesW(kept, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(kept)) continue;
    // The controller finds what stays by its set-aside name and reports that a restart is
    // needed; these lines tell its log which files and whether the restart removes them.
    if (MoveFileExW(kept, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      logFormattedText(L"In use, deleted at the next restart - %1%n", kept);
    } else {
      // Without administrator rights nothing can be scheduled; the next install removes it.
      logFormattedText(L"In use, left until the next install - %1%n", kept);
    }
  }
}
