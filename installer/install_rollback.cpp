#include "installer/install_rollback.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/handles.h"
#include "foundation/path.h"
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

// The record's root that path lies below (install folder, data and documents folders); null
// for a path below none of them (the desktop's shortcut).
const wchar_t* rootHolding(const InstallRecord& record, const wchar_t* path) {
  const RecordTagIndex tags[] = {kTagPF, kTagPD, kTagUL, kTagUD};
  for (RecordTagIndex index : tags) {
    if (liesBelow(path, record.rootOf(index))) return record.rootOf(index);
  }
  return nullptr;
}

// Whether target's folder passes no link below destination; linkFree (260 units) holds the
// last folder found so, which is not asked again.
bool inLinkFreeFolder(const wchar_t* destination, const wchar_t* target, wchar_t* linkFree) {
  wchar_t folder[kPathUnits];
  boundedCopy(folder, kPathUnits, target);
  size_t length = stringLength(folder);
  while (length > 0 && !isPathSeparator(folder[length - 1])) --length;
  folder[length > 0 ? length - 1 : 0] = L'\0';
  if (linkFree[0] != L'\0' && samePath(folder, linkFree)) return true;
  if (passesLinkBelow(destination, target)) return false;
  boundedCopy(linkFree, kPathUnits, folder);
  return true;
}

// Exact, case-sensitive: the first length units of text are word.
bool equalsWord(const wchar_t* text, size_t length, const wchar_t* word) {
  if (stringLength(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != word[i]) return false;
  }
  return true;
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
      created_(64, true, compareOrdinal),
      protected_(16, true, compareAppend),
      keptFiles_(16, true, compareAppend),
      protectedFound_(false),
      carriedFirst_(0),
      carriedEnd_(0) {
  productKey_[0] = L'\0';
}

void InstallRollback::findProtectedFolders() const {
  if (protectedFound_) return;
  protectedFound_ = true;
  wchar_t folder[kPathUnits];
  for (int csidl : kProtectedFolders) {
    folder[0] = L'\0';
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) addProtectedFolder(folder);
  }
  const DWORD length = GetTempPathW(kPathUnits, folder);
  if (length > 0 && length < kPathUnits) addProtectedFolder(folder);
}

void InstallRollback::addProtectedFolder(const wchar_t* folder) const {
  if (folder[0] == L'\0') return;
  wchar_t normalized[kPathUnits];
  normalizeFolder(folder, normalized);
  protected_.add(duplicateString(normalized));
}

bool InstallRollback::isProtected(const wchar_t* folder) const {
  if (PathIsRootW(folder)) return true;
  findProtectedFolders();
  wchar_t normalized[kPathUnits];
  normalizeFolder(folder, normalized);
  // A drive ("C:") or a bare root after normalization.
  if (stringLength(normalized) <= 3) return true;
  for (uint32_t i = 0; i < protected_.count(); ++i) {
    if (lstrcmpiW(normalized, protected_.at(i)) == 0) return true;
  }
  return false;
}

bool InstallRollback::startJournal(const wchar_t* installDir, const ProductProperties& product) {
  return journal_.open(installDir, product.productGUID, product.productName);
}

void InstallRollback::noteTemporaryFolder(const wchar_t* folder) {
  journal_.add(L"TEMP", folder);
  journal_.commit();
}

void InstallRollback::noteCreatedFolder(const wchar_t* folder) {
  wchar_t key[kPathUnits];
  boundedCopy(key, kPathUnits, folder);
  toForwardSlashes(key);
  createdFolders_.add(duplicateString(key));
  // Made already: the journal can only name it afterwards (an empty folder at worst stays).
  journal_.add(recordTagText(kTagAP), key);
  journal_.commit();
}

bool InstallRollback::isCreatedFolder(const wchar_t* folder) const {
  wchar_t key[kPathUnits];
  normalizeFolder(folder, key);
  for (uint32_t i = 0; i < createdFolders_.count(); ++i) {
    wchar_t created[kPathUnits];
    normalizeFolder(createdFolders_.at(i), created);
    if (lstrcmpiW(key, created) == 0) return true;
  }
  return false;
}

