#include "uninstall/uninstall_record.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/set_aside.h"
#include "foundation/thread_count.h"
#include "foundation/mapped_file.h"
#include "foundation/path.h"
#include "record/record_tags.h"

namespace {

// Whether folder is one the installer may have made for a destination: the install folder, a
// product folder (a known folder joined with a productName that stays inside it), or a
// folder above one of them. The AP folders of a record are those it made above its roots.
bool isDestinationOrAbove(const wchar_t* folder, const wchar_t* installDir, const wchar_t* productName) {
  if (samePath(folder, installDir) || liesBelow(installDir, folder)) return true;
  if (!isSafeEntryName(productName, true)) return false;
  static const int kProductFolders[] = {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL};
  for (int known : kProductFolders) {
    wchar_t root[kPathUnits];
    knownFolderPath(known, root, productName);
    if (samePath(folder, root) || liesBelow(root, folder)) return true;
  }
  return false;
}

}  // namespace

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
      removal_(fileCalls_),
      registration_(Registration::kNone),
      loaded_(false),
      endsWithLineEnd_(false),
      listsItself_(false),
      perUser_(false),
      ownFolderOnly_(false),
      keysLeft_(false) {
  spared_[0] = L'\0';
  uninstaller_[0] = L'\0';
  localFolder_[0] = L'\0';
  guid_[0] = L'\0';
  productName_[0] = L'\0';
  boundedCopy(displayName_, kPathUnits, L"this program");
  boundedCopy(installDir_, kPathUnits, installDir);
}

// Layout of "uninstall.info" as read here (UTF-8, lines end at LF):
//   line 1      "VERSION-1", compared over the line's exact byte length
//   line 2..n   tag, blank, value; a CR before the LF belongs to the value
// A LF as the file's last byte ends the last line; a last run without LF is a line too (and
// makes the record incomplete: see complete()).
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

  endsWithLineEnd_ = data[size - 1] == '\n';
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
      if (lstrcmpW(value, recordTagText(kTagFileName)) == 0) listsItself_ = true;
      if (isSafeEntryName(value, true) && joinPath(path, installDir_, value)) addCopy(paths_, path);
      break;
    case kTagUL: {
      if (!isSafeEntryName(productName_, true) || !isSafeEntryName(value, true)) break;
      wchar_t folder[kPathUnits];
      knownFolderPath(CSIDL_LOCAL_APPDATA, folder, nullptr);
      boundedCopy(localFolder_, kPathUnits, folder);
      wchar_t productFolder[kPathUnits];
      if (joinPath(productFolder, folder, productName_) && joinPath(path, productFolder, value)) addCopy(paths_, path);
      break;
    }
    case kTagAP:
      // The installer writes AP lines for its desktop shortcut and for the folders it made
      // above the install directory and the product's folders; nothing else is deleted
      // through them (an empty folder elsewhere is no folder of the product's, nor is a
      // known folder above a product folder).
      if (isDesktopLink(value)) {
        addCopy(paths_, value);
      } else if (!isSharedFolder(value) && isDestinationOrAbove(value, installDir_, productName_)) {
        addCopy(foldersIfEmpty_, value);
      }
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
  removeRegistryKeys();
  if (!keysLeft_) {
    for (uint32_t i = 0; i < paths_.count(); ++i) {
      if (actsOn(paths_.at(i)) && isDeferred(paths_.at(i)) && !directoryExists(paths_.at(i))) removeFile(paths_.at(i));
    }
  }
  removeEmptyDirectories();
  removeFoldersIfEmpty();
  scheduleFoldersForRestart();
}

Registration UninstallRecord::checkRegistration() {
  registration_ = ::checkRegistration(registryKeys_, installDir_, uninstaller_, &perUser_);
  if (registration_ == Registration::kElsewhere) ownFolderOnly_ = true;
  return registration_;
}

bool UninstallRecord::actsOn(const wchar_t* path) const {
  return !ownFolderOnly_ || samePath(path, installDir_) || liesBelow(path, installDir_);
}

bool UninstallRecord::isDeferred(const wchar_t* path) const {
  wchar_t recordPath[kPathUnits];
  if (joinPath(recordPath, installDir_, recordTagText(kTagFileName)) && samePath(path, recordPath)) return true;
  return uninstaller_[0] != L'\0' && samePath(path, uninstaller_);
}

void UninstallRecord::rootOf(const wchar_t* path, wchar_t* root) const {
  if (samePath(path, installDir_) || liesBelow(path, installDir_)) {
    boundedCopy(root, kPathUnits, installDir_);
  } else if (localFolder_[0] != L'\0' && liesBelow(path, localFolder_)) {
    boundedCopy(root, kPathUnits, localFolder_);
  } else {
    // A desktop link (applyLine admits no other path elsewhere): its folder.
    boundedCopy(root, kPathUnits, path);
    size_t end = stringLength(root);
    while (end > 0 && !isPathSeparator(root[end - 1])) --end;
    root[end > 0 ? end - 1 : 0] = L'\0';
  }
}

