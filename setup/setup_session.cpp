#include "setup/setup_session.h"

#include <windows.h>
#include <shellapi.h>

#include "controller/install_controller.h"
#include "foundation/directory_walker.h"
#include "foundation/entry_name.h"
#include "package/archive_format.h"
#include "foundation/dll_search.h"
#include "foundation/handles.h"
#include "foundation/set_aside.h"
#include "foundation/timeline.h"
#include "foundation/path.h"
#include "foundation/properties_file.h"
#include "setup/clean_room.h"
#include "setup/payload_module.h"
#include "setup/setup_strings.h"
#include "foundation/private_folder.h"
#include "foundation/run_lock.h"
#include "record/install_journal.h"
#include "record/record_owner.h"
#include "record/record_reader.h"
#include "setup/self_copy.h"
#include "setup/shared_folders.h"
#include "record/uninstall_entries.h"
#include "running/product_files.h"
#include "running/running_programs.h"
#include "setup/program_start.h"

namespace {

const wchar_t kPayloadType[] = L"IPRT";
// The payload module's name in the clean room; no bundle file is called so (the bundle's
// files are written first, and the module is created only where no file is).
const wchar_t kPayloadModuleName[] = L"setup-payload.dll";

// The archive identifiers (destination kinds) that decide bits and space (collectArchive).
constexpr WORD kKind32 = 1, kKind64 = 2, kKindAny = 3, kKindTemp = 6, kKindLast = 7;

void copyProperty(const PropertiesFile& properties, const wchar_t* key, const wchar_t* fallbackKey,
                  wchar_t (&out)[kPropertyUnits]) {
  const wchar_t* value = properties.getValue(key, nullptr);
  if ((value == nullptr || value[0] == L'\0') && fallbackKey != nullptr) value = properties.getValue(fallbackKey, nullptr);
  boundedCopy(out, kPropertyUnits, orEmpty(value));
}

struct ArchiveCollector {
  SetupProduct* product;
  bool readable;
};

// EnumResourceNamesW callback: the facts of each "IPRT" archive with an integer identifier.
BOOL CALLBACK collectArchive(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR context) {
  ArchiveCollector& collector = *reinterpret_cast<ArchiveCollector*>(context);
  if (!IS_INTRESOURCE(name)) return TRUE;
  const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  ArchiveView view;
  uint64_t content = 0;
  if (!findResourceArchive(module, kPayloadType, id, view) || archiveContentSize(view, content) != kBundleOk)
    collector.readable = false;
  SetupProduct& product = *collector.product;
  if (id == kKind32 || id == kKindAny) product.has32 = true;
  if (id == kKind64 || id == kKindAny) product.has64 = true;
  // Kind 6 goes to a temporary folder and is deleted after the install.
  if (id == kKindTemp || id > kKindLast) return TRUE;
  if (id != kKind64) product.bytesNeeded[0] += content;
  if (id != kKind32) product.bytesNeeded[1] += content;
  if (id != kKind32 && id != kKind64 && id != kKindAny) return TRUE;
  // The entry table, which the installer joins to the folder name by name.
  uint32_t longest = 0, position = 0;
  if (locateArchiveDirectory(view.data, view.size, position) == kDirectoryFound) {
    DirectoryEntry entry;
    while (position < view.size && readDirectoryEntry(view.data, view.size, position, entry) == kEntryValid) {
      const uint32_t units = static_cast<uint32_t>(stringLength(entry.name));
      if (units > longest) longest = units;
      position += entry.entryLength;
    }
  }
  if (id != kKind64 && longest > product.longestEntry[0]) product.longestEntry[0] = longest;
  if (id != kKind32 && longest > product.longestEntry[1]) product.longestEntry[1] = longest;
  return TRUE;
}

// The first folder of dir's path that is a file (into found), after its drive or share;
// false when none is (the path ends where nothing exists).
bool fileInTheWay(const wchar_t* dir, wchar_t (&found)[kLineUnits]) {
  wchar_t prefix[kPathUnits];
  boundedCopy(prefix, kPathUnits, dir);
  const size_t length = stringLength(prefix);
  size_t at = 3;
  if (isPathSeparator(prefix[0]) && isPathSeparator(prefix[1])) {
    // \\server\share\: the first name after the share.
    uint32_t separators = 0;
    for (at = 2; at < length && separators < 2; ++at) {
      if (isPathSeparator(prefix[at])) ++separators;
    }
  }
  for (; at <= length; ++at) {
    if (at < length && !isPathSeparator(prefix[at])) continue;
    const wchar_t unit = prefix[at];
    prefix[at] = L'\0';
    const DWORD attributes = GetFileAttributesW(prefix);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      boundedCopy(found, kLineUnits, prefix);
      return true;
    }
    prefix[at] = unit;
  }
  return false;
}

