#include "uninstall/uninstall_record.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/directory_walker.h"
#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/set_aside.h"
#include "foundation/mapped_file.h"
#include "foundation/output_file.h"
#include "record/record_tags.h"
#include "uninstall/directory_collector.h"

const wchar_t* splitRegistryKey(const wchar_t* entry, HKEY* root) {
  *root = nullptr;
  if (entry == nullptr) return L"";
  if (hasProperPrefix(entry, L"HKCU")) {
    *root = HKEY_CURRENT_USER;
  } else if (hasProperPrefix(entry, L"HKLM")) {
    *root = HKEY_LOCAL_MACHINE;
  }
  const wchar_t* blank = entry;
  while (*blank != L'\0' && *blank != L' ') ++blank;
  if (*blank == L'\0') return L"";
  return blank + 1;
}

UninstallRecord::UninstallRecord(const wchar_t* installDir)
    : paths_(100, true, compareLongerFirst),
      registryKeys_(100, true, compareLongerFirst),
      foldersIfEmpty_(10, true, compareLongerFirst),
      leftForRestart_(4, true, compareAppend),
      scheduledKeys_(4, true, compareText),
      leftOver_(4, true, compareAppend),
      loaded_(false) {
  spared_[0] = L'\0';
  guid_[0] = L'\0';
  productName_[0] = L'\0';
  boundedCopy(displayName_, kPathUnits, L"this program");
  boundedCopy(installDir_, kPathUnits, installDir);
}

// Layout of "uninstall.info" as read here (UTF-8, lines end at LF):
//   line 1      "VERSION-1", compared over the line's exact byte length
//   line 2..n   tag, blank, value; a CR before the LF belongs to the value
// A LF as the file's last byte ends the last line; a last run without LF is a line too.
bool UninstallRecord::load() {
  loaded_ = false;
  wchar_t path[kPathUnits];
  boundedCopy(path, kPathUnits, installDir_);
  if (!PathAppendW(path, recordTagText(kTagFileName))) return false;

  MappedFile file;
  if (file.open(path) != MappedFile::kOk || file.data() == nullptr) return false;
  const uint8_t* data = file.data();
  const uint32_t size = file.size();

  uint8_t line[kLineBytes] = {};
  uint32_t end = 0;
  while (end < size && data[end] != '\n') ++end;
  // A first line that does not fit the buffer cannot be the header.
  if (end >= kLineBytes) return false;
  for (uint32_t i = 0; i < end; ++i) line[i] = data[i];
  const RecordTag& header = recordTag(kTagVersion);
  if (CompareStringA(LOCALE_USER_DEFAULT, 0, reinterpret_cast<const char*>(line), static_cast<int>(end),
                     header.text, static_cast<int>(header.length)) != CSTR_EQUAL) {
    return false;
  }

  uint32_t start = end + 1;
  while (start < size) {
    end = start;
    while (end < size && data[end] != '\n') ++end;
    const uint32_t length = end - start;
    // Lines that do not fit the buffer are skipped; the writer never produces them.
    if (length < kLineBytes) {
      for (uint32_t i = 0; i < length; ++i) line[i] = data[start + i];
      line[length] = 0;
      applyLine(line, length);
    }
    start = end + 1;
  }
  loaded_ = true;
  return true;
}

void UninstallRecord::addCopy(SortedStringList& list, const wchar_t* path) {
  wchar_t* copy = duplicateString(path);
  if (copy != nullptr) list.add(copy);
}

void UninstallRecord::applyLine(const uint8_t* line, uint32_t length) {
  if (line == nullptr || length == 0 || length >= kLineBytes) return;
  wchar_t text[kWideLineUnits];
  int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(line), static_cast<int>(length),
                                  text, kWideLineUnits - 1);
  if (units <= 0) return;
  text[units] = L'\0';

  uint32_t tagLength = 0;
  while (text[tagLength] != L'\0' && text[tagLength] != L' ') ++tagLength;
  const wchar_t* value = text[tagLength] == L' ' ? text + tagLength + 1 : text + tagLength;

  wchar_t path[kPathUnits];
  switch (findRecordTag(text, tagLength)) {
    case kTagGUID:
      boundedCopy(guid_, kPathUnits, value);
      break;
    case kTagPRODUCT:
      boundedCopy(productName_, kPathUnits, value);
      break;
    case kTagNAME:
      boundedCopy(displayName_, kPathUnits, value);
      break;
    case kTagPF:
      // Joined verbatim, as extraction joins entry names: PathAppendW would take a name
      // that begins with ".." as a step up. Only what could leave the folder is refused.
      if (isSafeEntryName(value, true) && joinPath(path, installDir_, value)) addCopy(paths_, path);
      break;
    case kTagUL: {
      if (!isSafeEntryName(productName_, true) || !isSafeEntryName(value, true)) break;
      wchar_t folder[kPathUnits];
      knownFolderPath(CSIDL_LOCAL_APPDATA, folder, nullptr);
      wchar_t productFolder[kPathUnits];
      if (joinPath(productFolder, folder, productName_) && joinPath(path, productFolder, value)) addCopy(paths_, path);
      break;
    }
    case kTagAP:
      // The installer writes AP lines for its desktop shortcut and for the folders it made
      // above the install directory; nothing else is deleted through them.
      addCopy(isDesktopLink(value) ? paths_ : foldersIfEmpty_, value);
      break;
    case kTagRK:
      if (isUninstallKeyEntry(value)) addCopy(registryKeys_, value);
      break;
    default:
      break;
  }
}

