#include "record/install_journal.h"

#include <windows.h>
#include <shlobj.h>

#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"
#include "foundation/set_aside.h"
#include "foundation/sorted_string_list.h"
#include "record/install_record.h"
#include "record/record_reader.h"
#include "record/record_tags.h"
#include "record/uninstall_entries.h"

namespace {

constexpr wchar_t kTempWord[] = L"TEMP";
constexpr wchar_t kSetAsideWord[] = L"SA";
constexpr wchar_t kEarlierValueWord[] = L"RV";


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

bool InstallJournal::addEarlierValue(const wchar_t* root, const wchar_t* name, bool present, DWORD type,
                                     const BYTE* data, DWORD size) {
  wchar_t line[kRecordLineUnits];
  boundedCopy(line, kRecordLineUnits, root);
  boundedConcat(line, kRecordLineUnits, L" ");
  boundedConcat(line, kRecordLineUnits, name);
  if (present) {
    wchar_t text[kPathUnits];
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data != nullptr) {
      // The stored units up to the first terminator (the data need not carry one).
      const DWORD units = size / sizeof(wchar_t);
      if (units > kPathUnits) return false;
      const wchar_t* stored = reinterpret_cast<const wchar_t*>(data);
      DWORD length = 0;
      while (length < units && stored[length] != L'\0') {
        if (stored[length] == L'\n' || stored[length] == L'\r') return false;
        ++length;
      }
      if (length >= kPathUnits) return false;
      for (DWORD i = 0; i < length; ++i) text[i] = stored[i];
      text[length] = L'\0';
      boundedConcat(line, kRecordLineUnits, type == REG_SZ ? L" 1 " : L" 2 ");
    } else if (type == REG_DWORD && data != nullptr && size == sizeof(DWORD)) {
      const DWORD number = data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24;
      wchar_t digits[kDecimalUnits];
      boundedCopy(text, kPathUnits, decimalText(number, digits));
      boundedConcat(line, kRecordLineUnits, L" 4 ");
    } else {
      return false;  // a form the registration never writes: the rollback leaves it
    }
    if (boundedConcat(line, kRecordLineUnits, text) != kBoundedOk) return false;
  }
  add(kEarlierValueWord, line);
  return true;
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

// Whether the count units at digits are hex digits: lower case, upper case too when upperToo.
bool isHexDigits(const wchar_t* digits, size_t count, bool upperToo) {
  for (size_t i = 0; i < count; ++i) {
    const wchar_t unit = digits[i];
    if ((unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f')) continue;
    if (upperToo && unit >= L'A' && unit <= L'F') continue;
    return false;
  }
  return true;
}

// Whether name is one the installer or setup.exe gives its own temporary folder: the
// product's name (from the trusted side), 16 hex digits (a private folder), "setup-" and 16
// hex digits (setup.exe's clean room), or "ins", one to four hex digits, ".tmp"
// (GetTempFileNameW's).
bool isRunFolderName(const wchar_t* name, const wchar_t* productName) {
  const size_t length = stringLength(name);
  if (productName != nullptr && productName[0] != L'\0' && lstrcmpiW(name, productName) == 0) return true;
  if (length >= 8 && length <= 11 && CompareStringOrdinal(name, 3, L"ins", 3, TRUE) == CSTR_EQUAL &&
      CompareStringOrdinal(name + length - 4, 4, L".tmp", 4, TRUE) == CSTR_EQUAL) {
    return isHexDigits(name + 3, length - 7, true);
  }
  if (length == 22 && CompareStringOrdinal(name, 6, L"setup-", 6, FALSE) == CSTR_EQUAL)
    return isHexDigits(name + 6, 16, false);
  return length == 16 && isHexDigits(name, 16, false);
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

bool isLink(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether path, below root (or root itself), has a link or junction on its way: path
// itself or any folder between root (excluded) and it that exists and is a reparse point.
// A path that does not lie below root counts as linked.
bool passesThroughLink(const wchar_t* root, const wchar_t* path) {
  wchar_t walk[kPathUnits];
  boundedCopy(walk, kPathUnits, path);
  toForwardSlashes(walk);
  size_t length = stringLength(walk);
  while (length > 0 && walk[length - 1] == L'/') walk[--length] = L'\0';
  wchar_t top[kPathUnits];
  boundedCopy(top, kPathUnits, root);
  toForwardSlashes(top);
  size_t topLength = stringLength(top);
  while (topLength > 0 && top[topLength - 1] == L'/') top[--topLength] = L'\0';
  if (!sameFolder(walk, top) && !liesBelow(walk, top)) return true;
  // From the full path up to the first component below root, each as its own prefix.
  while (length > topLength) {
    if (isLink(walk)) return true;
    while (length > topLength && walk[length - 1] != L'/') --length;
    if (length > topLength) walk[--length] = L'\0';
  }
  return false;
}

// Deletes folder's content and then folder, to at most 16 levels, never following a link:
// a link or junction inside it is removed as itself (DeleteFileW, RemoveDirectoryW), the
// folder it leads to is not entered.
void deleteTreeWithoutLinks(const wchar_t* folder, int depth) {
  wchar_t pattern[kPathUnits];
  if (depth > 16 || !joinPath(pattern, folder, L"*")) return;
  {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(pattern, &found));
    if (find.valid()) {
      do {
        const wchar_t* name = found.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        wchar_t path[kPathUnits];
        if (!joinPath(path, folder, name)) continue;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          if (!DeleteFileW(path)) {
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path);
          }
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          RemoveDirectoryW(path);
        } else {
          deleteTreeWithoutLinks(path, depth + 1);
        }
      } while (FindNextFileW(find.get(), &found));
    }
  }
  RemoveDirectoryW(folder);
}

// An RV line's parts: "HKLM|HKCU name [type data]". False when it is not of that form or
// names a value outside names.
struct EarlierValue {
  HKEY hive;
  uint32_t index;  // into the owner's value names
  bool present;
  DWORD type;
  DWORD number;
  const wchar_t* text;  // points into the line
};

bool parseEarlierValue(const wchar_t* line, const JournalOwner& owner, EarlierValue& value) {
  if (owner.valueNames == nullptr) return false;
  if (CompareStringOrdinal(line, 5, L"HKLM ", 5, FALSE) == CSTR_EQUAL) {
    value.hive = HKEY_LOCAL_MACHINE;
  } else if (CompareStringOrdinal(line, 5, L"HKCU ", 5, FALSE) == CSTR_EQUAL) {
    value.hive = HKEY_CURRENT_USER;
  } else {
    return false;
  }
  const wchar_t* name = line + 5;
  size_t nameLength = 0;
  while (name[nameLength] != L'\0' && name[nameLength] != L' ') ++nameLength;
  value.index = owner.valueCount;
  for (uint32_t i = 0; i < owner.valueCount; ++i) {
    const wchar_t* known = owner.valueNames[i];
    if (stringLength(known) == nameLength &&
        CompareStringOrdinal(name, static_cast<int>(nameLength), known, static_cast<int>(nameLength), FALSE) ==
            CSTR_EQUAL) {
      value.index = i;
    }
  }
  if (value.index == owner.valueCount) return false;
  const wchar_t* rest = name + nameLength;
  value.present = *rest == L' ';
  value.type = REG_NONE;
  value.number = 0;
  value.text = L"";
  if (!value.present) return true;
  ++rest;
  if ((rest[0] != L'1' && rest[0] != L'2' && rest[0] != L'4') || rest[1] != L' ') return false;
  value.type = rest[0] == L'1' ? REG_SZ : rest[0] == L'2' ? REG_EXPAND_SZ : REG_DWORD;
  value.text = rest + 2;
  if (stringLength(value.text) >= kPathUnits) return false;
  if (value.type != REG_DWORD) return true;
  if (value.text[0] == L'\0' || stringLength(value.text) > 10) return false;
  uint64_t number = 0;
  for (const wchar_t* digit = value.text; *digit != L'\0'; ++digit) {
    if (*digit < L'0' || *digit > L'9') return false;
    number = number * 10 + static_cast<uint32_t>(*digit - L'0');
  }
  if (number > 0xFFFFFFFFu) return false;
  value.number = static_cast<DWORD>(number);
  return true;
}

// What the journal names, resolved into full paths and checked. Each item of created_ and
// folders_ is a full path; of setAside_ one block: the original, its terminator, the copy.
class JournalPlan {
 public:
  explicit JournalPlan(const JournalOwner& owner)
      : owner_(owner),
        created_(64, true, compareAppend),
        folders_(8, true, compareAppend),
        setAside_(16, true, compareAppend),
        originals_(16, true, compareText),
        keys_(2, true, compareAppend),
        values_(16, true, compareAppend),
        temps_(2, true, compareAppend),
        ignored_(0) {
    productName_[0] = L'\0';
    if (owner.productName != nullptr && isSafeEntryName(owner.productName, true))
      boundedCopy(productName_, kPathUnits, owner.productName);
  }

  // Reads the journal; false when it is not the owner's (its GUID or PRODUCT line).
  bool read(RecordReader& reader);
  // Takes back what was read; answers whether a step could only be scheduled for the
  // next restart.
  bool rollBack(const wchar_t* journalPath, JournalReport* report) const;
  uint32_t ignored() const { return ignored_; }

 private:
  // The full path of a path line (tag and value); false when the line may not be acted on.
  // isShortcut: set for an AP line that names the product's desktop shortcut (any other
  // accepted AP line names a folder of the product).
  bool resolve(RecordTagIndex tag, const wchar_t* value, wchar_t* path, bool& isShortcut) const;
  bool isShortcut(const wchar_t* path) const;
  bool isProductFolderOrAncestor(const wchar_t* folder) const;
  void addSetAside(const wchar_t* pathLine);
  static void keep(SortedStringList& list, const wchar_t* text) { list.add(duplicateString(text)); }
  bool createdKey(HKEY hive) const;
  bool restoreValues(JournalReport* report) const;

  const JournalOwner& owner_;
  wchar_t productName_[kPathUnits];  // the owner's, when it is a safe folder name
  SortedStringList created_;    // files and folders below the roots, and the shortcut
  SortedStringList folders_;    // the install folder, folders above it, product folders
  SortedStringList setAside_;   // original + copy blocks
  SortedStringList originals_;  // the originals, comparable form, for lookup
  SortedStringList keys_;
  SortedStringList values_;     // accepted RV lines, as written
  SortedStringList temps_;
  uint32_t ignored_;
};

bool JournalPlan::isShortcut(const wchar_t* path) const {
  if (!isDesktopLink(path) || isLink(path)) return false;
  for (const wchar_t* shortcut : owner_.shortcuts) {
    if (shortcut != nullptr && shortcut[0] != L'\0' && samePath(path, shortcut)) return true;
  }
  return false;
}

bool JournalPlan::isProductFolderOrAncestor(const wchar_t* folder) const {
  if (productName_[0] == L'\0') return false;
  static const int kKnownFolders[] = {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL};
  for (int known : kKnownFolders) {
    wchar_t root[kPathUnits];
    knownFolderPath(known, root, productName_);
    if (isFolderOrAncestor(folder, root)) return true;
  }
  return false;
}

bool JournalPlan::resolve(RecordTagIndex tag, const wchar_t* value, wchar_t* path, bool& shortcut) const {
  shortcut = false;
  if (stringLength(value) >= kPathUnits) return false;
  int known = 0;
  switch (tag) {
    case kTagPF:
      return isSafeEntryName(value, true) && joinPath(path, owner_.installDir, value) &&
             !passesThroughLink(owner_.installDir, path);
    case kTagPD: known = CSIDL_COMMON_APPDATA; break;
    case kTagUL: known = CSIDL_LOCAL_APPDATA; break;
    case kTagUD: known = CSIDL_PERSONAL; break;
    case kTagAP:
      boundedCopy(path, kPathUnits, value);
      if (isShortcut(value)) {
        shortcut = true;
        return true;
      }
      // A folder: removed only when empty, never a shared one, never through a link.
      return (isFolderOrAncestor(value, owner_.installDir) || isProductFolderOrAncestor(value)) &&
             !isSharedFolder(value) && !isLink(value);
    default:
      return false;
  }
  if (productName_[0] == L'\0' || !isSafeEntryName(value, true)) return false;
  wchar_t knownRoot[kPathUnits];
  knownFolderPath(known, knownRoot, nullptr);
  wchar_t root[kPathUnits];
  knownFolderPath(known, root, productName_);
  // The product's folder may itself be several levels below the known folder.
  return joinPath(path, root, value) && !passesThroughLink(knownRoot, path);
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
  bool shortcut = false;
  bool accepted = isSetAsideName(name) && tilde > 1 && tilde <= kPathUnits;
  if (accepted) {
    boundedCopy(original, tilde, value);  // the units before the "~"
    accepted = resolve(tag, original, originalPath, shortcut);
    if (tag == kTagAP) {
      // Beside the product's desktop shortcut, the only file an AP line may name.
      accepted = accepted && shortcut && joinPath(copyPath, L"", value) && !isLink(copyPath);
    } else {
      accepted = accepted && resolve(tag, value, copyPath, shortcut);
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
  // The writer puts GUID and PRODUCT first: a journal that does not begin with the owner's
  // own is not looked at further. The name is never taken from the journal.
  if (!reader.next(tag, value) || tag != kTagGUID || lstrcmpW(value, owner_.productGUID) != 0) return false;
  if (!reader.next(tag, value) || tag != kTagPRODUCT || lstrcmpW(value, orEmpty(owner_.productName)) != 0)
    return false;
  while (reader.next(tag, value)) {
    wchar_t path[kPathUnits];
    bool shortcut = false;
    switch (tag) {
      case kTagPF:
      case kTagPD:
      case kTagUL:
      case kTagUD:
      case kTagAP:
        if (!resolve(tag, value, path, shortcut)) {
          ++ignored_;
        } else if (tag == kTagAP && !shortcut) {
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
        if (isUninstallKeyEntry(value) && lstrcmpiW(name, owner_.productGUID) == 0) keep(keys_, value);
        else ++ignored_;
        break;
      }
      default: {
        const wchar_t* word = reader.word();
        EarlierValue earlier;
        if (lstrcmpW(word, kTempWord) == 0) {
          if (isTemporaryFolderOfRun(value, productName_) && !isLink(value)) keep(temps_, value);
          else ++ignored_;
        } else if (lstrcmpW(word, kSetAsideWord) == 0) {
          addSetAside(value);
        } else if (lstrcmpW(word, kEarlierValueWord) == 0 && owner_.valueNames != nullptr) {
          if (parseEarlierValue(value, owner_, earlier)) keep(values_, value);
          else ++ignored_;
        } else if (lstrcmpW(word, kEarlierValueWord) != 0) {
          ++ignored_;
        }
        break;
      }
    }
  }
  return true;
}

void report(JournalReport* report, const wchar_t* what, const wchar_t* path) {
  if (report != nullptr) report->rolledBack(what, path);
}

// Deletes a file that a killed run left; one held open goes at the next restart. Answers
// whether it was scheduled.
bool deleteLeftFile(const wchar_t* path, JournalReport* sink) {
  if (DeleteFileW(path)) {
    report(sink, L"removed file", path);
    return false;
  }
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(path)) {
    report(sink, L"removed file", path);
  } else if (fileExists(path) && MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    report(sink, L"in use, removed at the next restart", path);
    return true;
  }
  return false;
}

// Puts the kept copy back over original; an original in use (a running program, a loaded
// library) is renamed aside first and goes at the next restart. Answers whether anything
// was left for the restart.
bool putBack(const wchar_t* original, const wchar_t* copy, JournalReport* sink) {
  if (MoveFileExW(copy, original, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ||
      CopyFileW(copy, original, FALSE)) {
    DeleteFileW(copy);
    report(sink, L"put back", original);
    return false;
  }
  wchar_t aside[kPathUnits];
  if (!renameAside(original, aside)) return false;
  if (!MoveFileExW(copy, original, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    MoveFileExW(aside, original, 0);
    return false;
  }
  report(sink, L"put back", original);
  if (MoveFileExW(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    report(sink, L"in use, removed at the next restart", aside);
  } else {
    report(sink, L"in use, left until the next install", aside);
  }
  return true;
}

bool JournalPlan::createdKey(HKEY hive) const {
  for (uint32_t i = 0; i < keys_.count(); ++i) {
    if ((keys_.at(i)[2] == L'L') == (hive == HKEY_LOCAL_MACHINE)) return true;
  }
  return false;
}

bool JournalPlan::restoreValues(JournalReport* sink) const {
  wchar_t keyPath[kPathUnits];
  if (values_.count() == 0 || boundedCopy(keyPath, kPathUnits, kUninstallParentKey) != kBoundedOk ||
      boundedConcat(keyPath, kPathUnits, L"\\") != kBoundedOk ||
      boundedConcat(keyPath, kPathUnits, owner_.productGUID) != kBoundedOk) {
    return false;
  }
  bool restored = false;
  const HKEY hives[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  for (HKEY hive : hives) {
    // A key the run created has no earlier values; one that is gone is not made again.
    if (createdKey(hive)) continue;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, keyPath, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS || opened == nullptr) continue;
    RegistryKey key(opened);
    bool any = false;
    for (uint32_t i = 0; i < values_.count(); ++i) {
      EarlierValue value;
      if (!parseEarlierValue(values_.at(i), owner_, value) || value.hive != hive) continue;
      const wchar_t* name = owner_.valueNames[value.index];
      if (!value.present) {
        RegDeleteValueW(key.get(), name);
      } else if (value.type == REG_DWORD) {
        RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD));
      } else {
        const DWORD bytes = static_cast<DWORD>((stringLength(value.text) + 1) * sizeof(wchar_t));
        RegSetValueExW(key.get(), name, 0, value.type, reinterpret_cast<const BYTE*>(value.text), bytes);
      }
      any = true;
    }
    if (any) {
      wchar_t entry[kPathUnits];
      boundedCopy(entry, kPathUnits, hive == HKEY_LOCAL_MACHINE ? L"HKLM " : L"HKCU ");
      boundedConcat(entry, kPathUnits, keyPath);
      report(sink, L"put back the earlier values of", entry);
      restored = true;
    }
  }
  return restored;
}

bool JournalPlan::rollBack(const wchar_t* journalPath, JournalReport* sink) const {
  bool scheduled = false;
  // The earlier content first, over whatever the killed run put in its place; a copy that
  // is gone was put back already, or the original was never moved.
  for (uint32_t i = 0; i < setAside_.count(); ++i) {
    const wchar_t* original = setAside_.at(i);
    const wchar_t* copy = original + stringLength(original) + 1;
    if (fileExists(copy) && putBack(original, copy, sink)) scheduled = true;
  }
  // Files newest first, then folders newest first, so that each is empty of what the run
  // put in it by the time it is removed. A set-aside original is never deleted.
  for (int pass = 1; pass <= 2; ++pass) {
    for (uint32_t i = created_.count(); i-- > 0;) {
      const wchar_t* path = created_.at(i);
      const DWORD attributes = GetFileAttributesW(path);
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (pass == 2 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && RemoveDirectoryW(path))
          report(sink, L"removed folder", path);
        continue;
      }
      if (pass != 1) continue;
      wchar_t key[kPathUnits];
      comparable(path, key);
      if (originals_.find(key) != SortedStringList::NotFound) continue;
      if (deleteLeftFile(path, sink)) scheduled = true;
    }
  }
  for (uint32_t i = 0; i < keys_.count(); ++i) {
    // Accepted entries begin with "HKLM " or "HKCU ".
    const wchar_t* key = keys_.at(i);
    const wchar_t* subKey = key + 5;
    HKEY root = key[2] == L'L' ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (RegDeleteKeyW(root, subKey) == ERROR_SUCCESS) report(sink, L"removed registry key", key);
  }
  restoreValues(sink);
  for (uint32_t i = 0; i < temps_.count(); ++i) {
    const wchar_t* temporary = temps_.at(i);
    if (!realDirectoryExists(temporary)) continue;
    deleteTreeWithoutLinks(temporary, 0);
    report(sink, L"removed temporary folder", temporary);
  }
  DeleteFileW(journalPath);
  report(sink, L"removed journal", journalPath);
  // The install folder and the folders made above it or for the product, deepest first
  // (they were made shallowest first), each only when it is empty.
  for (uint32_t i = folders_.count(); i-- > 0;) {
    const wchar_t* folder = folders_.at(i);
    if (realDirectoryExists(folder) && RemoveDirectoryW(folder)) report(sink, L"removed folder", folder);
  }
  return scheduled;
}

}  // namespace

JournalResult rollBackJournal(const JournalOwner& owner, JournalReport* sink, bool* restartNeeded) {
  if (owner.installDir == nullptr || owner.productGUID == nullptr || owner.productGUID[0] == L'\0')
    return kJournalNone;
  wchar_t path[kPathUnits];
  if (!joinPath(path, owner.installDir, kJournalFileName)) return kJournalNone;
  JournalPlan plan(owner);
  {
    // Unmapped again before the rollback deletes the file.
    RecordReader reader(path, kJournalHeader);
    if (!reader.loaded()) return kJournalNone;
    if (!plan.read(reader)) {
      report(sink, L"ignored, the journal of another product", path);
      return kJournalOtherProduct;
    }
  }
  report(sink, L"rolling back the journal", path);
  if (plan.ignored() > 0) report(sink, L"ignored lines that name what the product does not own, in", path);
  if (plan.rollBack(path, sink) && restartNeeded != nullptr) *restartNeeded = true;
  return kJournalRolledBack;
}