// The first name of dir's path that Windows takes as a device (into found).
bool reservedName(const wchar_t* dir, wchar_t (&found)[kLineUnits]) {
  const size_t length = stringLength(dir);
  for (size_t start = 0; start < length;) {
    size_t end = start;
    while (end < length && !isPathSeparator(dir[end])) ++end;
    if (end > start && isDeviceName(dir + start, dir + end)) {
      boundedCopy(found, end - start + 1 < kLineUnits ? end - start + 1 : kLineUnits, dir + start);
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool environmentFolder(const wchar_t* name, wchar_t (&out)[kPathUnits]) {
  const DWORD length = GetEnvironmentVariableW(name, out, kPathUnits);
  if (length == 0 || length >= kPathUnits) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

// Reads a REG_SZ value of key into out (units, always terminated); empty when absent, of
// another type, or longer than out.
void readString(HKEY key, const wchar_t* name, wchar_t* out, DWORD units) {
  out[0] = L'\0';
  DWORD type = 0;
  DWORD bytes = (units - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = L'\0';
    return;
  }
  out[bytes / sizeof(wchar_t) < units ? bytes / sizeof(wchar_t) : units - 1] = L'\0';
}

// A REG_DWORD value of key; 0 when absent or of another type.
uint32_t readNumber(HKEY key, const wchar_t* name) {
  DWORD type = 0, value = 0, bytes = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof(value))
    return 0;
  return value;
}

// Whether folder's install record, of the product productGUID, lists a desktop shortcut (an
// AP line of a ".lnk" file).
bool recordListsShortcut(const wchar_t* folder, const wchar_t* productGUID) {
  wchar_t path[kPathUnits];
  if (!joinPath(path, folder, recordTagText(kTagFileName))) return false;
  RecordReader reader(path);
  RecordTagIndex tag;
  wchar_t value[kRecordLineUnits];
  bool ours = false, link = false;
  while (reader.next(tag, value)) {
    if (tag == kTagGUID) ours = lstrcmpW(value, productGUID) == 0;
    const size_t length = stringLength(value);
    if (tag == kTagAP && length > 4 && lstrcmpiW(value + length - 4, L".lnk") == 0) link = true;
  }
  return ours && link;
}

// A run of this product killed in folder left its journal: the registration found may be that
// run's, which the next install takes back first, putting back the earlier values its RV
// lines hold. Those of hive ("HKLM" or "HKCU") replace the version found; answers whether the
// journal held any.
bool journalEarlierVersion(const wchar_t* folder, const wchar_t* productGUID, const wchar_t* hive, SetupProduct& product) {
  wchar_t path[kPathUnits];
  if (!joinPath(path, folder, kJournalFileName) || !fileExists(path)) return false;
  RecordReader reader(path, kJournalHeader);
  RecordTagIndex tag;
  wchar_t value[kRecordLineUnits];
  bool ours = false, found = false;
  while (reader.next(tag, value)) {
    if (tag == kTagGUID) ours = lstrcmpW(value, productGUID) == 0;
    // "RV <hive> <name> <type> <data>"
    const size_t hiveLength = stringLength(hive);
    if (!ours || tag != kTagRV || CompareStringOrdinal(value, static_cast<int>(hiveLength), hive, -1, FALSE) != CSTR_EQUAL ||
        value[hiveLength] != L' ')
      continue;
    const wchar_t* name = value + hiveLength + 1;
    const wchar_t* type = name;
    while (*type != L'\0' && *type != L' ') ++type;
    if (type[0] != L' ' || type[1] == L'\0' || type[2] != L' ') continue;
    const size_t nameLength = static_cast<size_t>(type - name);
    const wchar_t* data = type + 3;
    const auto named = [&](const wchar_t* word) {
      return stringLength(word) == nameLength && CompareStringOrdinal(name, static_cast<int>(nameLength), word, -1, FALSE) == CSTR_EQUAL;
    };
    if (named(L"DisplayVersion") && type[1] == L'1') boundedCopy(product.installedVersion, kPropertyUnits, data);
    else if (named(L"VersionMajor") && type[1] == L'4') product.installedMajor = static_cast<uint32_t>(parseInteger(data));
    else if (named(L"VersionMinor") && type[1] == L'4') product.installedMinor = static_cast<uint32_t>(parseInteger(data));
    else continue;
    found = true;
  }
  return found;
}

// Tells the log and the caller's progress about the run, and the percentage only when it
// changes (the installer repeats values).
class RunListener : public ControllerListener {
 public:
  RunListener(SetupLog& log, SetupProgress& progress, SetupOutputRelay& relay)
      : log_(log), progress_(progress), relay_(relay) {}
  void onStarted(HANDLE process) override { log_.format(L"installer started (process %lu)", GetProcessId(process)); }
  void onConnected() override { log_.line(L"installer connected to the pipe; handshake sent"); }
  void onValue(int32_t value) override {
    if (value == last_) return;
    last_ = value;
    log_.format(L"progress %d%%", value);
    if (value >= 0 && value <= 100) progress_.onPercent(static_cast<uint32_t>(value));
  }
  void onExited(HANDLE process) override {
    // The installer's last lines come before the line that says it ended.
    relay_.finish();
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    if (last_ == 100) {
      log_.format(L"installer ended with exit code %lu", code);
    } else {
      // Its exit code alone does not tell: the installer reports success only by its final 100.
      log_.format(L"installer ended with exit code %lu without reporting completion (no final 100): the install failed",
                  code);
    }
  }

 private:
  SetupLog& log_;
  SetupProgress& progress_;
  SetupOutputRelay& relay_;
  int32_t last_ = -1;
};

// Logs each file of the bundle as it lands in the clean room.
class BundleLog : public BundleFileListener {
 public:
  explicit BundleLog(SetupLog& log) : log_(log) {}
  void onBundleFile(const wchar_t* name, uint32_t size) override { log_.format(L"unpacked %s (%u bytes)", name, size); }

 private:
  SetupLog& log_;
};

// What the Restart Manager says a program is, for the log; empty for a program.
const wchar_t* kindText(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::Service: return L"a service";
    case ProgramKind::Explorer: return L"Explorer";
    case ProgramKind::Critical: return L"a critical system process";
    default: return L"";
  }
}

// Log lines of the programs in use.
class ProgramsLog : public RunningProgramsReport {
 public:
  explicit ProgramsLog(SetupLog& log) : log_(log) {}
  void programFound(const RunningProgram& program) override {
    if (program.kind != ProgramKind::Program) {
      log_.format(L"program in use: %s (process %lu, %s) [Restart Manager: %s]", program.name, program.processId,
                  program.image, kindText(program.kind));
      return;
    }
    log_.format(L"program in use: %s (process %lu, %s)%s", program.name, program.processId, program.image,
                program.byRestartManager ? L" [Restart Manager]" : L"");
  }
  void closeAsked(const RunningProgram& program, uint32_t windows) override {
    if (program.kind != ProgramKind::Program) {
      log_.format(L"not closing %s (process %lu), %s: its files are replaced at the restart", program.name,
                  program.processId, kindText(program.kind));
      return;
    }
    log_.format(L"closing %s (process %lu): WM_CLOSE to %u window(s)", program.name, program.processId, windows);
  }
  void closeOutcome(const RunningProgram& program, bool closed) override {
    if (program.kind != ProgramKind::Program) return;
    log_.format(closed ? L"closed %s (process %lu)" : L"%s (process %lu) did not close; it keeps running", program.name,
                program.processId);
  }

 private:
  SetupLog& log_;
};

// Finds the set-aside files of a tree and deletes or logs them.
class SetAsideFiles : public DirectoryVisitor {
 public:
  SetAsideFiles(SetupLog& log, bool remove) : log_(log), remove_(remove) {}
  void fileFound(const wchar_t* path, const WIN32_FIND_DATAW& found) override {
    ++files_;
    if (!isSetAsideName(found.cFileName)) return;
    wchar_t shown[kPathUnits];
    boundedCopy(shown, kPathUnits, path);
    toBackslashes(shown);
    if (remove_) {
      SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileW(path)) {
        log_.format(L"removed %s, set aside by an earlier run", shown);
        return;
      }
      log_.format(L"%s, set aside by an earlier run, is still in use", shown);
    } else {
      log_.format(L"in use, left for the restart: %s", shown);
    }
    ++count_;
  }
  void directoryEntered(const wchar_t*) override {}
  uint32_t count() const { return count_; }
  uint32_t files() const { return files_; }

 private:
  SetupLog& log_;
  bool remove_;
  uint32_t count_ = 0;
  uint32_t files_ = 0;
};

// Logs every value of key: a string as it is, a number in decimal, anything else by its type.
void logValues(SetupLog& log, HKEY key) {
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameUnits = 256, type = 0;
    BYTE data[1040];
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    const LONG read = RegEnumValueW(key, index, name, &nameUnits, nullptr, &type, data, &bytes);
    if (read == ERROR_NO_MORE_ITEMS) break;
    if (read != ERROR_SUCCESS) {
      log.format(L"registry value %u could not be read (error %d)", index, read);
      continue;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      data[bytes] = 0;
      data[bytes + 1] = 0;
      log.format(L"registry value %s = %s", name, reinterpret_cast<const wchar_t*>(data));
    } else if (type == REG_DWORD && bytes == 4) {
      DWORD number = 0;
      CopyMemory(&number, data, 4);
      log.format(L"registry value %s = %lu (REG_DWORD)", name, number);
    } else {
      log.format(L"registry value %s: type %lu, %lu bytes", name, type, bytes);
    }
  }
}

