#include "running/running_programs.h"

#include <restartmanager.h>
#include <tlhelp32.h>

#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/sorted_string_list.h"

namespace {

typedef DWORD(WINAPI* RmStartSessionFunction)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RmEndSessionFunction)(DWORD);
typedef DWORD(WINAPI* RmRegisterResourcesFunction)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
typedef DWORD(WINAPI* RmGetListFunction)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);

// An export of the Restart Manager as its own type (through void*: FARPROC fits no other).
template <typename Function>
Function restartManagerFunction(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The full path of a process's executable (QueryFullProcessImageNameW, Win32 form); false
// when the process cannot be opened or the path does not fit.
bool processImage(DWORD processId, wchar_t (&image)[kPathUnits]) {
  KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid()) return false;
  DWORD units = kPathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, image, &units) || units == 0 || units >= kPathUnits) return false;
  image[units] = L'\0';
  return true;
}

// The title of a process's main window: the first visible, unowned top-level window with a
// title. A title is read from the window's own record, never by a message to a program that
// may hang.
struct TitleSearch {
  DWORD processId;
  wchar_t* title;
};

BOOL CALLBACK findTitle(HWND window, LPARAM context) {
  TitleSearch& search = *reinterpret_cast<TitleSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search.processId || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  if (GetWindowTextW(window, search.title, static_cast<int>(kPathUnits)) <= 0) {
    search.title[0] = L'\0';
    return TRUE;
  }
  return FALSE;
}

struct CloseRequest {
  DWORD processId;
  uint32_t windows;
};

// WM_CLOSE to every top-level window of the process, posted: a program that hangs or asks a
// question must not stop the caller. The input method's window, which the system gives every
// thread with windows, is not the program's and is left alone.
BOOL CALLBACK postClose(HWND window, LPARAM context) {
  CloseRequest& request = *reinterpret_cast<CloseRequest*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != request.processId) return TRUE;
  wchar_t className[8];
  if (GetClassNameW(window, className, 8) > 0 && lstrcmpiW(className, L"IME") == 0) return TRUE;
  if (PostMessageW(window, WM_CLOSE, 0, 0)) ++request.windows;
  return TRUE;
}

// The system's Restart Manager (rstrtmgr.dll from the system folder, loaded on first use:
// it is no import of either program) and the processes' tokens.
class SystemPlatform : public RunningProgramsPlatform {
 public:
  uint32_t restartManagerList(const ProductFiles& files, RM_PROCESS_INFO* out, uint32_t room) override;
  bool isCallersOwn(DWORD processId) override;
  uint32_t closeWindows(DWORD processId) override {
    CloseRequest request = {processId, 0};
    EnumWindows(postClose, reinterpret_cast<LPARAM>(&request));
    return request.windows;
  }

 private:
  bool callerFound_ = false;
  DWORD callerSession_ = 0;
  uint8_t callerUser_[SECURITY_MAX_SID_SIZE];
  ModuleHandle module_;
};

uint32_t SystemPlatform::restartManagerList(const ProductFiles& files, RM_PROCESS_INFO* out, uint32_t room) {
  if (!module_.valid()) {
    // From the system folder only: the folder setup.exe was started from may hold anything.
    wchar_t path[kPathUnits];
    const UINT units = GetSystemDirectoryW(path, static_cast<UINT>(kPathUnits));
    if (units == 0 || units >= kPathUnits || !joinPath(path, path, L"rstrtmgr.dll")) return 0;
    module_.reset(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module_.valid()) return 0;  // before Vista
  }
  HMODULE module = module_.get();
  auto startSession = restartManagerFunction<RmStartSessionFunction>(module, "RmStartSession");
  auto endSession = restartManagerFunction<RmEndSessionFunction>(module, "RmEndSession");
  auto registerResources =
      restartManagerFunction<RmRegisterResourcesFunction>(module, "RmRegisterResources");
  auto getList = restartManagerFunction<RmGetListFunction>(module, "RmGetList");
  if (startSession == nullptr || endSession == nullptr || registerResources == nullptr || getList == nullptr) return 0;

  HeapBlock<LPCWSTR> names(memoryAllocArray<LPCWSTR>(files.count() + 1));
  if (names.get() == nullptr) return 0;
  UINT registered = 0;
  for (uint32_t i = 0; i < files.count() && registered < RunningPrograms::kMaxRegisteredFiles; ++i) {
    if (fileExists(files.at(i))) names.get()[registered++] = files.at(i);
  }
  if (registered == 0) return 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD session = 0;
  if (startSession(&session, 0, key) != ERROR_SUCCESS) return 0;
  UINT needed = 0, got = room;
  DWORD reasons = 0;
  // ERROR_MORE_DATA: more than the room; the scan still sees the rest. The session only
  // lists: nothing is ever shut down through it.
  const bool listed = registerResources(session, registered, names.get(), 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
                      getList(session, &needed, &got, out, &reasons) == ERROR_SUCCESS;
  endSession(session);
  return listed ? (got < room ? got : room) : 0;
}

// The user and the session of a process's token; false when they cannot be read.
bool tokenFacts(HANDLE process, uint8_t (&user)[SECURITY_MAX_SID_SIZE], DWORD& session) {
  KernelHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return false;
  uint8_t buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &length)) return false;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  if (!IsValidSid(sid) || !CopySid(SECURITY_MAX_SID_SIZE, user, sid)) return false;
  return GetTokenInformation(token.get(), TokenSessionId, &session, sizeof(session), &length) != FALSE;
}