void UninstallRecord::removeFile(const wchar_t* path) {
  wchar_t root[kPathUnits];
  rootOf(path, root);
  if (removal_.remove(path, root, false) == Removal::kFailed) setAsideInUse(path, root);
}

void UninstallRecord::setAsideInUse(const wchar_t* path, const wchar_t* root) {
  if (!fileExists(path) || isSpared(path)) return;
  // In use: renamed aside inside its folder, so that the name is free for a new install
  // at once, and deleted at the restart.
  for (uint32_t number = 1; number < 100; ++number) {
    wchar_t aside[kPathUnits];
    if (!setAsideName(path, number, aside)) break;
    if (fileExists(aside)) continue;
    size_t name = stringLength(aside);
    while (name > 0 && !isPathSeparator(aside[name - 1])) --name;
    const Removal renamed = removal_.rename(path, root, aside + name);
    if (renamed == Removal::kDone) {
      scheduleForRestart(aside);
      return;
    }
    if (renamed != Removal::kFailed || !fileExists(aside)) break;
  }
  scheduleForRestart(path);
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
  // Deepest first: a folder counts as empty once everything in it is scheduled. Only listed
  // folders: one that was there before the install stays.
  for (uint32_t i = 0; i < paths_.count(); ++i) {
    const wchar_t* folder = paths_.at(i);
    if (actsOn(folder) && realDirectoryExists(folder) && holdsOnlyScheduled(folder)) scheduleForRestart(folder);
  }
  for (uint32_t i = 0; i < foldersIfEmpty_.count() && !ownFolderOnly_; ++i) {
    const wchar_t* folder = foldersIfEmpty_.at(i);
    if (realDirectoryExists(folder) && holdsOnlyScheduled(folder)) scheduleForRestart(folder);
  }
}

void UninstallRecord::removeFoldersIfEmpty() {
  if (ownFolderOnly_) return;
  for (uint32_t i = 0; i < foldersIfEmpty_.count(); ++i) {
    const wchar_t* folder = foldersIfEmpty_.at(i);
    // A link to a folder is not what the installer made; PathIsDirectoryEmptyW would look
    // at its target.
    if (realDirectoryExists(folder) && PathIsDirectoryEmptyW(folder)) RemoveDirectoryW(folder);
  }
}

namespace {

// removeListed's answers besides a Removal.
constexpr uint8_t kListedSkipped = 0xFE;    // not acted on, or deferred to removeAll
constexpr uint8_t kListedDirectory = 0xFF;  // a folder: removed after the files

// Reserved, not committed: a removal thread needs a few paths' worth of stack.
constexpr SIZE_T kRemovalStackReserve = 128 * 1024;
// Items a thread takes at a time: neighbours in the longest-first list, often of one folder.
constexpr LONG kRemovalBatch = 16;

uint32_t depthOf(const wchar_t* path) {
  uint32_t depth = 0;
  for (; *path != L'\0'; ++path) depth += isPathSeparator(*path) ? 1 : 0;
  return depth;
}

// What the threads of runParallel share.
struct ParallelRun {
  FileCalls* calls;
  uint32_t count;
  void (*job)(void* context, uint32_t item, GuardedRemoval& removal);
  void* context;
  volatile LONG next;
};

void workParallel(ParallelRun& run) {
  GuardedRemoval removal(*run.calls);
  for (;;) {
    const LONG first = InterlockedExchangeAdd(&run.next, kRemovalBatch);
    if (first < 0 || static_cast<uint32_t>(first) >= run.count) return;
    const uint32_t end = run.count - static_cast<uint32_t>(first) < static_cast<uint32_t>(kRemovalBatch)
                             ? run.count
                             : static_cast<uint32_t>(first) + kRemovalBatch;
    for (uint32_t item = static_cast<uint32_t>(first); item < end; ++item) run.job(run.context, item, removal);
  }
}

DWORD WINAPI parallelThread(void* run) {
  workParallel(*static_cast<ParallelRun*>(run));
  return 0;
}

// The files' pass of removeFiles: each listed path's outcome, by its index in paths_.
struct FilePass {
  const UninstallRecord* record;
  uint8_t* outcomes;
};

// One depth's folders of removeFiles: the directories list's items from first on.
struct FolderPass {
  const UninstallRecord* record;
  const SortedStringList* list;
  uint32_t first;
};

// Deeper paths (more separators) first; equal depths are equal.
int32_t compareDeeperFirst(const wchar_t* first, const wchar_t* second) {
  const uint32_t a = depthOf(first);
  const uint32_t b = depthOf(second);
  return a > b ? -1 : a < b ? 1 : 0;
}

}  // namespace

