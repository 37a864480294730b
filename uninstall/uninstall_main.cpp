#include "uninstall/uninstall_main.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/dll_search.h"
#include "foundation/private_folder.h"
#include "foundation/run_lock.h"
#include "language/translations.h"
#include "package/packed_block.h"
#include "record/install_journal.h"
#include "record/record_tags.h"
#include "running/running_programs.h"
#include "uninstall/registration_check.h"
#include "uninstall/removal_log.h"
#include "uninstall/uninstall_strings.h"

namespace {

// Formatted messages of the uninstaller hold 519 units and a terminator.
constexpr DWORD kMessageUnits = 520;
constexpr size_t kChildCommandUnits = kUninstallCommandUnits;


// The file generic mapping: FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
// FILE_ALL_ACCESS.
constexpr GENERIC_MAPPING kFileMapping = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};

// Formats templateText with insert as %1 (and second as %2) into message (kMessageUnits). A
// message that does not fit leaves the buffer empty rather than undefined.
void formatMessage(wchar_t* message, const wchar_t* templateText, const wchar_t* insert, const wchar_t* second) {
  DWORD_PTR arguments[2] = {reinterpret_cast<DWORD_PTR>(insert != nullptr ? insert : L""),
                            reinterpret_cast<DWORD_PTR>(second != nullptr ? second : L"")};
  message[0] = L'\0';
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, templateText, 0, 0,
                               message, kMessageUnits, reinterpret_cast<va_list*>(arguments));
  if (units == 0) message[0] = L'\0';
}

// A message box without owner window in the person's language: the text textId (with insert
// as %1 and second as %2 when insert is not null) and the caption captionId. Right-to-left
// languages read and align from the right. Answers the button pressed.
int showMessage(UINT textId, const wchar_t* insert, UINT captionId, UINT style, const wchar_t* second = nullptr) {
  // The translations: the text pack under RCDATA 1 (uninstall/CMakeLists.txt) in the packed
  // form, decoded when a message is shown. None when it is missing or damaged (English only).
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));
  const uint8_t* stored = nullptr;
  DWORD storedSize = 0;
  if (found != nullptr) {
    // LockResource of a resource that did not load is null, as for no resource.
    stored = static_cast<const uint8_t*>(LockResource(LoadResource(self, found)));
    storedSize = SizeofResource(self, found);
  }
  HeapBlock<uint8_t> pack;
  uint32_t size = 0;
  unpackTextBlock(stored, storedSize, pack, size);
  Translations translations(self);
  translations.usePack(pack.get(), size);
  translations.selectLanguage(GetUserDefaultUILanguage());
  wchar_t text[kMessageUnits], caption[kMessageUnits], message[kMessageUnits];
  translations.load(textId, text, kMessageUnits);
  translations.load(captionId, caption, kMessageUnits);
  if (insert != nullptr) formatMessage(message, text, insert, second);
  return MessageBoxW(nullptr, insert != nullptr ? message : text, caption, style | translations.messageBoxStyle());
}

// The running executable's full path (260 units).
void executablePath(wchar_t* path) {
  DWORD units = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(kPathUnits));
  // A path that does not fit is cut by the platform without a terminator on older systems.
  if (units >= kPathUnits) units = kPathUnits - 1;
  path[units] = L'\0';
}

// count items (itemAt(i)), one per line, indented, into list (kMessageUnits, cut to fit).
template <typename ItemAt>
void listLines(wchar_t (&list)[kMessageUnits], uint32_t count, ItemAt itemAt) {
  list[0] = L'\0';
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) boundedConcat(list, kMessageUnits, L"\n");
    boundedConcat(list, kMessageUnits, L"    ");
    boundedConcat(list, kMessageUnits, itemAt(i));
  }
}

// The user's temporary folder (260 units); empty when the platform has none that fits.
void temporaryFolder(wchar_t (&folder)[kPathUnits]) {
  const DWORD units = GetTempPathW(static_cast<DWORD>(kPathUnits), folder);
  if (units == 0 || units >= kPathUnits) folder[0] = L'\0';
}

