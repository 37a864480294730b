#include "record/install_journal.h"

#include <windows.h>
#include <shlobj.h>

#include "foundation/entry_name.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "foundation/private_folder.h"
#include "foundation/set_aside.h"
#include "foundation/sorted_string_list.h"
#include "record/install_record.h"
#include "record/record_reader.h"
#include "record/record_tags.h"
#include "record/uninstall_entries.h"

namespace {

constexpr char kJournalHeader[] = "JOURNAL-1";
constexpr wchar_t kTempWord[] = L"TEMP";
constexpr wchar_t kSetAsideWord[] = L"SA";


// "tag value" and LF as UTF-8 into out (kRecordLineBytes); answers the bytes, 0 for a line
// that does not convert (it would be an empty line, which the reader passes over).
uint32_t encodeLine(const wchar_t* tag, const wchar_t* value, uint8_t* out) {
  wchar_t line[kRecordLineUnits];
  boundedCopy(line, kRecordLineUnits - 1, tag);
  boundedConcat(line, kRecordLineUnits - 1, L" ");
  boundedConcat(line, kRecordLineUnits - 1, value != nullptr ? value : L"");
  boundedConcat(line, kRecordLineUnits, L"\n");
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(stringLength(line)),
                                        reinterpret_cast<char*>(out), kRecordLineBytes, nullptr, nullptr);
  return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}

}  // namespace

InstallJournal::InstallJournal() : used_(0) { path_[0] = L'\0'; }

bool InstallJournal::open(const wchar_t* installDir, const wchar_t* productGUID, const wchar_t* productName) {
  if (!joinPath(path_, installDir, kJournalFileName) || file_.open(path_) != OutputFile::kOk) return false;
  // The header and the identity first, then what was buffered before the folder existed.
  uint8_t head[sizeof(kJournalHeader) + 2 * kRecordLineBytes];
  uint32_t length = 0;
  for (; length + 1 < sizeof(kJournalHeader); ++length) head[length] = static_cast<uint8_t>(kJournalHeader[length]);
  head[length++] = '\n';
  length += encodeLine(recordTagText(kTagGUID), productGUID, head + length);
  length += encodeLine(recordTagText(kTagPRODUCT), productName, head + length);
  if (file_.write(head, length) != length) {
    file_.close();
    DeleteFileW(path_);
    return false;
  }
  commit();
  return true;
}

void InstallJournal::add(const wchar_t* tag, const wchar_t* value) {
  // Before open a full buffer has nowhere to go: further lines are dropped (a run makes
  // only a few folders before its journal opens).
  if (used_ > sizeof(buffer_) - kRecordLineBytes) writeOut();
  if (used_ > sizeof(buffer_) - kRecordLineBytes) return;
  used_ += encodeLine(tag, value, buffer_ + used_);
}

void InstallJournal::addSetAside(const wchar_t* tag, const wchar_t* value) {
  wchar_t pathLine[kRecordLineUnits];
  boundedCopy(pathLine, kRecordLineUnits, tag);
  boundedConcat(pathLine, kRecordLineUnits, L" ");
  boundedConcat(pathLine, kRecordLineUnits, value);
  add(kSetAsideWord, pathLine);
}

void InstallJournal::writeOut() {
  // Before open there is nowhere to write: the lines wait in the buffer.
  if (!isOpen() || used_ == 0) return;
  file_.write(buffer_, used_);
  used_ = 0;
}

void InstallJournal::commit() {
  if (!isOpen()) return;
  writeOut();
  // What WriteFile has taken survives the process being killed; the flush makes it survive
  // the power going as well.
  FlushFileBuffers(file_.handle());
}

void InstallJournal::remove() {
  used_ = 0;
  if (!isOpen()) return;
  file_.close();
  DeleteFileW(path_);
}

namespace {

// A path in the form paths are compared in: forward slashes, no trailing separator, lower
// case (the file system ignores case).
void comparable(const wchar_t* path, wchar_t* out) {
  boundedCopy(out, kPathUnits, path);
  toForwardSlashes(out);
  const int units = static_cast<int>(stringLength(out));
  LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, out, units, out, units);
  size_t length = stringLength(out);
  while (length > 0 && out[length - 1] == L'/') out[--length] = L'\0';
}

bool sameFolder(const wchar_t* first, const wchar_t* second) {
  wchar_t a[kPathUnits];
  wchar_t b[kPathUnits];
  comparable(first, a);
  comparable(second, b);
  return a[0] != L'\0' && lstrcmpW(a, b) == 0;
}