UINT controllerFailure(uint32_t result) {
  switch (result) {
    case kControllerStartFailed: return IDS_FAIL_START;
    case kControllerNotConnected: return IDS_FAIL_NOT_CONNECTED;
    default: return IDS_FAIL_INCOMPLETE;
  }
}

}  // namespace

int compareVersions(uint32_t major, uint32_t minor, const wchar_t* display, uint32_t otherMajor, uint32_t otherMinor,
                    const wchar_t* otherDisplay) {
  if (major != otherMajor) return major < otherMajor ? -1 : 1;
  if (minor != otherMinor) return minor < otherMinor ? -1 : 1;
  const wchar_t* a = orEmpty(display);
  const wchar_t* b = orEmpty(otherDisplay);
  const auto digit = [](wchar_t unit) { return unit >= L'0' && unit <= L'9'; };
  while (*a != L'\0' || *b != L'\0') {
    if (digit(*a) && digit(*b)) {
      // Numbers by their value: leading zeros go, then the longer run is the larger.
      while (*a == L'0' && digit(a[1])) ++a;
      while (*b == L'0' && digit(b[1])) ++b;
      size_t lengthA = 0, lengthB = 0;
      while (digit(a[lengthA])) ++lengthA;
      while (digit(b[lengthB])) ++lengthB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      for (size_t i = 0; i < lengthA; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      a += lengthA;
      b += lengthB;
      continue;
    }
    if (*a != *b) return *a < *b ? -1 : 1;
    ++a;
    ++b;
  }
  return 0;
}

SetupSession::SetupSession(const SetupOptions& options, SetupLog& log, const SetupTexts& texts, const SelfCopy& self)
    : options_(options), log_(log), texts_(texts), self_(self) {
  product_ = SetupProduct();
  bundle_.data = nullptr;
  bundle_.size = 0;
  selfPath_[0] = L'\0';
  failure_[0] = L'\0';
}

SetupSession::~SetupSession() = default;

ProductFiles* SetupSession::newProductFiles(const wchar_t* installDir) const {
  HeapObject<ProductFiles> files(new ProductFiles(installDir, product_.productName));
  if (files.get() == nullptr) return nullptr;
  // What this payload puts in place: the install folder's archives of either bitness (an
  // earlier install may have the other one), and the known folders' archives.
  static constexpr uint32_t roots[kKindLast + 1] = {kRootCount,         kRootInstall,      kRootInstall, kRootInstall,
                                                    kRootCommonAppData, kRootLocalAppData, kRootCount,   kRootDocuments};
  for (WORD id = 1; id <= kKindLast && module_ != nullptr; ++id) {
    ArchiveView view;
    if (roots[id] != kRootCount && findResourceArchive(module_, kPayloadType, id, view))
      files.get()->addArchive(view.data, view.size, roots[id]);
  }
  // What the earlier install of this product in that folder lists (checked by its GUID).
  files.get()->addRecord(product_.productGUID);
  return files.release();
}

uint32_t SetupSession::findPrograms(const wchar_t* installDir) {
  if (programs_.get() == nullptr) programs_.reset(new RunningPrograms());
  files_.reset(newProductFiles(installDir));
  if (programs_.get() == nullptr || files_.get() == nullptr) return 0;
  ProgramsLog report(log_);
  // Where none of the product's folders is there (a first install), no program can run from
  // its files, nor hold one: the look through every process and the Restart Manager is spared.
  bool anyFolder = false;
  for (uint32_t root = 0; root < kRootCount && !anyFolder; ++root) {
    anyFolder = files_.get()->root(root)[0] != L'\0' && directoryExists(files_.get()->root(root));
  }
  const uint32_t found = anyFolder ? programs_.get()->find(*files_.get(), &report) : 0;
  log_.format(L"programs in use in \"%s\": %u (of %u product files)", installDir, found, files_.get()->count());
  return found;
}

uint32_t SetupSession::closePrograms() {
  if (programs_.get() == nullptr || programs_.get()->count() == 0) return 0;
  ProgramsLog report(log_);
  const uint32_t left = programs_.get()->close(RunningPrograms::kCloseWaitMilliseconds, &report);
  log_.format(L"programs in use after closing: %u", left);
  return left;
}

bool SetupSession::canStartPrograms() const { return canStartWithOwnRights(); }

void SetupSession::startProgramsAgain() {
  if (programs_.get() == nullptr || files_.get() == nullptr || options_.elevatedRelaunch ||
      programs_.get()->closedCount() == 0) {
    return;
  }
  if (!canStartWithOwnRights()) {
    log_.line(L"programs are not started again: this process is elevated and no unelevated shell is there to start "
              L"them with the person's own rights");
    programs_.get()->forgetClosed();
    return;
  }
  // The product's files as they are now: the payload and the record this install wrote.
  HeapObject<ProductFiles> files(newProductFiles(files_.get()->root(kRootInstall)));
  for (uint32_t i = 0; i < programs_.get()->closedCount(); ++i) {
    const RunningProgram& program = programs_.get()->closedAt(i);
    if (!fileExists(program.image)) {
      log_.format(L"not started again: %s (no longer there)", program.image);
      continue;
    }
    if (files.get() == nullptr || !files.get()->contains(program.image)) {
      log_.format(L"not started again: %s (no longer a file of the product)", program.image);
      continue;
    }
    wchar_t folder[kPathUnits];
    boundedCopy(folder, kPathUnits, program.image);
    size_t length = stringLength(folder);
    while (length > 0 && !isPathSeparator(folder[length - 1])) --length;
    if (length > 0) folder[length - 1] = L'\0';
    const uint32_t started = startWithOwnRights(program.image, folder);
    log_.format(started == kStartOk ? L"started again: %s" : L"could not start again: %s", program.image);
  }
  programs_.get()->forgetClosed();
}

uint32_t SetupSession::setAsideFiles(const wchar_t* installDir, bool remove, uint32_t* files) {
  if (files != nullptr) *files = 0;
  // The installer sets files aside in every folder of the product, not only the install folder.
  ProductFiles folders(installDir, product_.productName);
  SetAsideFiles visitor(log_, remove);
  for (uint32_t i = 0; i < kRootCount; ++i) {
    if (folders.root(i)[0] == L'\0' || !directoryExists(folders.root(i))) continue;
    DirectoryWalker walker(&visitor);
    walker.walk(folders.root(i));
  }
  if (files != nullptr) *files = visitor.files();
  return visitor.count();
}

int SetupSession::fail(int code, UINT reason) {
  // The reason is shown to the person (the wizard's failure page) in their language; the log
  // is the same in every language.
  wchar_t english[kLineUnits];
  texts_.english(reason, english, kLineUnits);
  log_.format(L"failed: %s", english);
  texts_.load(reason, failure_, kLineUnits);
  return code;
}

int SetupSession::failText(int code, const wchar_t* english, const wchar_t* shown) {
  log_.format(L"failed: %s", english);
  boundedCopy(failure_, kLineUnits, shown);
  // failureDetails puts its own full stop after the reason.
  size_t length = stringLength(failure_);
  while (length > 0 && (failure_[length - 1] == L'.' || failure_[length - 1] == 0x3002)) failure_[--length] = L'\0';
  return code;
}

bool SetupSession::removeEarlierInstall(const wchar_t* installDir) {
  const wchar_t* earlier = product_.installedLocation;
  if (!product_.installed || earlier[0] == L'\0' || samePath(earlier, installDir)) return true;
  log_.format(L"earlier install: version %s in %s; it is removed before the install into %s", product_.installedVersion,
              earlier, installDir);
  wchar_t record[kPathUnits];
  if (!joinPath(record, earlier, recordTagText(kTagFileName)) || !fileExists(record)) {
    // Nothing of it is left to remove but its key, which this install's registration replaces.
    log_.format(L"earlier install: %s holds no install record; only its registration is left", earlier);
    return true;
  }
  const wchar_t* uninstaller = product_.installedUninstaller;
  wchar_t reason[kLineUnits], shown[kLineUnits];
  if (!uninstallerIsProducts()) {
    log_.format(L"earlier install: no uninstaller of this product in %s (registered: \"%s\")", earlier, uninstaller);
  } else {
    wchar_t command[300];
    boundedCopy(command, 300, L"\"");
    boundedConcat(command, 300, uninstaller);
    boundedConcat(command, 300, L"\" /S");
    // A per-user install's folder and key are the person's to write: its uninstaller runs
    // with the person's own rights, never with this process's elevated ones.
    const bool ownRights = product_.installedPerUser;
    log_.format(L"earlier install: running %s", command);
    KernelHandle process;
    // kStartNoShell: started below, as this process's child.
    uint32_t start = ownRights ? startWithOwnRightsAndWait(uninstaller, L"/S", process) : kStartNoShell;
    if (ownRights && start == kStartOk) log_.line(L"earlier install: a per-user install; its uninstaller runs with the person's own rights");
    if (ownRights && start == kStartNoShell) {
      // No unelevated shell on this desktop (a deployment tool's session): nobody else's
      // rights to start it with.
      log_.line(L"earlier install: a per-user install, but no unelevated shell; its uninstaller runs with this process's rights");
    }
    if (start == kStartNoShell) {
      STARTUPINFOW startup = {};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION created = {};
      start = CreateProcessW(uninstaller, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created)
                  ? kStartOk
                  : kStartFailed;
      if (start == kStartOk) {
        CloseHandle(created.hThread);
        process.reset(created.hProcess);
      }
    }
    if (start == kStartOk) {
      WaitForSingleObject(process.get(), INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process.get(), &code);
      log_.format(L"earlier install: its uninstaller ended with exit code %lu", code);
    } else {
      log_.format(L"earlier install: its uninstaller could not be started (error %lu)", GetLastError());
    }
    wchar_t keyPath[kPathUnits];
    boundedCopy(keyPath, kPathUnits, kUninstallParentKey);
    boundedConcat(keyPath, kPathUnits, L"\\");
    boundedConcat(keyPath, kPathUnits, product_.productGUID);
    RegistryKey key;
    const bool keyLeft = RegOpenKeyExW(product_.installedPerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, keyPath, 0,
                                       KEY_QUERY_VALUE, key.out()) == ERROR_SUCCESS;
    if (!keyLeft && !fileExists(record)) {
      log_.format(L"earlier install: removed from %s", earlier);
      product_.installed = false;
      return true;
    }
    log_.format(L"earlier install: still there after its uninstall (%s%s)", keyLeft ? L"its key" : L"",
                fileExists(record) ? (keyLeft ? L", its record" : L"its record") : L"");
  }
  refusalText(IDS_FAIL_EARLIER_STAYS, earlier, nullptr, true, reason);
  refusalText(IDS_FAIL_EARLIER_STAYS, earlier, nullptr, false, shown);
  return failText(kSetupFailed, reason, shown) == kSetupInstalled;
}

bool SetupSession::uninstallerIsProducts() const {
  // Its uninstaller, beside a record of this product: what the product made, and nothing
  // that another product or a stray entry names.
  const wchar_t* earlier = product_.installedLocation;
  const wchar_t* uninstaller = product_.installedUninstaller;
  const size_t folderLength = stringLength(earlier);
  bool direct = earlier[0] != L'\0' && liesBelow(uninstaller, earlier);
  for (size_t i = folderLength + 1; direct && uninstaller[i] != L'\0'; ++i) direct = !isPathSeparator(uninstaller[i]);
  wchar_t holder[kLineUnits], record[kPathUnits];
  return direct && fileExists(uninstaller) && joinPath(record, earlier, recordTagText(kTagFileName)) &&
         fileExists(record) && !folderHoldsOtherProduct(earlier, product_.productGUID, holder);
}

bool SetupSession::startUninstaller() {
  if (!product_.installed || !uninstallerIsProducts()) {
    log_.format(L"remove: no uninstaller of this product in %s (registered: \"%s\")", product_.installedLocation,
                product_.installedUninstaller);
    return false;
  }
  log_.format(L"remove: starting %s", product_.installedUninstaller);
  // With the person's own rights where there is a shell to start it from: the uninstaller
  // asks for elevation itself when it needs it.
  KernelHandle process;
  const uint32_t started = startWithOwnRightsAndWait(product_.installedUninstaller, L"", process);
  if (started == kStartOk) return true;
  if (started != kStartNoShell) {
    log_.format(L"remove: the uninstaller could not be started (error %lu)", GetLastError());
    return false;
  }
  wchar_t command[300];
  boundedCopy(command, 300, L"\"");
  boundedConcat(command, 300, product_.installedUninstaller);
  boundedConcat(command, 300, L"\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(product_.installedUninstaller, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &created)) {
    log_.format(L"remove: the uninstaller could not be started (error %lu)", GetLastError());
    return false;
  }
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return true;
}

int SetupSession::versionRelation() const {
  if (!product_.installed) return 1;
  return compareVersions(product_.versionMajor, product_.versionMinor, product_.version, product_.installedMajor,
                         product_.installedMinor, product_.installedVersion);
}

bool SetupSession::canRepair() const {
  return product_.installed && versionRelation() == 0 && installDirShape(product_.installedLocation) == DirRefusal::kNone;
}

void SetupSession::repairChoices(SetupChoices& choices) const {
  boundedCopy(choices.installDir, kPathUnits, product_.installedLocation);
  choices.allUsers = options_.scope == SetupScope::Default ? !product_.installedPerUser : options_.scope == SetupScope::AllUsers;
  choices.bits = options_.bits != 0 ? options_.bits : product_.installedBits != 0 ? product_.installedBits : defaultBits();
  choices.shortcut = options_.shortcut == SetupShortcut::Default ? product_.installedShortcut
                                                                 : options_.shortcut == SetupShortcut::Yes;
  choices.repair = true;
}

bool SetupSession::open() {
  wchar_t path[261];
  const DWORD length = GetModuleFileNameW(nullptr, path, 261);
  if (length == 0 || length >= 261) path[0] = L'\0';
  return openModule(GetModuleHandleW(nullptr), path);
}

bool SetupSession::openModule(HMODULE self, const wchar_t* modulePath) {
  product_ = SetupProduct();
  // The installer takes the module path into 260 units; a longer one would name no file.
  if (modulePath == nullptr || modulePath[0] == L'\0' || stringLength(modulePath) >= kPathUnits) {
    selfPath_[0] = L'\0';
    fail(kSetupFailed, IDS_FAIL_SELF_PATH);
    return false;
  }
  boundedCopy(selfPath_, kPathUnits, modulePath);
  module_ = self;
  log_.format(L"setup module %s", selfPath_);
  const uint32_t opened = openPackedArchive(self, kSetupBundleId, bundleImage_, bundle_);
  if (opened == kBundleAbsent) {
    fail(kSetupFailed, IDS_FAIL_NO_BUNDLE);
    return false;
  }
  HeapBlock<uint8_t> text;
  uint32_t size = 0;
  if (opened != kBundleOk || readArchiveFile(bundle_, SETUP_BUNDLE_PROPERTIES, text, size) != kBundleOk || size == 0) {
    fail(kSetupFailed, IDS_FAIL_NO_PROPERTIES);
    return false;
  }
  PropertiesFile properties;
  properties.parse(text.get(), size);
  copyProperty(properties, L"productName", nullptr, product_.productName);
  copyProperty(properties, L"productDisplayName", L"productName", product_.displayName);
  copyProperty(properties, L"displayVersion", nullptr, product_.version);
  copyProperty(properties, L"companyDisplayName", L"companyName", product_.publisher);
  copyProperty(properties, L"productGUID", nullptr, product_.productGUID);
  copyProperty(properties, L"mainExe", nullptr, product_.mainExe);
  copyProperty(properties, L"supportURL", nullptr, product_.supportURL);
  product_.versionMajor = static_cast<uint32_t>(parseInteger(properties.getValue(L"versionMajor", nullptr)));
  product_.versionMinor = static_cast<uint32_t>(parseInteger(properties.getValue(L"versionMinor", nullptr)));
  const wchar_t* keep = properties.getValue(L"keepForRepair", nullptr);
  product_.keepForRepair = keep == nullptr || lstrcmpiW(keep, L"false") != 0;
  if (product_.productGUID[0] == L'\0' || product_.productName[0] == L'\0') {
    fail(kSetupFailed, IDS_FAIL_PROPERTY_KEYS);
    return false;
  }
  log_.format(L"product %s %s (%s)", product_.displayName, product_.version, product_.productGUID);

  BOOL wow64 = FALSE;
  product_.windows64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  if (!collectArchives(self)) log_.line(L"warning: a payload archive is not readable; the install will fail");
  findInstalled();
  log_.format(L"payload: 32-bit %s, 64-bit %s, Windows %s-bit", product_.has32 ? L"yes" : L"no",
              product_.has64 ? L"yes" : L"no", product_.windows64 ? L"64" : L"32");
  return true;
}

bool SetupSession::readBundleFile(const wchar_t* name, HeapBlock<uint8_t>& content, uint32_t& size) const {
  return bundle_.data != nullptr && readArchiveFile(bundle_, name, content, size) == kBundleOk;
}

bool SetupSession::collectArchives(HMODULE module) {
  ArchiveCollector collector = {&product_, true};
  EnumResourceNamesW(module, kPayloadType, collectArchive, reinterpret_cast<LONG_PTR>(&collector));
  return collector.readable;
}

void SetupSession::findInstalled() {
  wchar_t keyPath[kPathUnits];
  boundedCopy(keyPath, kPathUnits, kUninstallParentKey);
  boundedConcat(keyPath, kPathUnits, L"\\");
  boundedConcat(keyPath, kPathUnits, product_.productGUID);
  // No view flag: the installer, a 32-bit process too, writes the key in this same view.
  const HKEY hives[2] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  for (HKEY hive : hives) {
    RegistryKey key;
    if (RegOpenKeyExW(hive, keyPath, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) continue;
    product_.installed = true;
    product_.installedPerUser = hive == HKEY_CURRENT_USER;
    readString(key.get(), L"DisplayVersion", product_.installedVersion, kPropertyUnits);
    readString(key.get(), L"InstallLocation", product_.installedLocation, kPathUnits);
    // Registered as typed by earlier versions ("C:/x", "C:\x\"): one form to compare.
    normalizeInstallDir(product_.installedLocation);
    // The uninstaller's program: the quoted path the installer registers (or an unquoted one).
    wchar_t command[kPathUnits];
    readString(key.get(), L"UninstallString", command, kPathUnits);
    const wchar_t* begin = command;
    size_t length = stringLength(command);
    if (command[0] == L'"') {
      ++begin;
      length = 0;
      while (begin[length] != L'\0' && begin[length] != L'"') ++length;
    }
    boundedCopy(product_.installedUninstaller, length + 1 < kPathUnits ? length + 1 : kPathUnits, begin);
    product_.installedMajor = readNumber(key.get(), L"VersionMajor");
    product_.installedMinor = readNumber(key.get(), L"VersionMinor");
    // The kept setup's command names the bits the product was installed with.
    readString(key.get(), L"ModifyPath", command, kPathUnits);
    const size_t commandLength = stringLength(command);
    if (commandLength > 4 && command[commandLength - 4] == L' ' && command[commandLength - 3] == L'/')
      product_.installedBits = command[commandLength - 2] == L'6' ? 64 : command[commandLength - 2] == L'3' ? 32 : 0;
    product_.installedShortcut = recordListsShortcut(product_.installedLocation, product_.productGUID);
    if (journalEarlierVersion(product_.installedLocation, product_.productGUID, product_.installedPerUser ? L"HKCU" : L"HKLM",
                              product_))
      log_.format(L"a killed run's journal in %s: its registration is taken back to version %s first",
                  product_.installedLocation, product_.installedVersion);
    log_.format(L"installed already: version %s (%u.%u) in %s%s", product_.installedVersion, product_.installedMajor,
                product_.installedMinor, product_.installedLocation,
                product_.installedShortcut ? L", with a desktop shortcut" : L"");
    return;
  }
}

uint32_t SetupSession::defaultBits() const {
  if (!product_.windows64 || !product_.has64) return 32;
  // An earlier install in the 32-bit program folder is the 32-bit program: it stays so.
  if (product_.installed && product_.has32) {
    wchar_t folder32[kPathUnits], folder64[kPathUnits];
    defaultInstallDir(true, 32, folder32);
    defaultInstallDir(true, 64, folder64);
    if (!samePath(folder32, folder64) && samePath(product_.installedLocation, folder32)) return 32;
  }
  return 64;
}

void SetupSession::proposedInstallDir(bool allUsers, uint32_t bits, bool askedExplicitly,
                                      wchar_t (&out)[kPathUnits]) const {
  defaultInstallDir(allUsers, bits, out);
  const wchar_t* earlier = product_.installedLocation;
  // An earlier install in a folder no install may use any more (a shared root) moves to the
  // default folder, its own uninstaller removing it there.
  const bool usable = product_.installed && installDirShape(earlier) == DirRefusal::kNone &&
                      sharedFolderReason(earlier) == DirRefusal::kNone;
  if (!usable || !askedExplicitly) {
    if (usable) boundedCopy(out, kPathUnits, earlier);
    return;
  }
  // Asked for a scope or bits: an earlier install in the default folder of other choices
  // moves to the folder of those asked; one in a folder of its own stays there.
  for (uint32_t choice = 0; choice < 4; ++choice) {
    wchar_t other[kPathUnits];
    defaultInstallDir(choice < 2, choice % 2 == 0 ? 32 : 64, other);
    if (samePath(earlier, other)) return;
  }
  boundedCopy(out, kPathUnits, earlier);
}

void SetupSession::defaultInstallDir(bool allUsers, uint32_t bits, wchar_t (&out)[kPathUnits]) const {
  wchar_t root[kPathUnits];
  if (allUsers) {
    // A 32-bit process sees the 32-bit folder as ProgramFiles; the native one is ProgramW6432.
    if (bits != 64 || !environmentFolder(L"ProgramW6432", root)) {
      if (!environmentFolder(L"ProgramFiles", root)) boundedCopy(root, kPathUnits, L"C:\\Program Files");
    }
  } else {
    if (!environmentFolder(L"LOCALAPPDATA", root)) root[0] = L'\0';
    boundedConcat(root, kPathUnits, L"\\Programs");
  }
  // A name that does not fit leaves no default: the parent folder itself is no install folder.
  joinPath(out, root, product_.productName);
}

uint64_t SetupSession::freeBytes(const wchar_t* dir) const {
  wchar_t existing[kPathUnits];
  boundedCopy(existing, kPathUnits, dir);
  // The nearest existing folder: strip the last component until one exists (a file in the
  // way has no free space of its own).
  size_t length = stringLength(existing);
  const auto isFolder = [](const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  while (length > 0 && !isFolder(existing)) {
    while (length > 0 && !isPathSeparator(existing[length - 1])) --length;
    while (length > 0 && isPathSeparator(existing[length - 1])) --length;
    existing[length] = L'\0';
    // "C:" alone is the drive's current directory; its root is what is meant.
    if (length == 2 && existing[1] == L':') boundedConcat(existing, kPathUnits, L"\\");
  }
  ULARGE_INTEGER available = {};
  if (length == 0 || !GetDiskFreeSpaceExW(existing, &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

uint32_t SetupSession::longestInstallDir(uint32_t bits) const {
  uint32_t longest = product_.longestEntry[bits == 64 ? 1 : 0];
  // The run's own files in the folder: the record and the journal.
  const uint32_t own = static_cast<uint32_t>(stringLength(kJournalFileName));
  if (own > longest) longest = own;
  // A full path holds at most 259 units: the folder, a separator, the entry's name.
  return longest + 1 < kPathUnits - 1 ? kPathUnits - 2 - longest : 0;
}

DirRefusal SetupSession::checkInstallDir(const wchar_t* dir, uint32_t bits, wchar_t (&holder)[kLineUnits]) const {
  holder[0] = L'\0';
  const DirRefusal shape = installDirShape(dir);
  if (shape != DirRefusal::kNone) return shape;
  const DirRefusal shared = sharedFolderReason(dir);
  if (shared != DirRefusal::kNone) return shared;
  // Each checked before anything is written, so that the install never starts into a folder
  // it cannot make or fill.
  if (reservedName(dir, holder)) return DirRefusal::kReservedName;
  const uint32_t longest = longestInstallDir(bits);
  if (stringLength(dir) > longest) {
    wsprintfW(holder, L"%u", longest);
    return DirRefusal::kTooLongFor;
  }
  wchar_t root[kPathUnits];
  const DirRefusal missing = missingRoot(dir, root);
  if (missing != DirRefusal::kNone) {
    boundedCopy(holder, kLineUnits, root);
    return missing;
  }
  if (fileInTheWay(dir, holder)) return DirRefusal::kFileInTheWay;
  holder[0] = L'\0';
  if (folderHoldsOtherProduct(dir, product_.productGUID, holder)) return DirRefusal::kOtherProduct;
  if (freeBytes(dir) < product_.bytesNeeded[bits == 64 ? 1 : 0]) return DirRefusal::kNoSpace;
  return DirRefusal::kNone;
}

DirRefusal SetupSession::missingRoot(const wchar_t* dir, wchar_t (&root)[kPathUnits]) {
  root[0] = L'\0';
  const auto separator = [](wchar_t unit) { return unit == L'\\' || unit == L'/'; };
  size_t length = 0;
  if (dir[0] != L'\0' && dir[1] == L':') {
    length = 2;
  } else if (separator(dir[0]) && separator(dir[1])) {
    // \\server\share: up to the separator after the share's name.
    uint32_t separators = 0;
    for (length = 2; dir[length] != L'\0' && length + 1 < kPathUnits; ++length) {
      if (separator(dir[length]) && ++separators == 2) break;
    }
    if (separators == 0 || length + 1 >= kPathUnits) return DirRefusal::kNone;
  } else {
    return DirRefusal::kNone;
  }
  for (size_t i = 0; i < length; ++i) root[i] = separator(dir[i]) ? L'\\' : dir[i];
  root[length] = L'\0';
  wchar_t probe[262];
  boundedCopy(probe, 262, root);
  boundedConcat(probe, 262, L"\\");
  if (length == 2) return GetDriveTypeW(probe) == DRIVE_NO_ROOT_DIR ? DirRefusal::kNoDrive : DirRefusal::kNone;
  return GetFileAttributesW(probe) == INVALID_FILE_ATTRIBUTES ? DirRefusal::kNoShare : DirRefusal::kNone;
}

void SetupSession::refusalText(UINT reason, const wchar_t* dir, const wchar_t* holder, bool english,
                               wchar_t (&out)[kLineUnits]) const {
  wchar_t pattern[kLineUnits];
  if (english) texts_.english(reason, pattern, kLineUnits);
  else texts_.load(reason, pattern, kLineUnits);
  // The texts' only placeholders: the folder, then the product that holds it.
  const wchar_t* inserts[2] = {dir, holder};
  // A missing drive or share is named by itself (holder), not by the whole folder; so are a
  // file in the way and a reserved name. A folder too long names the product and its limit.
  if (reason == IDS_OPTIONS_NO_DRIVE || reason == IDS_OPTIONS_NO_SHARE || reason == IDS_DIR_FILE_IN_WAY ||
      reason == IDS_DIR_RESERVED_NAME)
    inserts[0] = holder;
  if (reason == IDS_DIR_TOO_LONG_FOR) inserts[0] = product_.displayName;
  uint32_t used = 0;
  size_t at = 0;
  for (const wchar_t* unit = pattern; *unit != L'\0' && at + 1 < kLineUnits; ++unit) {
    if (unit[0] == L'%' && unit[1] == L's' && used < 2) {
      for (const wchar_t* text = orEmpty(inserts[used++]); *text != L'\0' && at + 1 < kLineUnits; ++text)
        out[at++] = *text;
      ++unit;
    } else {
      out[at++] = *unit;
    }
  }
  out[at] = L'\0';
}

bool SetupSession::isElevated() const { return isProcessElevated(); }

void SetupSession::logRegistration(const wchar_t* installDir) {
  wchar_t keyPath[kPathUnits];
  boundedCopy(keyPath, kPathUnits, kUninstallParentKey);
  boundedConcat(keyPath, kPathUnits, L"\\");
  boundedConcat(keyPath, kPathUnits, product_.productGUID);
  // This 32-bit process sees the view the installer, a 32-bit process too, wrote in.
  const wchar_t* view = product_.windows64 ? L"32-bit registry view (WOW6432Node)" : L"the only registry view";
  const HKEY hives[2] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  const wchar_t* names[2] = {L"HKLM", L"HKCU"};
  for (int i = 0; i < 2; ++i) {
    RegistryKey key;
    if (RegOpenKeyExW(hives[i], keyPath, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) continue;
    wchar_t location[kPathUnits];
    readString(key.get(), L"InstallLocation", location, kPathUnits);
    // The key of this install (an entry of another scope may name another folder).
    if (lstrcmpiW(location, installDir) != 0) continue;
    log_.format(L"registered: %s\\%s, %s", names[i], keyPath, view);
    logValues(log_, key.get());
    return;
  }
  log_.format(L"registration: no Uninstall key of %s names %s", product_.productGUID, installDir);
}

SetupExitCode SetupSession::relaunchElevated(const SetupChoices& choices, bool progressOnly) {
  elevationRefused_ = false;
  if (!mayElevate(selfPath_)) {
    log_.line(L"elevation: refused: without SetDefaultDllDirectories an elevated setup.exe would load libraries from its folder, which others can write");
    return fail(kSetupFailed, IDS_FAIL_ELEVATION_START);
  }
  // The elevated process sends its lines to this one, which owns the log file; only when the
  // pipe cannot be made does it open the file itself (refusing links).
  SetupLogServer server;
  const bool served = log_.isOpen() && server.serve(log_);
  if (log_.isOpen() && !served)
    log_.format(L"log pipe %s could not be made (error %lu): the elevated setup.exe opens the log itself", server.name(),
                server.lastError());
  wchar_t arguments[kRelaunchUnits];
  relaunchArguments(progressOnly, choices.allUsers, choices.shortcut, choices.bits, options_.logPath,
                    served ? server.name() : nullptr, options_.language, choices.repair, options_.allowDowngrade,
                    choices.installDir, arguments, kRelaunchUnits);
  log_.format(L"elevation: starting setup.exe again with \"runas\": %s", arguments);
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"runas";
  execute.lpFile = selfPath_;
  execute.lpParameters = arguments;
  // The elevated copy starts in the system folder, which a standard user cannot write.
  wchar_t systemFolder[kPathUnits];
  if (systemDirectory(systemFolder, kPathUnits)) execute.lpDirectory = systemFolder;
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute) || execute.hProcess == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_CANCELLED) {
      elevationRefused_ = true;
      return fail(kSetupCancelled, IDS_FAIL_ELEVATION_REFUSED);
    }
    return fail(kSetupFailed, IDS_FAIL_ELEVATION_START);
  }
  KernelHandle process(execute.hProcess);
  if (served && !server.start(process.get())) log_.line(L"log pipe: the elevated setup.exe's lines cannot be received");
  WaitForSingleObject(process.get(), INFINITE);
  server.finish();
  DWORD code = kSetupFailed;
  GetExitCodeProcess(process.get(), &code);
  log_.format(L"elevation: the elevated setup.exe ended with exit code %lu", code);
  // A run refused by the run lock: the reason is still there to be told (the holder runs on).
  if (code == kSetupAlreadyRunning && failure_[0] == L'\0')
    fail(kSetupAlreadyRunning, isUninstallRunning(product_.productGUID) ? IDS_FAIL_UNINSTALL_RUNNING : IDS_FAIL_RUNNING);
  if (code == kSetupCancelled && failure_[0] == L'\0') texts_.load(IDS_FAIL_CANCELLED, failure_, 520);
  if (!isInstalledCode(static_cast<int>(code)) && failure_[0] == L'\0') fail(static_cast<int>(code), IDS_FAIL_ELEVATED);
  return static_cast<int>(code);
}

SetupExitCode SetupSession::install(const SetupChoices& choices, SetupProgress& progress) {
  failure_[0] = L'\0';
  const uint32_t bits = choices.bits == 64 ? 64 : 32;
  log_.format(L"%s: folder \"%s\", %u-bit, %s, %s", choices.repair ? L"repair" : L"install", choices.installDir, bits,
              choices.allUsers ? L"all users" : L"current user", choices.shortcut ? L"shortcut" : L"no shortcut");
  if (bits == 64 && !product_.windows64) return fail(kSetupNotSupported, IDS_FAIL_64_ON_32);
  if (bits == 64 ? !product_.has64 : (!product_.has32 && product_.has64))
    return fail(kSetupNotSupported, bits == 64 ? IDS_FAIL_NO_64 : IDS_FAIL_NO_32);
  wchar_t holder[kLineUnits];
  const DirRefusal reason = checkInstallDir(choices.installDir, bits, holder);
  if (reason == DirRefusal::kNoSpace) return fail(kSetupFailed, IDS_FAIL_NO_SPACE);
  if (refusedWithReason(reason)) {
    wchar_t english[kLineUnits], shown[kLineUnits];
    refusalText(refusalTextId(reason), choices.installDir, holder, true, english);
    refusalText(refusalTextId(reason), choices.installDir, holder, false, shown);
    return failText(kSetupFailed, english, shown);
  }
  if (reason != DirRefusal::kNone) return fail(kSetupFailed, IDS_FAIL_BAD_FOLDER);
  // Before this run claims the product, as the earlier install's own uninstaller claims its
  // run lock too; but never while another setup or uninstall of the product is at work (the
  // lock is held, or its pipe served). The lock is only tried here, and given up at once.
  if (product_.installed && !samePath(product_.installedLocation, choices.installDir)) {
    if (isUninstallRunning(product_.productGUID)) return fail(kSetupAlreadyRunning, IDS_FAIL_UNINSTALL_RUNNING);
    bool busy = isProductPipeServed(product_.productGUID);
    if (!busy) {
      RunLock tried;
      busy = tried.claim(product_.productGUID) == kRunLockHeld;
    }
    if (busy) return fail(kSetupAlreadyRunning, IDS_FAIL_RUNNING);
    if (!removeEarlierInstall(choices.installDir)) return kSetupFailed;
  }

  // The product's run lock, then the pipe: a second setup, or one started while the
  // product's uninstaller works, stops before writing anything (foundation/run_lock.h).
  RunLock runLock;
  const int claimed = runLock.claim(product_.productGUID);
  if (claimed == kRunLockHeld) {
    if (isUninstallRunning(product_.productGUID)) {
      log_.line(L"run lock: held by the uninstaller");
      return fail(kSetupAlreadyRunning, IDS_FAIL_UNINSTALL_RUNNING);
    }
    log_.line(L"run lock: held by another setup");
    return fail(kSetupAlreadyRunning, IDS_FAIL_RUNNING);
  }
  if (claimed != kRunLockClaimed) log_.line(L"run lock: none (the pipe alone keeps runs apart)");
  InstallController controller;
  const uint32_t served = controller.serve(product_.productGUID);
  if (served == kControllerPipeTaken)
    return fail(kSetupAlreadyRunning, IDS_FAIL_RUNNING);
  if (served != kControllerOk) return fail(kSetupFailed, IDS_FAIL_PIPE);
  log_.format(L"pipe %s served", controller.pipeName());
  timelineMark("pipe-served");

  const bool elevated = isElevated();
  log_.line(elevated ? L"elevation: this process is elevated" : L"elevation: this process is not elevated");
  CleanRoom room;
  if (!room.create(elevated)) return fail(kSetupFailed, IDS_FAIL_CLEAN_ROOM);
  log_.format(L"clean room %s", room.path());
  timelineMark("clean-room-made");

  BundleLog bundleLog(log_);
  const uint32_t unpacked = unpackFlatArchive(bundle_, room.path(), bundleLog);
  if (unpacked == kBundleWriteFailed) return fail(kSetupFailed, IDS_FAIL_WRITE);
  if (unpacked != kBundleOk) return fail(kSetupFailed, IDS_FAIL_DAMAGED);
  if (!room.noteInstallScope(choices.allUsers, choices.repair)) return fail(kSetupFailed, IDS_FAIL_WRITE);
  keepSelfForRepair(room.path(), choices.installDir);
  log_.format(L"registration for %s (installScope given to the installer)", choices.allUsers ? L"all users, HKLM"
                                                                                            : L"the current user, HKCU");
  timelineMark("bundle-unpacked");
  wchar_t installer[kPathUnits], payload[kPathUnits];
  if (!joinPath(installer, room.path(), SETUP_BUNDLE_INSTALLER) || !joinPath(payload, room.path(), kPayloadModuleName))
    return fail(kSetupFailed, IDS_FAIL_ROOM_PATH);
  // The installer reads the archives and the plug-in from this copy, made from the module as
  // this process has it mapped: setup.exe's own file may have been renamed and another put
  // in its place since it started.
  const int copied = writePayloadModule(module_, payload);
  if (copied == kPayloadModuleWriteFailed) return fail(kSetupFailed, IDS_FAIL_WRITE);
  if (copied != kPayloadModuleOk) return fail(kSetupFailed, IDS_FAIL_DAMAGED);
  log_.format(L"payload module %s", payload);
  // Should this process be killed, the restart removes the room with what it holds now.
  removeAtRestart(room.path());
  timelineMark("payload-copied");

  // Left by an earlier run whose programs kept them (or where no restart was allowed to
  // remove them); what is still in use stays and is counted again below. A journal in the
  // folder means that a run was killed there: the installer takes it back first, and the
  // set-aside files it lists are the earlier version's own, to be put back. The installer
  // sets aside only files that were in the folder before it ran: when there were none (a
  // new folder, the usual first install), the walk after the install, which would visit
  // every file just installed, cannot find any and is left out.
  wchar_t journal[kPathUnits];
  bool mayFindSetAside = true;
  if (!joinPath(journal, choices.installDir, kJournalFileName) || !fileExists(journal)) {
    uint32_t filesBefore = 0;
    setAsideFiles(choices.installDir, true, &filesBefore);
    mayFindSetAside = filesBefore > 0;
  }

  ControllerRequest request = {};
  request.installer = installer;
  request.module = payload;
  request.currentDirectory = room.path();
  // The installer's lines reach the log through a file of the clean room, each with its time.
  SetupOutputRelay relay;
  wchar_t outputPath[kPathUnits];
  if (log_.isOpen() && (!joinPath(outputPath, room.path(), L"installer-output.txt") || !relay.start(log_, outputPath)))
    log_.format(L"the installer's lines cannot be logged: %s could not be made (error %lu)", outputPath,
                GetLastError());
  request.output = relay.output();
  request.installDir = choices.installDir;
  request.bits = bits;
  request.shortcut = choices.shortcut;
  request.stop = progress.stopEvent();
  RunListener listener(log_, progress, relay);
  timelineMark("set-aside-checked");
  // Cancelled before the installer started: nothing of the run was written but the room.
  const bool stoppedEarly = request.stop != nullptr && WaitForSingleObject(request.stop, 0) == WAIT_OBJECT_0;
  const uint32_t result = stoppedEarly ? kControllerIncomplete : controller.run(request, listener);
  relay.finish();

  if (room.remove()) {
    log_.line(L"clean room removed");
  } else {
    log_.format(L"clean room %s could not be removed", room.path());
  }
  timelineMark("clean-room-removed");
  if (result == kControllerStartFailed) {
    wchar_t reason[600];
    pathErrorText(installer, controller.lastError(), reason, 600);
    log_.format(L"the installer could not be started: %s", reason);
  }
  if (result != kControllerOk && (stoppedEarly || (controller.stopSent() && controller.installerExitCode() == kInstallerStopped))) {
    log_.line(stoppedEarly ? L"cancelled: before the installer started"
                           : L"cancelled: the installer stopped and took back what it had installed");
    texts_.load(IDS_FAIL_CANCELLED, failure_, 520);
    return kSetupCancelled;
  }
  if (result != kControllerOk) return fail(kSetupFailed, controllerFailure(result));
  if (controller.stopSent()) log_.line(L"cancel: too late, the installer had completed the installation");
  logRegistration(choices.installDir);
  if (controller.installerExitCode() == kInstallerRestartRequired) {
    log_.line(L"the interrupted install's rollback left files for the restart");
    return kSetupRestartRequired;
  }
  // The installer renamed the files in use aside to put the new ones in place; what is
  // still there goes at the restart.
  if (mayFindSetAside && setAsideFiles(choices.installDir, false) > 0) {
    log_.line(L"files in use remain: a restart completes the installation");
    return kSetupRestartRequired;
  }
  return kSetupInstalled;
}

void SetupSession::keepSelfForRepair(const wchar_t* room, const wchar_t* installDir) {
  wchar_t kept[kPathUnits], copy[kPathUnits];
  if (!product_.keepForRepair) {
    log_.line(L"repair copy: none kept (keepForRepair = false)");
    return;
  }
  if (joinPath(kept, installDir, kRepairSetupName) && samePath(kept, selfPath_)) {
    log_.format(L"repair copy: this setup.exe is the kept copy %s", kept);
    return;
  }
  if (!joinPath(copy, room, kRepairSetupName)) return;
  const int written = self_.write(copy);
  if (written == kSelfCopyOk) {
    log_.format(L"repair copy: %s checked against the running setup and given to the installer to keep", self_.path());
  } else {
    log_.format(written == kSelfCopyDiffers ? L"repair copy: not kept: %s is not the file this setup.exe runs from"
                                            : L"repair copy: not kept: %s could not be copied",
                self_.path());
  }
}

void SetupSession::failureDetails(wchar_t (&out)[kLineUnits]) const {
  wchar_t pattern[kPatternUnits];
  const UINT id = log_.isOpen() ? IDS_FAIL_DETAILS_LOG : IDS_FAIL_DETAILS_NO_LOG;
  texts_.load(id, pattern, kPatternUnits);
  wchar_t generic[kPatternUnits];
  texts_.load(IDS_FAIL_GENERIC, generic, kPatternUnits);
  // wsprintfW writes at most 1024 units; out holds 520.
  wchar_t text[1024];
  wsprintfW(text, pattern, failure_[0] != L'\0' ? failure_ : generic, log_.path());
  boundedCopy(out, kLineUnits, text);
}