// "<copy>.parent": where a waiting first process moves its own executable. False when it
// does not fit.
bool movedExecutablePath(wchar_t (&moved)[kPathUnits], const wchar_t* copy) {
  return boundedCopy(moved, kPathUnits, copy) == kBoundedOk &&
         boundedConcat(moved, kPathUnits, L".parent") == kBoundedOk;
}

// "Missing Info File" with the record's path in directory.
void showMissingRecord(const wchar_t* directory) {
  wchar_t recordPath[kPathUnits];
  boundedCopy(recordPath, kPathUnits, directory);
  // PathAppendW empties the buffer when the joined path exceeds 259 units; the message then
  // still names the file, cut to fit.
  if (!PathAppendW(recordPath, recordTagText(kTagFileName))) {
    boundedCopy(recordPath, kPathUnits, directory);
    boundedConcat(recordPath, kPathUnits, L"\\");
    boundedConcat(recordPath, kPathUnits, recordTagText(kTagFileName));
  }
  showMessage(IDS_UNINSTALL_MISSING_RECORD, recordPath, IDS_UNINSTALL_MISSING_RECORD_CAPTION, MB_ICONERROR | MB_OK);
}

// Whether the loaded record may be acted on, after its message when not (unless silent): it
// must be whole (one cut short counts as missing); an elevated process acts only in a folder whose owner no standard user can
// be (Administrators or SYSTEM; across the chain's own elevation, the user too only for a
// per-user registration, else also the process's own user, who started it elevated), and
// across that elevation only on the registration that names the folder: a folder given on
// the command line that no key names gets its own entries removed and nothing else.
// Checks the registration (UninstallRecord::checkRegistration) on the way.
bool mayActOn(UninstallRecord& record, const UninstallCommand& command) {
  if (!record.complete()) {
    // Unusable as a record that is missing: "Missing Info File", nothing removed.
    if (!command.silent) showMissingRecord(command.directory);
    return false;
  }
  const Registration registration = record.checkRegistration();
  if (!isProcessElevated()) return true;
  const bool allowUser =
      !command.elevatedRelaunch || (registration == Registration::kOwn && record.perUserRegistration());
  if (!folderHasTrustedOwner(command.directory, allowUser)) {
    if (!command.silent) showMessage(IDS_UNINSTALL_NO_ACCESS, command.directory, IDS_UNINSTALL_ERROR_CAPTION, MB_ICONERROR | MB_OK);
    return false;
  }
  if (command.elevatedRelaunch && registration != Registration::kOwn) record.actOnOwnFolderOnly();
  return true;
}

// "Error launching uninstaller." unless silent; answers the exit code of the failure.
int launchFailed(const UninstallCommand& flags) {
  if (!flags.silent) showMessage(IDS_UNINSTALL_LAUNCH_ERROR, nullptr, IDS_UNINSTALL_ERROR_CAPTION, MB_ICONERROR | MB_OK);
  return failureExitCode(flags);
}

// The folder that receives the temporary copy.
struct CopyPlace {
  wchar_t folder[kPathUnits];
  bool isPrivate;
  // The private folder's lock, inherited down the chain (see prepare).
  FileHandle lock;

  // Elevated: a new private folder "uninstall-<16 hex digits>" under the system's temporary
  // folder, where no process of the same user without elevation can replace the copy before
  // it starts. Otherwise the user's temporary folder, which only that user (and
  // administrators) can write anyway.
  bool prepare(bool elevated) {
    isPrivate = false;
    if (!elevated) {
      temporaryFolder(folder);
      return folder[0] != L'\0';
    }
    // The last process of the chain runs from this folder, so nobody is left to remove it
    // when the chain ends. It is not registered for the restart (a registration nobody
    // withdraws would leave a restart pending after every uninstall): its lock, inherited by
    // every process of the chain, keeps sweeps off it while the chain lives, and the next run
    // of a setup or installer of this system removes it (sweepStalePrivateFolders; the
    // uninstaller itself does not sweep, which keeps it small).
    if (createPrivateFolder(true, folder, L"uninstall-", &lock, true) != kPrivateFolderOk) return false;
    isPrivate = true;
    return true;
  }