void InstallRollback::journalForm(const wchar_t* fullPath, const wchar_t*& tag, wchar_t* value) const {
  boundedCopy(value, kPathUnits, fullPath);
  toForwardSlashes(value);
  const RecordTagIndex tags[] = {kTagPF, kTagPD, kTagUL, kTagUD};
  for (RecordTagIndex index : tags) {
    const wchar_t* root = record_.rootOf(index);
    if (!liesBelow(value, root)) continue;
    size_t length = stringLength(root);
    while (length > 0 && isPathSeparator(root[length - 1])) --length;
    tag = recordTagText(index);
    wchar_t below[kPathUnits];
    boundedCopy(below, kPathUnits, value + length + 1);
    boundedCopy(value, kPathUnits, below);
    return;
  }
  tag = recordTagText(kTagAP);
}

bool InstallRollback::freeAsideName(const wchar_t* fullPath, wchar_t* name, uint32_t& number) {
  for (number = 1; number < 100; ++number) {
    if (!setAsideName(fullPath, number, name)) return false;
    if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return true;
  }
  return false;
}

void InstallRollback::setAsideTargets(const uint8_t* archive, uint32_t size, const wchar_t* destination,
                                      ExtractionListener* keeper) {
  // The walk reads only what readDirectoryEntry vouches for and stops where the extraction
  // stops: at a directory it refuses (nothing is written then), a rejected entry or an unsafe
  // name, after which nothing is written.
  uint32_t directory = 0;
  if (locateArchiveDirectory(archive, size, directory) != kDirectoryFound) return;
  // The temporary folder's content goes with the folder; its archive is not journaled.
  const wchar_t* tag = record_.classifyRoot(destination);
  const RecordTagIndex rootTag = findRecordTag(tag, static_cast<uint32_t>(stringLength(tag)));
  const bool journaled = rootTag != kTagNA && rootTag != kTagAP;
  // In a folder this run made, nothing but its own files can be in the way.
  const bool fresh = isCreatedFolder(destination);

  // First every line, flushed at once; then the moves they announce.
  SortedStringList moves(16, true, compareAppend);
  DirectoryEntry entry;
  // The last target's folder found to pass no link below the destination: one check per
  // folder, not per file.
  wchar_t linkFree[kPathUnits] = L"";
  for (uint32_t position = directory; position < size; position += entry.entryLength) {
    if (readDirectoryEntry(archive, size, position, entry) != kEntryValid) break;
    if (!isSafeEntryName(entry.name, entry.isDirectory())) break;
    wchar_t target[kPathUnits];
    if (!joinRecordPath(destination, entry.name, target)) continue;
    if (created_.find(target) != SortedStringList::NotFound) continue;  // an earlier archive's
    const DWORD attributes = fresh ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // A file reached through a link is none of the product's: never renamed aside (the
    // extraction refuses the link).
    if (attributes != INVALID_FILE_ATTRIBUTES && !inLinkFreeFolder(destination, target, linkFree)) continue;
    wchar_t name[kPathUnits];
    boundedCopy(name, kPathUnits, entry.name);
    toForwardSlashes(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || entry.isDirectory()) {
      if (journaled) journal_.add(tag, name);
      continue;
    }
    // The person's own version stays where it is and is not written over.
    if (keeper != nullptr && keeper->keepsExisting(destination, entry.name, entry.fileSize, entry.checksum)) {
      notePreexisting(target);
      continue;
    }
    // An earlier file: the journal names it only together with its kept copy, so that a
    // rollback never deletes it without putting the copy in its place.
    wchar_t aside[kPathUnits];
    wchar_t asideValue[kPathUnits];
    uint32_t number = 0;
    if (!freeAsideName(target, aside, number) || !setAsideName(name, number, asideValue) ||
        !addKeptPairTo(moves, target, aside)) {
      notePreexisting(target);
      continue;
    }
    if (journaled) {
      journal_.add(tag, name);
      journal_.addSetAside(tag, asideValue);
    }
  }
  journal_.commit();

  for (uint32_t i = 0; i < moves.count(); ++i) {
    const wchar_t* original = moves.at(i);
    const wchar_t* aside = keptCopyOf(original);
    // A rename within the folder costs nothing, whatever the file's size; without
    // MOVEFILE_REPLACE_EXISTING it never takes the place of another file. A file held open
    // without delete sharing cannot be moved: a copy beside it then.
    if (MoveFileExW(original, aside, 0)) {
      if (addKeptPair(original, aside)) continue;
      MoveFileExW(aside, original, 0);  // unrecorded, it would be lost: back it goes
    } else if (CopyFileW(original, aside, TRUE)) {
      if (addKeptPair(original, aside)) continue;
      DeleteFileW(aside);
    }
    notePreexisting(original);
  }
}