// True when folder is path itself or one of its ancestors (whole components), and not a
// bare drive or root.
bool isFolderOrAncestor(const wchar_t* folder, const wchar_t* path) {
  wchar_t a[kPathUnits];
  wchar_t b[kPathUnits];
  comparable(folder, a);
  comparable(path, b);
  const size_t length = stringLength(a);
  if (length <= 2 || (length == 3 && a[1] == L':')) return false;
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return b[length] == L'\0' || b[length] == L'/';
}

// The parent folder of path (forward slashes) into parent, and the last component; false
// when path has no folder part.
bool splitLast(const wchar_t* path, wchar_t* parent, const wchar_t*& name) {
  boundedCopy(parent, kPathUnits, path);
  toForwardSlashes(parent);
  size_t length = stringLength(parent);
  while (length > 0 && parent[length - 1] == L'/') parent[--length] = L'\0';
  size_t slash = length;
  while (slash > 0 && parent[slash - 1] != L'/') --slash;
  if (slash == 0) return false;
  name = path + slash;
  parent[slash - 1] = L'\0';
  return true;
}

// Whether name is one the installer gives its temporary folder: the product's name, 16 hex
// digits (a private folder), or "ins" ... ".tmp" (GetTempFileNameW's).
bool isRunFolderName(const wchar_t* name, const wchar_t* productName) {
  const size_t length = stringLength(name);
  if (productName[0] != L'\0' && lstrcmpiW(name, productName) == 0) return true;
  if (length > 7 && CompareStringOrdinal(name, 3, L"ins", 3, TRUE) == CSTR_EQUAL &&
      CompareStringOrdinal(name + length - 4, 4, L".tmp", 4, TRUE) == CSTR_EQUAL) {
    return true;
  }
  if (length != 16) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t unit = name[i];
    if (!((unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f'))) return false;
  }
  return true;
}

// A temporary folder of a run of the product: a folder of such a name directly inside the
// user's temporary folder or the system's (%SystemRoot%\SystemTemp, %SystemRoot%\Temp).
bool isTemporaryFolderOfRun(const wchar_t* path, const wchar_t* productName) {
  wchar_t parent[kPathUnits];
  const wchar_t* name = nullptr;
  if (!splitLast(path, parent, name) || !isSafeFileName(name) || !isRunFolderName(name, productName)) return false;
  wchar_t folder[kPathUnits];
  const DWORD units = GetTempPathW(kPathUnits, folder);
  if (units > 0 && units < kPathUnits && sameFolder(parent, folder)) return true;
  wchar_t windows[kPathUnits];
  const UINT windowsUnits = GetSystemWindowsDirectoryW(windows, kPathUnits);
  if (windowsUnits == 0 || windowsUnits >= kPathUnits) return false;
  static const wchar_t* const kSystemTemps[] = {L"SystemTemp", L"Temp"};
  for (const wchar_t* sub : kSystemTemps) {
    if (joinPath(folder, windows, sub) && sameFolder(parent, folder)) return true;
  }
  return false;
}

// What the journal names, resolved into full paths and checked. Each item of created_ and
// folders_ is a full path; of setAside_ one block: the original, its terminator, the copy.
class JournalPlan {
 public:
  JournalPlan(const wchar_t* installDir, const wchar_t* productGUID)
      : installDir_(installDir),
        guid_(productGUID),
        created_(64, true, compareAppend),
        folders_(8, true, compareAppend),
        setAside_(16, true, compareAppend),
        originals_(16, true, compareText),
        keys_(2, true, compareAppend),
        temps_(2, true, compareAppend),
        sameProduct_(false),
        ignored_(0) {
    productName_[0] = L'\0';
  }

  // Reads the journal; false when it is not the product's.
  bool read(RecordReader& reader);
  void rollBack(const wchar_t* journalPath, JournalReport* report) const;
  uint32_t ignored() const { return ignored_; }

 private:
  // The full path of a path line (tag and value); false when the line may not be acted on.
  // isLink: set for an AP line that names a desktop shortcut (any other accepted AP line
  // names a folder of the product).
  bool resolve(RecordTagIndex tag, const wchar_t* value, wchar_t* path, bool& isLink) const;
  bool isProductRoot(const wchar_t* folder) const;
  void addSetAside(const wchar_t* pathLine);
  static void keep(SortedStringList& list, const wchar_t* text) { list.add(duplicateString(text)); }

  const wchar_t* installDir_;
  const wchar_t* guid_;
  wchar_t productName_[kPathUnits];
  SortedStringList created_;    // files and folders below the roots, and desktop links
  SortedStringList folders_;    // the install folder, folders above it, product folders
  SortedStringList setAside_;   // original + copy blocks
  SortedStringList originals_;  // the originals, comparable form, for lookup
  SortedStringList keys_;
  SortedStringList temps_;
  bool sameProduct_;
  uint32_t ignored_;
};

bool JournalPlan::isProductRoot(const wchar_t* folder) const {
  if (productName_[0] == L'\0' || !isSafeEntryName(productName_, true)) return false;
  static const int kKnownFolders[] = {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL};
  for (int known : kKnownFolders) {
    wchar_t root[kPathUnits];
    knownFolderPath(known, root, productName_);
    if (sameFolder(folder, root)) return true;
  }
  return false;
}

bool JournalPlan::resolve(RecordTagIndex tag, const wchar_t* value, wchar_t* path, bool& isLink) const {
  isLink = false;
  if (stringLength(value) >= kPathUnits) return false;
  int known = 0;
  switch (tag) {
    case kTagPF:
      return isSafeEntryName(value, true) && joinPath(path, installDir_, value);
    case kTagPD: known = CSIDL_COMMON_APPDATA; break;
    case kTagUL: known = CSIDL_LOCAL_APPDATA; break;
    case kTagUD: known = CSIDL_PERSONAL; break;
    case kTagAP:
      boundedCopy(path, kPathUnits, value);
      if (isDesktopLink(value)) {
        isLink = true;
        return true;
      }
      return isFolderOrAncestor(value, installDir_) || isProductRoot(value);
    default:
      return false;
  }
  if (productName_[0] == L'\0' || !isSafeEntryName(productName_, true) || !isSafeEntryName(value, true)) return false;
  wchar_t root[kPathUnits];
  knownFolderPath(known, root, productName_);
  return joinPath(path, root, value);
}

void JournalPlan::addSetAside(const wchar_t* pathLine) {
  size_t blank = 0;
  while (pathLine[blank] != L'\0' && pathLine[blank] != L' ') ++blank;
  const RecordTagIndex tag = findRecordTag(pathLine, static_cast<uint32_t>(blank));
  const wchar_t* value = pathLine[blank] == L' ' ? pathLine + blank + 1 : pathLine + blank;
  // The copy's name is the original's with "~n.setaside" appended.
  const size_t length = stringLength(value);
  const wchar_t* name = value + length;
  while (name > value && name[-1] != L'/') --name;
  size_t tilde = length;
  while (tilde > 0 && value[tilde - 1] != L'~') --tilde;
  wchar_t original[kPathUnits];
  wchar_t originalPath[kPathUnits];
  wchar_t copyPath[kPathUnits];
  bool isLink = false;
  bool accepted = isSetAsideName(name) && tilde > 1 && tilde <= kPathUnits;
  if (accepted) {
    boundedCopy(original, tilde, value);  // the units before the "~"
    accepted = resolve(tag, original, originalPath, isLink);
    if (tag == kTagAP) {
      // Beside a desktop shortcut, the only file an AP line may name.
      accepted = accepted && isLink && joinPath(copyPath, L"", value);
    } else {
      accepted = accepted && resolve(tag, value, copyPath, isLink);
    }
  }
  if (!accepted) {
    ++ignored_;
    return;
  }
  const size_t originalUnits = stringLength(originalPath) + 1;
  const size_t copyUnits = stringLength(copyPath) + 1;
  wchar_t* pair = memoryAllocArray<wchar_t>(originalUnits + copyUnits);
  if (pair == nullptr) return;
  boundedCopy(pair, originalUnits, originalPath);
  boundedCopy(pair + originalUnits, copyUnits, copyPath);
  setAside_.add(pair);
  wchar_t key[kPathUnits];
  comparable(originalPath, key);
  originals_.addUnique(duplicateString(key));
}

bool JournalPlan::read(RecordReader& reader) {
  RecordTagIndex tag;
  wchar_t value[kRecordLineUnits];
  bool first = true;
  while (reader.next(tag, value)) {
    // The writer puts GUID first: a journal that does not begin with this product's is not
    // looked at further.
    if (first) {
      if (tag != kTagGUID || lstrcmpW(value, guid_) != 0) return false;
      first = false;
      sameProduct_ = true;
      continue;
    }
    wchar_t path[kPathUnits];
    bool isLink = false;
    switch (tag) {
      case kTagPRODUCT:
        boundedCopy(productName_, kPathUnits, value);
        break;
      case kTagPF:
      case kTagPD:
      case kTagUL:
      case kTagUD:
      case kTagAP:
        if (!resolve(tag, value, path, isLink)) {
          ++ignored_;
        } else if (tag == kTagAP && !isLink) {
          keep(folders_, path);
        } else if (tag == kTagPF && value[0] == L'\0') {
          keep(folders_, path);  // the install folder itself: last, when empty
        } else {
          keep(created_, path);
        }
        break;
      case kTagRK: {
        // Only this product's own key.
        const wchar_t* name = value + stringLength(value);
        while (name > value && name[-1] != L'\\') --name;
        if (isUninstallKeyEntry(value) && lstrcmpiW(name, guid_) == 0) keep(keys_, value);
        else ++ignored_;
        break;
      }
      default:
        if (lstrcmpW(reader.word(), kTempWord) == 0) {
          if (isTemporaryFolderOfRun(value, productName_)) keep(temps_, value);
          else ++ignored_;
        } else if (lstrcmpW(reader.word(), kSetAsideWord) == 0) {
          addSetAside(value);
        } else {
          ++ignored_;
        }
        break;
    }
  }
  return sameProduct_;
}

void report(JournalReport* report, const wchar_t* what, const wchar_t* path) {
  if (report != nullptr) report->rolledBack(what, path);
}

// Deletes a file that a killed run left; one held open goes at the next restart.
void deleteLeftFile(const wchar_t* path, JournalReport* sink) {
  if (DeleteFileW(path)) {
    report(sink, L"removed file", path);
    return;
  }
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(path)) {
    report(sink, L"removed file", path);
  } else if (fileExists(path) && MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    report(sink, L"in use, removed at the next restart", path);
  }
}

void JournalPlan::rollBack(const wchar_t* journalPath, JournalReport* sink) const {
  // The earlier content first, over whatever the killed run put in its place; a copy that
  // is gone was put back already, or the original was never moved.
  for (uint32_t i = 0; i < setAside_.count(); ++i) {
    const wchar_t* original = setAside_.at(i);
    const wchar_t* copy = original + stringLength(original) + 1;
    if (!fileExists(copy)) continue;
    if (MoveFileExW(copy, original, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ||
        CopyFileW(copy, original, FALSE)) {
      DeleteFileW(copy);
      report(sink, L"put back", original);
    }
  }
  // Files newest first, then folders newest first, so that each is empty of what the run
  // put in it by the time it is removed. A set-aside original is never deleted.
  for (int pass = 1; pass <= 2; ++pass) {
    for (uint32_t i = created_.count(); i-- > 0;) {
      const wchar_t* path = created_.at(i);
      const DWORD attributes = GetFileAttributesW(path);
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (pass == 2 && RemoveDirectoryW(path)) report(sink, L"removed folder", path);
        continue;
      }
      if (pass != 1) continue;
      wchar_t key[kPathUnits];
      comparable(path, key);
      if (originals_.find(key) != SortedStringList::NotFound) continue;
      deleteLeftFile(path, sink);
    }
  }
  for (uint32_t i = 0; i < keys_.count(); ++i) {
    // Accepted entries begin with "HKLM " or "HKCU ".
    const wchar_t* key = keys_.at(i);
    const wchar_t* subKey = key + 5;
    HKEY root = key[2] == L'L' ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (RegDeleteKeyW(root, subKey) == ERROR_SUCCESS) report(sink, L"removed registry key", key);
  }
  for (uint32_t i = 0; i < temps_.count(); ++i) {
    if (!fileExists(temps_.at(i))) continue;
    deleteTree(temps_.at(i));
    report(sink, L"removed temporary folder", temps_.at(i));
  }
  DeleteFileW(journalPath);
  report(sink, L"removed journal", journalPath);
  // The install folder and the folders made above it or for the product, deepest first
  // (they were made shallowest first), each only when it is empty.
  for (uint32_t i = folders_.count(); i-- > 0;) {
    const wchar_t* folder = folders_.at(i);
    if (realDirectoryExists(folder) && RemoveDirectoryW(folder)) report(sink, L"removed folder", folder);
  }
}

}  // namespace

int rollBackJournal(const wchar_t* installDir, const wchar_t* productGUID, JournalReport* sink) {
  if (installDir == nullptr || productGUID == nullptr || productGUID[0] == L'\0') return kJournalNone;
  wchar_t path[kPathUnits];
  if (!joinPath(path, installDir, kJournalFileName)) return kJournalNone;
  JournalPlan plan(installDir, productGUID);
  {
    // Unmapped again before the rollback deletes the file.
    RecordReader reader(path, kJournalHeader);
    if (!reader.loaded()) return kJournalNone;
    if (!plan.read(reader)) {
      report(sink, L"left alone, the journal of another product", path);
      return kJournalOtherProduct;
    }
  }
  report(sink, L"rolling back the journal", path);
  if (plan.ignored() > 0) report(sink, L"ignored lines that name what the product does not own, in", path);
  plan.rollBack(path, sink);
  return kJournalRolledBack;
}