  // Deletes the copy (closing its delete-on-close handle first) and a private folder.
  void discard(FileHandle& deleteOnClose, const wchar_t* copy) {
    deleteOnClose.reset();
    if (copy[0] != L'\0') DeleteFileW(copy);
    lock.reset();
    if (isPrivate) RemoveDirectoryW(folder);
  }
};

}  // namespace

bool hasDirectoryAccess(const wchar_t* path, DWORD desiredAccess) {
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                    DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(path, what, nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  LocalBlock descriptor(LocalAlloc(LMEM_ZEROINIT, needed));
  if (descriptor.get() == nullptr) return false;
  if (!GetFileSecurityW(path, what, descriptor.get(), needed, &needed)) return false;

  KernelHandle processToken;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE | STANDARD_RIGHTS_READ,
                        processToken.out())) {
    return false;
  }
  KernelHandle impersonationToken;
  if (!DuplicateToken(processToken.get(), SecurityImpersonation, impersonationToken.out())) return false;

  // Filled field by field: an initialized copy would be a block of writable data of its own.
  GENERIC_MAPPING mapping;
  mapping.GenericRead = kFileMapping.GenericRead;
  mapping.GenericWrite = kFileMapping.GenericWrite;
  mapping.GenericExecute = kFileMapping.GenericExecute;
  mapping.GenericAll = kFileMapping.GenericAll;
  DWORD access = desiredAccess;
  MapGenericMask(&access, &mapping);
  // Room for a privilege set without privileges; AccessCheck fails when it needs more.
  DWORD privileges[5] = {};
  DWORD privilegesLength = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  BOOL checked = AccessCheck(descriptor.get(), impersonationToken.get(), access, &mapping,
                             reinterpret_cast<PPRIVILEGE_SET>(privileges), &privilegesLength, &granted, &status);
  // The handles close in reverse order of acquisition: impersonation token, process token,
  // then the descriptor.
  return checked && status;
}

int relaunchElevated(const wchar_t* parameters, bool wait) {
  wchar_t executable[kPathUnits];
  executablePath(executable);
  // The elevated process starts in the system folder, which a standard user cannot write.
  wchar_t directory[kPathUnits];
  systemDirectory(directory, kPathUnits);

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = executable;
  info.lpParameters = orEmpty(parameters);
  info.lpDirectory = directory[0] != L'\0' ? directory : nullptr;
  info.nShow = SW_SHOWNORMAL;
  const BOOL started = ShellExecuteExW(&info);
  // SEE_MASK_NOCLOSEPROCESS hands us the process handle, when there is a process.
  KernelHandle process(info.hProcess);
  if (!wait) return 0;
  if (!started || !process.valid()) return kExitFailed;
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = kExitFailed;
  if (!GetExitCodeProcess(process.get(), &code)) code = kExitFailed;
  return static_cast<int>(code);
}