void UninstallRecord::removeAll() {
  removeFiles();
  removeEmptyDirectories();
  removeFoldersIfEmpty();
  scheduleFoldersForRestart();
  removeRegistryKeys();
}

namespace {

// The lookup form of a path in place: forward slashes, lower case, no trailing separator.
void toLookupForm(wchar_t* key) {
  toForwardSlashes(key);
  CharLowerW(key);
  size_t length = stringLength(key);
  while (length > 0 && key[length - 1] == L'/') key[--length] = L'\0';
}

// A heap copy of path in lookup form; null when the heap refuses.
wchar_t* lookupKey(const wchar_t* path) {
  wchar_t* key = duplicateString(path);
  if (key != nullptr) toLookupForm(key);
  return key;
}

}  // namespace

void UninstallRecord::spare(const wchar_t* path) {
  boundedCopy(spared_, kPathUnits, path);
  toLookupForm(spared_);
}

bool UninstallRecord::isSpared(const wchar_t* path) const {
  if (spared_[0] == L'\0') return false;
  wchar_t key[kPathUnits];
  boundedCopy(key, kPathUnits, path);
  toLookupForm(key);
  return lstrcmpW(key, spared_) == 0;
}

bool UninstallRecord::scheduleForRestart(const wchar_t* path) {
  if (!MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    addCopy(leftOver_, path);
    return false;
  }
  addCopy(leftForRestart_, path);
  scheduledKeys_.addUnique(lookupKey(path));
  return true;
}

bool UninstallRecord::holdsOnlyScheduled(const wchar_t* folder) const {
  wchar_t pattern[kPathUnits];
  if (!joinPath(pattern, folder, L"*")) return false;
  WIN32_FIND_DATAW found;
  FindHandle search(FindFirstFileW(pattern, &found));
  if (!search.valid()) return false;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    wchar_t entry[kPathUnits];
    if (!joinPath(entry, folder, name)) return false;
    HeapBlock<wchar_t> key(lookupKey(entry));
    if (key.get() == nullptr || scheduledKeys_.find(key.get()) == SortedStringList::NotFound) return false;
  } while (FindNextFileW(search.get(), &found));
  return true;
}

void UninstallRecord::scheduleFoldersForRestart() {
  if (leftForRestart_.count() == 0) return;
  DirectoryCollector collector;
  DirectoryWalker walker(&collector);
  walker.walk(installDir_);
  const SortedStringList& below = collector.directories();
  // Deepest first: a folder counts as empty once everything in it is scheduled.
  for (uint32_t i = 0; i < below.count(); ++i) {
    if (holdsOnlyScheduled(below.at(i))) scheduleForRestart(below.at(i));
  }
  for (uint32_t i = 0; i < foldersIfEmpty_.count(); ++i) {
    const wchar_t* folder = foldersIfEmpty_.at(i);
    if (realDirectoryExists(folder) && holdsOnlyScheduled(folder)) scheduleForRestart(folder);
  }
}

void UninstallRecord::removeFoldersIfEmpty() {
  for (uint32_t i = 0; i < foldersIfEmpty_.count(); ++i) {
    const wchar_t* folder = foldersIfEmpty_.at(i);
    // A link to a folder is not what the installer made; PathIsDirectoryEmptyW would look
    // at its target.
    if (realDirectoryExists(folder) && PathIsDirectoryEmptyW(folder)) RemoveDirectoryW(folder);
  }
}

void UninstallRecord::removeFiles() {
  // Borrows the strings of paths_; files go first so that their directories can empty.
  SortedStringList directories(paths_.count(), false, compareLongerFirst);
  for (uint32_t i = 0; i < paths_.count(); ++i) {
    const wchar_t* path = paths_.at(i);
    if (directoryExists(path)) {
      directories.add(const_cast<wchar_t*>(path));
    } else if (!DeleteFileW(path) && fileExists(path) && !isSpared(path)) {
      // In use: renamed aside inside its folder, so that the name is free for a new install
      // at once, and deleted at the restart.
      wchar_t aside[kPathUnits];
      scheduleForRestart(renameAside(path, aside) ? aside : path);
    }
  }
  for (uint32_t i = 0; i < directories.count(); ++i) RemoveDirectoryW(directories.at(i));
}

void UninstallRecord::removeEmptyDirectories() {
  DirectoryCollector collector;
  DirectoryWalker walker(&collector);
  walker.walk(installDir_);
  const SortedStringList& found = collector.directories();
  for (uint32_t i = 0; i < found.count(); ++i) {
    if (PathIsDirectoryEmptyW(found.at(i))) RemoveDirectoryW(found.at(i));
  }
}

void UninstallRecord::removeRegistryKeys() {
  for (uint32_t i = 0; i < registryKeys_.count(); ++i) {
    HKEY root = nullptr;
    const wchar_t* subKey = splitRegistryKey(registryKeys_.at(i), &root);
    if (root != nullptr && subKey[0] != L'\0') RegDeleteKeyW(root, subKey);
  }
}
