#include "uninstall/uninstall_main.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/private_folder.h"
#include "record/record_tags.h"

namespace {

// Formatted messages of the uninstaller hold 519 units and a terminator.
constexpr DWORD kMessageUnits = 520;
// The command line of the temporary copy: quoted path, blank, install directory.
constexpr size_t kChildCommandUnits = 520;

constexpr wchar_t kMissingRecordText[] =
    L"Unable to find uninstall file:\n\n%1\n\nYou will need to manually uninstall this program.";
constexpr wchar_t kMissingRecordCaption[] = L"Missing Info File";
constexpr wchar_t kLaunchErrorText[] =
    L"Error launching uninstaller.\n\nYou will need to manually uninstall this program.";
constexpr wchar_t kNoAccessText[] =
    L"Unable to access %1.\n\nYou will need to manually uninstall this program.";
constexpr wchar_t kDeleteSelfErrorText[] = L"Unable to delete self!";
constexpr wchar_t kErrorCaption[] = L"Error";
constexpr wchar_t kConfirmText[] = L"Do you wish to uninstall %1?";
constexpr wchar_t kConfirmCaption[] = L"Uninstall";

// The file generic mapping: FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
// FILE_ALL_ACCESS.
constexpr GENERIC_MAPPING kFileMapping = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};

// Formats templateText with insert as %1 into message (kMessageUnits). A message that does not
// fit leaves the buffer empty rather than undefined.
void formatMessage(wchar_t* message, const wchar_t* templateText, const wchar_t* insert) {
  DWORD_PTR arguments[1] = {reinterpret_cast<DWORD_PTR>(insert != nullptr ? insert : L"")};
  message[0] = L'\0';
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, templateText, 0, 0,
                               message, kMessageUnits, reinterpret_cast<va_list*>(arguments));
  if (units == 0) message[0] = L'\0';
}

// A message box without owner window; answers the button pressed.
int showMessage(const wchar_t* text, const wchar_t* caption, UINT style) {
  return MessageBoxW(nullptr, text, caption, style);
}

void showFormattedError(const wchar_t* templateText, const wchar_t* insert, const wchar_t* caption) {
  wchar_t message[kMessageUnits];
  formatMessage(message, templateText, insert);
  showMessage(message, caption, MB_ICONERROR | MB_OK);
}

// The running executable's full path (260 units).
void executablePath(wchar_t* path) {
  DWORD units = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(kPathUnits));
  // A path that does not fit is cut by the platform without a terminator on older systems.
  if (units >= kPathUnits) units = kPathUnits - 1;
  path[units] = L'\0';
}

// Owns the record that uninstallMain creates on the heap for one run.
class RecordOwner {
 public:
  explicit RecordOwner(UninstallRecord* record) : record_(record) {}
  ~RecordOwner() { reset(); }
  RecordOwner(const RecordOwner&) = delete;
  RecordOwner& operator=(const RecordOwner&) = delete;

  UninstallRecord* get() const { return record_; }
  void reset() {
    delete record_;
    record_ = nullptr;
  }

 private:
  UninstallRecord* record_;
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

  GENERIC_MAPPING mapping = kFileMapping;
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

void relaunchElevated(const wchar_t* parameters) {
  wchar_t executable[kPathUnits];
  executablePath(executable);
  wchar_t directory[kPathUnits];
  boundedCopy(directory, kPathUnits, executable);
  PathRemoveFileSpecW(directory);

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = executable;
  info.lpParameters = parameters != nullptr ? parameters : L"";
  info.lpDirectory = directory;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);
  // SEE_MASK_NOCLOSEPROCESS hands us the process handle; we do not wait on it.
  KernelHandle process(info.hProcess);
}

void relaunchFromTempCopy(const wchar_t* installDir) {
  wchar_t executable[kPathUnits];
  executablePath(executable);
  wchar_t tempDirectory[kPathUnits];
  tempDirectory[0] = L'\0';
  GetTempPathW(static_cast<DWORD>(kPathUnits), tempDirectory);
  wchar_t tempFile[kPathUnits];
  tempFile[0] = L'\0';
  GetTempFileNameW(tempDirectory, L"uninstall", 0, tempFile);
  CopyFileW(executable, tempFile, FALSE);

  wchar_t commandLine[kChildCommandUnits];
  boundedCopy(commandLine, kChildCommandUnits, L"\"");
  boundedConcat(commandLine, kChildCommandUnits, tempFile);
  boundedConcat(commandLine, kChildCommandUnits, L"\" ");
  boundedConcat(commandLine, kChildCommandUnits, installDir);

  // The child inherits this handle; the handle holder it starts inherits it again, so the
  // copy is deleted only when the last of them is gone. No write sharing: nobody can change
  // the image while it runs.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  FileHandle deleteOnClose(CreateFileW(tempFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
                                       OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!deleteOnClose.valid()) {
    // Without the handle nothing would delete the copy later.
    DeleteFileW(tempFile);
    showMessage(kLaunchErrorText, kErrorCaption, MB_ICONERROR | MB_OK);
    return;
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  if (CreateProcessW(tempFile, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                     &child)) {
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  } else {
    showMessage(kLaunchErrorText, kErrorCaption, MB_ICONERROR | MB_OK);
  }
  // deleteOnClose closes last, when this function returns.
}

void confirmAndUninstall(UninstallRecord& record) {
  wchar_t message[kMessageUnits];
  formatMessage(message, kConfirmText, record.displayName());
  if (showMessage(message, kConfirmCaption, MB_YESNO | MB_ICONINFORMATION) == IDYES) record.removeAll();
}

void startHandleHolder() {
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
  showMessage(kDeleteSelfErrorText, kErrorCaption, MB_ICONERROR | MB_OK);
}

int uninstallMain(const wchar_t* argument) {
  const bool hasArgument = argument != nullptr && argument[0] != L'\0';
  wchar_t workingPath[kPathUnits];
  if (hasArgument) {
    boundedCopy(workingPath, kPathUnits, argument);
  } else {
    executablePath(workingPath);
    PathRemoveFileSpecW(workingPath);
  }

  if (directoryExists(workingPath) && !hasDirectoryAccess(workingPath, GENERIC_READ | GENERIC_WRITE)) {
    // An elevated process that is still denied would only start another one like itself.
    if (isProcessElevated()) {
      showFormattedError(kNoAccessText, workingPath, kErrorCaption);
    } else {
      relaunchElevated(hasArgument ? argument : L"");
    }
    return 0;
  }

  if (!hasArgument) {
    relaunchFromTempCopy(workingPath);
    return 0;
  }

  RecordOwner record(new UninstallRecord(workingPath));
  if (record.get() != nullptr && record.get()->load()) {
    confirmAndUninstall(*record.get());
    startHandleHolder();
    return 0;
  }
  record.reset();

  wchar_t recordPath[kPathUnits];
  boundedCopy(recordPath, kPathUnits, workingPath);
  // PathAppendW empties the buffer when the joined path exceeds 259 units; the message then
  // still names the file, cut to fit.
  if (!PathAppendW(recordPath, recordTagText(kTagFileName))) {
    boundedCopy(recordPath, kPathUnits, workingPath);
    boundedConcat(recordPath, kPathUnits, L"\\");
    boundedConcat(recordPath, kPathUnits, recordTagText(kTagFileName));
  }
  showFormattedError(kMissingRecordText, recordPath, kMissingRecordCaption);
  return 0;
}