bool InstallRollback::addKeptPair(const wchar_t* original, const wchar_t* copy) {
  return addKeptPairTo(keptFiles_, original, copy);
}

bool InstallRollback::addKeptPairTo(SortedStringList& list, const wchar_t* original, const wchar_t* copy) {
  const size_t originalUnits = stringLength(original) + 1;
  const size_t copyUnits = stringLength(copy) + 1;
  wchar_t* pair = memoryAllocArray<wchar_t>(originalUnits + copyUnits);
  if (pair == nullptr) return false;
  boundedCopy(pair, originalUnits, original);
  boundedCopy(pair + originalUnits, copyUnits, copy);
  const uint32_t before = list.count();
  list.add(pair);  // frees the block when the list cannot grow
  return list.count() > before;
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

void InstallRollback::preserve(const wchar_t* fullPath) {
  if (directoryExists(fullPath)) return;
  const wchar_t* tag = nullptr;
  wchar_t value[kPathUnits];
  journalForm(fullPath, tag, value);
  if (!fileExists(fullPath)) {
    // The run's own file from now on: the journal names it before it is written.
    journal_.add(tag, value);
    journal_.commit();
    return;
  }
  notePreexisting(fullPath);
  // Only what existed before the run is put back; a file of the run's own simply goes.
  if (!isPreexisting(fullPath)) return;
  wchar_t copy[kPathUnits];
  uint32_t number = 0;
  if (!freeAsideName(fullPath, copy, number)) return;
  wchar_t copyValue[kPathUnits];
  if (setAsideName(value, number, copyValue)) {
    journal_.addSetAside(tag, copyValue);
    journal_.commit();
  }
  if (CopyFileW(fullPath, copy, TRUE) && !addKeptPair(fullPath, copy)) DeleteFileW(copy);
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
  const RegistrySnapshot* snapshots[] = {&machine_, &user_};
  const wchar_t* roots[] = {L"HKLM ", L"HKCU "};
  const wchar_t* hives[] = {L"HKLM", L"HKCU"};
  for (int i = 0; i < 2; ++i) {
    if (snapshots[i]->existed) {
      // An earlier install's key: its values as they are now, so that the rollback of a
      // killed run puts them back.
      for (uint32_t v = 0; v < kUninstallValueCount; ++v) {
        const RegistrySnapshot::Value& value = snapshots[i]->values[v];
        journal_.addEarlierValue(hives[i], kUninstallValueNames[v], value.present, value.type, value.data.get(),
                                 value.size);
      }
      continue;
    }
    wchar_t entry[kPathUnits];
    boundedCopy(entry, kPathUnits, roots[i]);
    if (boundedConcat(entry, kPathUnits, productKey_) == kBoundedOk) journal_.add(recordTagText(kTagRK), entry);
  }
  journal_.commit();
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
      // Nothing is deleted through a folder that became a link since the run made it.
      if (passesLinkBelow(record_.rootOf(findRecordTag(tag, static_cast<uint32_t>(tagLength))), fullPath)) continue;
      if (directoryExists(fullPath)) {
        if (pass == 2 && !isProtected(fullPath)) RemoveDirectoryW(fullPath);
      } else if (pass == 1) {
        DeleteFileW(fullPath);
      }
    }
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

  // The kept files last, over whatever the run left at their places (in the folder where
  // they were set aside, unless it has become a link since).
  for (uint32_t i = 0; i < keptFiles_.count(); ++i) {
    const wchar_t* original = keptFiles_.at(i);
    const wchar_t* root = rootHolding(record_, original);
    if (root != nullptr && passesLinkBelow(root, original)) continue;
    if (!MoveFileExW(keptCopyOf(original), original, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
      CopyFileW(keptCopyOf(original), original, FALSE);
  }

  // Nothing is left for a later run to take back; the install folder can empty now.
  journal_.remove();
  // Folders made above or at a destination (their record lines carry an empty path).
  for (uint32_t i = createdFolders_.count(); i-- > 0;) {
    if (!isProtected(createdFolders_.at(i))) RemoveDirectoryW(createdFolders_.at(i));
  }
}

void InstallRollback::commit() {
  // The record is written: the run is complete, and must never be taken back.
  journal_.remove();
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