bool SystemPlatform::isCallersOwn(DWORD processId) {
  if (!callerFound_) {
    callerFound_ = tokenFacts(GetCurrentProcess(), callerUser_, callerSession_);
    if (!callerFound_) return false;
  }
  KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  uint8_t user[SECURITY_MAX_SID_SIZE];
  DWORD session = 0;
  if (!process.valid() || !tokenFacts(process.get(), user, session)) return false;
  return session == callerSession_ && EqualSid(user, callerUser_) != FALSE;
}

// Whether any file is not an ".exe": only then can a module of another process be one
// without being its executable.
bool hasLibraries(const ProductFiles& files) {
  for (uint32_t i = 0; i < files.count(); ++i) {
    const wchar_t* path = files.at(i);
    const size_t length = stringLength(path);
    if (length < 4 || lstrcmpiW(path + length - 4, L".exe") != 0) return true;
  }
  return false;
}

// Whether the process has loaded a module that is one of files (a snapshot of its modules;
// false when it cannot be taken, as for another user's process).
bool loadsProductModule(DWORD processId, const ProductFiles& files) {
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId));
  if (!snapshot.valid()) return false;
  MODULEENTRY32W module = {};
  module.dwSize = sizeof(module);
  for (BOOL more = Module32FirstW(snapshot.get(), &module); more; more = Module32NextW(snapshot.get(), &module)) {
    if (files.contains(module.szExePath)) return true;
  }
  return false;
}

ProgramKind kindOf(RM_APP_TYPE type) {
  switch (type) {
    case RmService: return ProgramKind::Service;
    case RmExplorer: return ProgramKind::Explorer;
    case RmCritical: return ProgramKind::Critical;
    default: return ProgramKind::Program;
  }
}

}  // namespace

RunningPrograms::RunningPrograms(RunningProgramsPlatform* platform)
    : count_(0), closedCount_(0), ancestorCount_(0), platform_(platform), files_(nullptr) {
  if (platform_ == nullptr) {
    systemPlatform_.reset(new SystemPlatform());
    platform_ = systemPlatform_.get();
  }
  spared_[0] = L'\0';
}

RunningPrograms::~RunningPrograms() { forget(); }

void RunningPrograms::forget() {
  for (uint32_t i = 0; i < count_; ++i) programs_[i].process.reset();
  count_ = 0;
}

void RunningPrograms::spare(const wchar_t* image) { boundedCopy(spared_, kPathUnits, image); }

bool RunningPrograms::isExcluded(DWORD processId, const wchar_t* image) const {
  if (processId == GetCurrentProcessId()) return true;
  for (uint32_t i = 0; i < ancestorCount_; ++i) {
    if (ancestors_[i] == processId) return true;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    if (programs_[i].program.processId == processId) return true;  // found already
  }
  return spared_[0] != L'\0' && image != nullptr && samePath(image, spared_);
}