int relaunchFromTempCopy(const wchar_t* installDir, const UninstallCommand& flags) {
  wchar_t executable[kPathUnits];
  executablePath(executable);
  CopyPlace place;
  if (!place.prepare(isProcessElevated())) return launchFailed(flags);
  wchar_t tempFile[kPathUnits];
  tempFile[0] = L'\0';
  GetTempFileNameW(place.folder, L"uninstall", 0, tempFile);
  CopyFileW(executable, tempFile, FALSE);

  // The child inherits this handle; the handle holder it starts inherits it again, so the
  // copy is deleted only when the last of them is gone. No write sharing: nobody can change
  // the image while it runs.
  SECURITY_ATTRIBUTES inheritable;
  inheritable.nLength = sizeof(inheritable);
  inheritable.lpSecurityDescriptor = nullptr;
  inheritable.bInheritHandle = TRUE;
  FileHandle deleteOnClose(CreateFileW(tempFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
                                       OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!deleteOnClose.valid()) {
    // Without the handle nothing would delete the copy later.
    place.discard(deleteOnClose, tempFile);
    return launchFailed(flags);
  }

  UninstallCommand child = {};
  child.silent = flags.silent;
  child.elevatedRelaunch = flags.elevatedRelaunch;
  boundedCopy(child.directory, kPathUnits, installDir);
  boundedCopy(child.logPath, kPathUnits, flags.logPath);
  KernelHandle done;
  KernelHandle restart;
  KernelHandle self;
  wchar_t moved[kPathUnits];
  bool movedSelf = false;
  if (flags.silent) {
    done.reset(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    restart.reset(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    HANDLE process = nullptr;
    // The copy waits for this process and reads its image path (see runRemoval).
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process,
                        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
      self.reset(process);
    }
    if (!done.valid() || !restart.valid() || !self.valid()) {
      place.discard(deleteOnClose, tempFile);
      return launchFailed(flags);
    }
    child.doneEvent = reinterpret_cast<uintptr_t>(done.get());
    child.restartEvent = reinterpret_cast<uintptr_t>(restart.get());
    child.parentProcess = reinterpret_cast<uintptr_t>(self.get());
    // This process waits, so its image would keep the recorded executable (and with it the
    // install folder) until it ends. A mapped image cannot be deleted, but it can be
    // renamed on its volume; across volumes the move fails and the copy deletes the file once
    // this process has ended.
    if (movedExecutablePath(moved, tempFile)) movedSelf = MoveFileExW(executable, moved, MOVEFILE_REPLACE_EXISTING) != FALSE;
  }

  wchar_t commandLine[kChildCommandUnits];
  wchar_t switches[kChildCommandUnits];
  bool fits = formatUninstallCommand(child, switches, kChildCommandUnits) &&
              boundedCopy(commandLine, kChildCommandUnits, L"\"") == kBoundedOk &&
              boundedConcat(commandLine, kChildCommandUnits, tempFile) == kBoundedOk &&
              boundedConcat(commandLine, kChildCommandUnits, L"\" ") == kBoundedOk &&
              boundedConcat(commandLine, kChildCommandUnits, switches) == kBoundedOk;

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // The copy runs in its own folder, never in the install folder, which it is to remove.
  if (!fits || !CreateProcessW(tempFile, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                               place.folder, &startup, &started)) {
    if (movedSelf) MoveFileExW(moved, executable, MOVEFILE_REPLACE_EXISTING);
    place.discard(deleteOnClose, tempFile);
    return launchFailed(flags);
  }
  CloseHandle(started.hThread);
  KernelHandle copyProcess(started.hProcess);
  if (!flags.silent) return 0;  // deleteOnClose closes last, when this function returns

  // The done event comes first, so that it wins when both are signalled.
  HANDLE waits[2] = {done.get(), copyProcess.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
    return WaitForSingleObject(restart.get(), 0) == WAIT_OBJECT_0 ? kExitRestartRequired : kExitRemoved;
  // The copy ended without removing anything: everything goes back as it was.
  DWORD code = kExitFailed;
  if (!GetExitCodeProcess(copyProcess.get(), &code)) code = kExitFailed;
  if (movedSelf) MoveFileExW(moved, executable, MOVEFILE_REPLACE_EXISTING);
  copyProcess.reset();
  place.discard(deleteOnClose, tempFile);
  return static_cast<int>(code);
}

bool confirmAndUninstall(UninstallRecord& record, const RunningPrograms* programs) {
  if (programs != nullptr && programs->count() > 0) {
    wchar_t names[kMessageUnits];
    listLines(names, programs->count(), [programs](uint32_t i) { return programs->at(i).name; });
    return showMessage(IDS_UNINSTALL_CONFIRM_RUNNING, record.displayName(), IDS_UNINSTALL_CONFIRM_CAPTION,
                       MB_YESNO | MB_ICONINFORMATION, names) == IDYES;
  }
  return showMessage(IDS_UNINSTALL_CONFIRM, record.displayName(), IDS_UNINSTALL_CONFIRM_CAPTION,
                     MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

// Each step of a rollback, for a debugger and the log.
class DebugLog : public JournalReport {
 public:
  explicit DebugLog(RunLog& log) : log_(log) {}
  void rolledBack(const wchar_t* what, const wchar_t* path) override {
    wchar_t line[kMessageUnits];
    boundedCopy(line, kMessageUnits, L"uninstall: interrupted install: ");
    boundedConcat(line, kMessageUnits, what);
    boundedConcat(line, kMessageUnits, L" ");
    boundedConcat(line, kMessageUnits, path);
    OutputDebugStringW(line);
    log_.line(line + 11);
  }

 private:
  RunLog& log_;
};

// Claims the product's run lock (foundation/run_lock.h) for the removal; false when a setup
// of the product is at work, after saying so (silent: only a debugger line).
static bool claimRunLock(RunLock& lock, const UninstallRecord& record, const UninstallCommand& command) {
  const int claimed = lock.claim(record.guid(), true);
  if (claimed != kRunLockHeld && !isProductPipeServed(record.guid())) return true;
  lock.release();
  OutputDebugStringW(L"uninstall: a setup of this product is running; nothing was removed");
  if (!command.silent)
    showMessage(IDS_UNINSTALL_BUSY, record.displayName(), IDS_UNINSTALL_ERROR_CAPTION, MB_OK | MB_ICONWARNING);
  return false;
}

// Takes back the journal of an install killed in the record's folder, judged by what the
// record says of the product (its name and shortcuts), never by the journal. Answers
// whether a step was left for the restart.
static bool rollBackRecordedJournal(const UninstallRecord& record, JournalReport& report) {
  JournalOwner owner = {record.installDir(), record.guid(), record.productName(), {nullptr, nullptr}, nullptr, 0};
  uint32_t shortcuts = 0;
  const SortedStringList& paths = record.paths();
  for (uint32_t i = 0; i < paths.count() && shortcuts < 2; ++i) {
    if (isDesktopLink(paths.at(i))) owner.shortcuts[shortcuts++] = paths.at(i);
  }
  bool restart = false;
  rollBackJournal(owner, &report, &restart);
  return restart;
}

static void closeRunningPrograms(RunningPrograms* programs) {
  if (programs != nullptr && programs->count() > 0) programs->close(RunningPrograms::kCloseWaitMilliseconds, nullptr);
}

void reportRestart(const UninstallRecord& record) {
  if (record.leftOver().count() > 0) {
    wchar_t names[kMessageUnits];
    const SortedStringList& left = record.leftOver();
    listLines(names, left.count(), [&left](uint32_t i) { return left.at(i); });
    showMessage(IDS_UNINSTALL_LEFT_OVER, record.displayName(), IDS_UNINSTALL_CONFIRM_CAPTION, MB_OK | MB_ICONWARNING,
                names);
    return;
  }
  showMessage(IDS_UNINSTALL_RESTART, record.displayName(), IDS_UNINSTALL_CONFIRM_CAPTION, MB_OK | MB_ICONINFORMATION);
}

void startHandleHolder(bool showErrors) {
  wchar_t commandLine[kPathUnits];
  boundedCopy(commandLine, kPathUnits, L"explorer.exe");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION holder = {};
  // The debuggee stops at its first debug event, which this process never collects; it only
  // holds the inherited handles until the system ends it along with its debugger.
  if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup,
                     &holder)) {
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    return;
  }
  if (showErrors) showMessage(IDS_UNINSTALL_DELETE_SELF_ERROR, nullptr, IDS_UNINSTALL_ERROR_CAPTION, MB_ICONERROR | MB_OK);
}

int runRemoval(const UninstallCommand& command, RunLog* givenLog) {
  RunLog closed(L"");
  RunLog& log = givenLog != nullptr ? *givenLog : closed;
  // Windows removes no directory that is a process's current directory. The copy starts in
  // its own folder; an elevated relaunch of it may start elsewhere.
  wchar_t ownFolder[kPathUnits];
  executablePath(ownFolder);
  PathRemoveFileSpecW(ownFolder);
  SetCurrentDirectoryW(ownFolder);

  HeapObject<UninstallRecord> record(new UninstallRecord(command.directory));
  if (record.get() == nullptr || !record.get()->load()) {
    record.reset();
    log.format(L"failed: no record %s\\%s; nothing removed", command.directory, recordTagText(kTagFileName));
    if (!command.silent) showMissingRecord(command.directory);
    return failureExitCode(command);
  }
  log.format(L"record %s\\%s: %s (%s)", command.directory, recordTagText(kTagFileName), record.get()->displayName(),
             record.get()->guid());
  if (!mayActOn(*record.get(), command)) return failureExitCode(command);
  // One run of the product at a time: while a setup of it works (it holds the run lock, or
  // a controller serves its pipe), nothing is taken back or removed; held to the done event.
  RunLock runLock;
  if (!claimRunLock(runLock, *record.get(), command)) {
    log.line(L"a setup of this product is running; nothing was removed");
    return kExitBusy;
  }
  // Read while the first process certainly lives (it waits for the event below).
  wchar_t parentImage[kPathUnits];
  DWORD parentUnits = kPathUnits;
  if (command.parentProcess == 0 ||
      !QueryFullProcessImageNameW(reinterpret_cast<HANDLE>(command.parentProcess), 0, parentImage, &parentUnits))
    parentImage[0] = L'\0';
  // The programs that hold the product's files, but never this chain's own processes: the
  // first one waits in the install folder when its executable could not be moved away.
  // The product's programs are those whose file, or a module they loaded, the record lists,
  // in any folder of the product.
  HeapObject<ProductFiles> files(new ProductFiles(record.get()->installDir(), record.get()->productName()));
  HeapObject<RunningPrograms> programs(files.get() != nullptr ? new RunningPrograms() : nullptr);
  if (programs.get() != nullptr) {
    files.get()->addRecord(record.get()->guid());
    programs.get()->spare(parentImage);
    programs.get()->find(*files.get(), nullptr);
  }
  record.get()->spare(parentImage);
  bool removed = true;
  bool journalRestart = false;
  if (command.silent || (removed = confirmAndUninstall(*record.get(), programs.get()))) {
    closeRunningPrograms(programs.get());
    // An install of the product killed in this folder (an upgrade, say) is taken back first:
    // its files go, and the set-aside files of the version recorded here come back.
    DebugLog journalLog(log);
    journalRestart = rollBackRecordedJournal(*record.get(), journalLog);
    record.get()->removeAll();
    RemovalLog(log, *record.get()).after();
  } else {
    log.line(L"not confirmed");
  }
  programs.reset();
  // A new install may start as soon as the first process reports.
  runLock.release();
  if (removed && record.get()->keysLeft()) {
    // Still registered: the record and the uninstaller stay for another try, and the first
    // process, seeing this copy end without the done event, puts its executable back.
    if (!command.silent) {
      showMessage(IDS_UNINSTALL_NO_ACCESS, record.get()->registryKeys().at(0), IDS_UNINSTALL_ERROR_CAPTION,
                  MB_ICONERROR | MB_OK);
      startHandleHolder(true);
    }
    return failureExitCode(command);
  }
  if (removed && (record.get()->restartNeeded() || journalRestart)) {
    if (command.restartEvent != 0) SetEvent(reinterpret_cast<HANDLE>(command.restartEvent));
    if (!command.silent) reportRestart(*record.get());
  }
  if (command.doneEvent != 0) SetEvent(reinterpret_cast<HANDLE>(command.doneEvent));
  if (command.parentProcess != 0) {
    // The first process has moved its executable next to this copy, or, across volumes,
    // still holds it in the install folder. Once it has ended both can go.
    WaitForSingleObject(reinterpret_cast<HANDLE>(command.parentProcess), INFINITE);
    wchar_t copy[kPathUnits];
    executablePath(copy);
    wchar_t moved[kPathUnits];
    if (movedExecutablePath(moved, copy) && fileExists(moved)) {
      // A first process elevated through "runas" may have a waiting twin on the same file.
      if (!DeleteFileW(moved) && isProcessElevated()) MoveFileExW(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    } else {
      // The executable stayed in the install folder (another volume than the copy's): only
      // it and the folders it kept go now. Everything else went before the first process
      // reported success, and a new install started at once may already be writing here.
      if (parentImage[0] != L'\0') DeleteFileW(parentImage);
      record.get()->removeEmptyDirectories();
      record.get()->removeFoldersIfEmpty();
    }
  }
  startHandleHolder(!command.silent);
  return kExitRemoved;
}

int uninstallMain(const wchar_t* argument) {
  UninstallCommand command;
  parseUninstallCommand(argument, &command);
  const bool hasDirectory = command.directory[0] != L'\0';
  // The log is checked first; the first process of the chain makes it anew, the others append.
  RunLog log(L"uninstall: ");
  if (command.logPath[0] != L'\0') {
    const DWORD error = log.open(command.logPath, hasDirectory || command.elevatedRelaunch, isProcessElevated());
    if (error != 0) return kExitLogFailed;
  }
  log.format(L"command line: %s", orEmpty(argument));
  wchar_t workingPath[kPathUnits];
  if (hasDirectory) {
    boundedCopy(workingPath, kPathUnits, command.directory);
  } else {
    executablePath(workingPath);
    PathRemoveFileSpecW(workingPath);
  }
  const bool denied = directoryExists(workingPath) && !hasDirectoryAccess(workingPath, GENERIC_READ | GENERIC_WRITE);
  // The copy that removes runs in its own folder, where it was started (runRemoval).
  if (hasDirectory && !denied) {
    return runRemoval(command, &log);
  }

  // The process that starts the chain may sit in the install folder (a person starting
  // uninstall.exe from there); none of the chain keeps it. Elevated, it takes the system
  // folder: the user's temporary folder is one the same user unelevated can write.
  if (!isProcessElevated() || !enterSystemFolder()) {
    wchar_t temp[kPathUnits];
    temporaryFolder(temp);
    if (temp[0] != L'\0') SetCurrentDirectoryW(temp);
  }

  int code = kExitFailed;
  if (denied) {
    if (!mayAskForElevation(command, isProcessElevated())) {
      if (!command.silent) showMessage(IDS_UNINSTALL_NO_ACCESS, workingPath, IDS_UNINSTALL_ERROR_CAPTION, MB_ICONERROR | MB_OK);
      return failureExitCode(command);
    }
    wchar_t self[kPathUnits];
    executablePath(self);
    if (!mayElevate(self)) {
      log.line(L"runas refused: without SetDefaultDllDirectories an elevated uninstaller would load libraries from its folder, which others can write");
      return launchFailed(command);
    }
    wchar_t parameters[kChildCommandUnits];
    if (!elevationParameters(command, parameters, kChildCommandUnits)) return launchFailed(command);
    log.format(L"runas: %s", parameters);
    code = relaunchElevated(parameters, command.silent);
  } else {
    code = relaunchFromTempCopy(workingPath, command);
  }
  if (command.silent) {
    log.format(code == kExitRemoved          ? L"result: removed (exit code %d)"
               : code == kExitRestartRequired ? L"result: removed, restart needed (exit code %d)"
                                              : L"result: failed (exit code %d)",
               code);
  }
  return code;
}