uint8_t UninstallRecord::removeListed(const wchar_t* path, GuardedRemoval& removal) const {
  if (!actsOn(path)) return kListedSkipped;
  if (directoryExists(path)) return kListedDirectory;
  if (isDeferred(path)) return kListedSkipped;
  wchar_t root[kPathUnits];
  rootOf(path, root);
  return static_cast<uint8_t>(removal.remove(path, root, false));
}

void UninstallRecord::runParallel(uint32_t count, RemovalJob job, void* context) {
  ParallelRun run = {&fileCalls_, count, job, context, 0};
  uint32_t threads = workerThreadCount();
  const uint32_t batches = (count + kRemovalBatch - 1) / kRemovalBatch;
  if (threads > batches) threads = batches;
  HANDLE started[kMaxWorkerThreads];
  uint32_t startedCount = 0;
  // This thread is one of them.
  for (uint32_t i = 1; i < threads; ++i) {
    HANDLE thread = CreateThread(nullptr, kRemovalStackReserve, parallelThread, &run,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) break;
    started[startedCount++] = thread;
  }
  workParallel(run);
  if (startedCount > 0) WaitForMultipleObjects(startedCount, started, TRUE, INFINITE);
  for (uint32_t i = 0; i < startedCount; ++i) CloseHandle(started[i]);
}

void UninstallRecord::removeFiles() {
  const uint32_t count = paths_.count();
  // Each path's outcome; without the table (few paths, or no memory), one path after the
  // other on this thread.
  HeapBlock<uint8_t> outcomes(count >= kParallelRemovalMinimum ? memoryAllocArray<uint8_t>(count) : nullptr);
  if (outcomes.get() != nullptr) {
    FilePass pass = {this, outcomes.get()};
    runParallel(
        count,
        [](void* context, uint32_t item, GuardedRemoval& removal) {
          FilePass& files = *static_cast<FilePass*>(context);
          files.outcomes[item] = files.record->removeListed(files.record->paths().at(item), removal);
        },
        &pass);
  }
  // Borrows the strings of paths_; files go first so that their directories can empty.
  // A file that could not be deleted is set aside here, in list order, on this thread.
  SortedStringList directories(count, false, compareDeeperFirst);
  wchar_t root[kPathUnits];
  for (uint32_t i = 0; i < count; ++i) {
    const wchar_t* path = paths_.at(i);
    const uint8_t outcome = outcomes.get() != nullptr ? outcomes.get()[i] : removeListed(path, removal_);
    if (outcome == kListedDirectory) {
      directories.add(const_cast<wchar_t*>(path));
    } else if (outcome == static_cast<uint8_t>(Removal::kFailed)) {
      rootOf(path, root);
      setAsideInUse(path, root);
    }
  }
  // Deepest first (the list's order): a folder's subfolders are all tried before it, those
  // of one depth side by side.
  for (uint32_t first = 0; first < directories.count();) {
    const uint32_t depth = depthOf(directories.at(first));
    uint32_t end = first + 1;
    while (end < directories.count() && depthOf(directories.at(end)) == depth) ++end;
    if (outcomes.get() == nullptr || end - first < kRemovalBatch) {
      for (uint32_t i = first; i < end; ++i) {
        rootOf(directories.at(i), root);
        removal_.remove(directories.at(i), root, true);
      }
    } else {
      FolderPass pass = {this, &directories, first};
      runParallel(
          end - first,
          [](void* context, uint32_t item, GuardedRemoval& removal) {
            FolderPass& folders = *static_cast<FolderPass*>(context);
            const wchar_t* folder = folders.list->at(folders.first + item);
            wchar_t folderRoot[kPathUnits];
            folders.record->rootOf(folder, folderRoot);
            removal.remove(folder, folderRoot, true);
          },
          &pass);
    }
    first = end;
  }
}

void UninstallRecord::removeEmptyDirectories() {
  // Only what the record lists: a folder that was there before the install (empty or not)
  // is never listed, and stays.
  wchar_t root[kPathUnits];
  for (uint32_t i = 0; i < paths_.count(); ++i) {
    const wchar_t* folder = paths_.at(i);
    if (!actsOn(folder) || !realDirectoryExists(folder) || !PathIsDirectoryEmptyW(folder)) continue;
    rootOf(folder, root);
    removal_.remove(folder, root, true);
  }
}

void UninstallRecord::removeRegistryKeys() {
  if (ownFolderOnly_) return;
  for (uint32_t i = 0; i < registryKeys_.count(); ++i) {
    HKEY root = nullptr;
    const wchar_t* subKey = splitRegistryKey(registryKeys_.at(i), &root);
    if (root == nullptr || subKey[0] == L'\0') continue;
    const LONG result = RegDeleteKeyW(root, subKey);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) keysLeft_ = true;
  }
}
