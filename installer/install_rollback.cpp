#include "installer/install_rollback.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/handles.h"
#include "foundation/output_file.h"
#include "package/archive_format.h"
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

bool isDirectory(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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
      pendingFolders_(16, true, compareAppend),
      preexisting_(16, true, compareText),
      created_(64, true, compareText),
      protected_(16, true, compareAppend),
      preservedFiles_(4, true, compareAppend),
      backupFiles_(4, true, compareAppend),
      pendingStart_(0) {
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

void InstallRollback::beforeArchive(const uint8_t* archive, uint32_t size, const wchar_t* destination) {
  wchar_t folder[kPathUnits];
  boundedCopy(folder, kPathUnits, destination);
  toForwardSlashes(folder);

  // destination and each of its ancestors, shallowest first, as the extraction creates them.
  bool destinationMissing = false;
  for (size_t i = 1; folder[i - 1] != L'\0'; ++i) {
    if (folder[i] != L'/' && folder[i] != L'\0') continue;
    const wchar_t kept = folder[i];
    folder[i] = L'\0';
    destinationMissing = !fileExists(folder);
    if (destinationMissing) pendingFolders_.add(duplicateString(folder));
    folder[i] = kept;
    if (kept == L'\0') break;
  }

  // Files the archive would overwrite; in a destination that does not exist yet there are
  // none, and the per-file look-ups are spared. The walk reads only what readDirectoryEntry
  // vouches for and stops at the first entry it rejects, as the extraction does.
  if (destinationMissing || archive == nullptr || size < kArchiveHeaderSize) return;
  for (uint32_t i = 0; i < 4; ++i) {
    if (archive[i] != kArchiveMagic[i]) return;
  }
  const uint32_t directoryLength = readLe32(archive + 12);
  if (directoryLength > size) return;
  DirectoryEntry entry;
  for (uint32_t position = size - directoryLength; position < size; position += entry.entryLength) {
    if (readDirectoryEntry(archive, size, position, entry) != kEntryValid) return;
    if (entry.isDirectory()) continue;
    wchar_t target[kPathUnits];
    if (joinRecordPath(folder, entry.name, target)) notePreexisting(target);
  }
}

void InstallRollback::afterArchive() {
  for (uint32_t i = pendingStart_; i < pendingFolders_.count(); ++i) {
    if (fileExists(pendingFolders_.at(i))) createdFolders_.add(duplicateString(pendingFolders_.at(i)));
  }
  pendingStart_ = pendingFolders_.count();
}

void InstallRollback::noteCreated(const wchar_t* destination, const wchar_t* relative) {
  if (relative == nullptr || relative[0] == L'\0') return;  // destination and its ancestors: see afterArchive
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
  if (!isPreexisting(fullPath) || backupFolder_[0] == L'\0' || isDirectory(fullPath)) return;

  wchar_t backup[kPathUnits];
  boundedCopy(backup, kPathUnits, backupFolder_);
  bool fits = boundedConcat(backup, kPathUnits, L"\\~rollback-") == kBoundedOk;
  fits = fits && appendNumber(backup, preservedFiles_.count() + 1);
  fits = fits && boundedConcat(backup, kPathUnits, L".bak") == kBoundedOk;
  // The folder does not exist yet when no archive went to it.
  CreateDirectoryW(backupFolder_, nullptr);
  if (!fits || !CopyFileW(fullPath, backup, FALSE)) return;
  wchar_t* original = duplicateString(fullPath);
  wchar_t* copy = duplicateString(backup);
  if (original == nullptr || copy == nullptr) {
    memoryFree(original);
    memoryFree(copy);
    return;
  }
  preservedFiles_.add(original);
  backupFiles_.add(copy);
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
  const wchar_t* root = nullptr;
  if (equalsWord(tag, length, recordTagText(kTagPF))) root = record_.installRoot();
  else if (equalsWord(tag, length, recordTagText(kTagPD))) root = record_.commonAppDataRoot();
  else if (equalsWord(tag, length, recordTagText(kTagUL))) root = record_.localAppDataRoot();
  else if (equalsWord(tag, length, recordTagText(kTagUD))) root = record_.documentsRoot();
  else if (equalsWord(tag, length, recordTagText(kTagAP))) root = L"";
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

void InstallRollback::undo() {
  const InstallRecord& record = record_;
  wchar_t value[kPathUnits];
  wchar_t fullPath[kPathUnits];
  const wchar_t* tag = nullptr;
  size_t tagLength = 0;
  const uint32_t count = record.lineCount();

  // Pass 1: files below the four roots, newest first. Pass 2: directories, newest first,
  // so that each is empty of what this run put in it by the time it is removed.
  for (int pass = 1; pass <= 2; ++pass) {
    for (uint32_t i = count; i-- > 0;) {
      if (!splitLine(record.lineAt(i), tag, tagLength, value) || value[0] == L'\0') continue;
      // Absolute paths are the shortcut's, taken away last.
      if (equalsWord(tag, tagLength, recordTagText(kTagAP))) continue;
      if (!fullPathOf(tag, tagLength, value, fullPath) || isPreexisting(fullPath)) continue;
      if (isDirectory(fullPath)) {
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
    if (!splitLine(record.lineAt(i), tag, tagLength, value)) continue;
    if (equalsWord(tag, tagLength, recordTagText(kTagRK))) undoRegistryKey(value);
  }

  for (uint32_t i = count; i-- > 0;) {
    if (!splitLine(record.lineAt(i), tag, tagLength, value) || value[0] == L'\0') continue;
    if (!equalsWord(tag, tagLength, recordTagText(kTagAP))) continue;
    if (!joinRecordPath(L"", value, fullPath) || isPreexisting(fullPath) || isDirectory(fullPath)) continue;
    DeleteFileW(fullPath);
  }

  // The lists grow together, but a failed addition to one would leave them uneven.
  const uint32_t preserved = preservedFiles_.count() < backupFiles_.count() ? preservedFiles_.count()
                                                                            : backupFiles_.count();
  for (uint32_t i = 0; i < preserved; ++i) CopyFileW(backupFiles_.at(i), preservedFiles_.at(i), FALSE);
}