bool RunningPrograms::add(DWORD processId, const wchar_t* image, const wchar_t* shownName, bool byRestartManager,
                          ProgramKind kind, RunningProgramsReport* report) {
  if (count_ >= kMaxPrograms || isExcluded(processId, image)) return false;
  Entry& entry = programs_[count_];
  entry.process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  // A program that cannot even be waited for has ended already, or is no program of ours;
  // the others are never waited for and stay listed whatever their rights.
  if (kind == ProgramKind::Program && !entry.process.valid()) return false;
  RunningProgram& program = entry.program;
  entry.windowsAsked = 0;
  program.processId = processId;
  program.byRestartManager = byRestartManager;
  program.kind = kind;
  program.callersOwn = kind == ProgramKind::Program && platform_->isCallersOwn(processId);
  boundedCopy(program.image, kPathUnits, image);
  TitleSearch search = {processId, program.name};
  program.name[0] = L'\0';
  EnumWindows(findTitle, reinterpret_cast<LPARAM>(&search));
  if (program.name[0] == L'\0') {
    const wchar_t* name = image;
    for (const wchar_t* at = image; *at != L'\0'; ++at) {
      if (isPathSeparator(*at)) name = at + 1;
    }
    boundedCopy(program.name, kPathUnits, name[0] != L'\0' ? name : orEmpty(shownName));
  }
  ++count_;
  if (report != nullptr) report->programFound(program);
  return true;
}

void RunningPrograms::findAncestors() {
  ancestorCount_ = 0;
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return;
  DWORD child = GetCurrentProcessId();
  // Each round finds the parent of child; a cycle of reused ids ends with the array.
  while (ancestorCount_ < sizeof(ancestors_) / sizeof(ancestors_[0])) {
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      if (entry.th32ProcessID == child) {
        parent = entry.th32ParentProcessID;
        break;
      }
    }
    if (parent == 0 || parent == child) return;
    ancestors_[ancestorCount_++] = parent;
    child = parent;
  }
}

void RunningPrograms::askRestartManager(RunningProgramsReport* report) {
  HeapBlock<RM_PROCESS_INFO> infos(memoryAllocArray<RM_PROCESS_INFO>(kMaxPrograms));
  if (infos.get() == nullptr) return;
  const uint32_t got = platform_->restartManagerList(*files_, infos.get(), kMaxPrograms);
  for (uint32_t i = 0; i < got && i < kMaxPrograms; ++i) {
    const RM_PROCESS_INFO& info = infos.get()[i];
    wchar_t image[kPathUnits];
    // An image that cannot be read is left empty: such a program is never started again.
    if (!processImage(info.Process.dwProcessId, image)) image[0] = L'\0';
    wchar_t shown[CCH_RM_MAX_APP_NAME + 1];
    boundedCopy(shown, CCH_RM_MAX_APP_NAME + 1, info.strAppName);
    add(info.Process.dwProcessId, image, shown, true, kindOf(info.ApplicationType), report);
  }
}

void RunningPrograms::scanProcesses(RunningProgramsReport* report) {
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return;
  const bool libraries = hasLibraries(*files_);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    wchar_t image[kPathUnits];
    if (entry.th32ProcessID == 0 || isExcluded(entry.th32ProcessID, nullptr) ||
        !processImage(entry.th32ProcessID, image)) {
      continue;
    }
    if (files_->contains(image) || (libraries && loadsProductModule(entry.th32ProcessID, *files_)))
      add(entry.th32ProcessID, image, nullptr, false, ProgramKind::Program, report);
  }
}

uint32_t RunningPrograms::find(const ProductFiles& files, RunningProgramsReport* report) {
  forget();
  files_ = &files;
  if (files.count() == 0) return 0;
  findAncestors();
  askRestartManager(report);
  scanProcesses(report);
  return count_;
}

uint32_t RunningPrograms::close(DWORD waitMilliseconds, RunningProgramsReport* report) {
  if (count_ == 0 || files_ == nullptr) return 0;
  HANDLE waits[kMaxPrograms];
  uint32_t waited = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const RunningProgram& program = programs_[i].program;
    if (program.kind != ProgramKind::Program) {
      if (report != nullptr) report->closeAsked(program, 0);
      continue;
    }
    programs_[i].windowsAsked = platform_->closeWindows(program.processId);
    if (report != nullptr) report->closeAsked(program, programs_[i].windowsAsked);
    waits[waited++] = programs_[i].process.get();
  }
  if (waited > 0) WaitForMultipleObjects(waited, waits, TRUE, waitMilliseconds);
  for (uint32_t i = 0; i < count_; ++i) {
    const RunningProgram& program = programs_[i].program;
    const bool ended = program.kind == ProgramKind::Program &&
                       WaitForSingleObject(programs_[i].process.get(), 0) == WAIT_OBJECT_0;
    if (report != nullptr) report->closeOutcome(program, ended);
    // Only the caller's own that this close ended (a window of theirs on this desktop was
    // asked) are started again, by the path they ran from.
    if (ended && program.callersOwn && programs_[i].windowsAsked > 0 && program.image[0] != L'\0' &&
        closedCount_ < kMaxPrograms) {
      closed_[closedCount_++] = program;
    }
  }
  return find(*files_, report);
}
