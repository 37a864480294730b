#include "running/running_programs.h"

#include <restartmanager.h>
#include <tlhelp32.h>

#include "foundation/directory_walker.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "foundation/sorted_string_list.h"

namespace {

constexpr DWORD kNoSession = 0xFFFFFFFF;

typedef DWORD(WINAPI* RmStartSessionFunction)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RmEndSessionFunction)(DWORD);
typedef DWORD(WINAPI* RmRegisterResourcesFunction)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
typedef DWORD(WINAPI* RmGetListFunction)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
typedef DWORD(WINAPI* RmShutdownFunction)(DWORD, ULONG, RM_WRITE_STATUS_CALLBACK);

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

// Collects the files below a folder for the Restart Manager, up to a limit.
class FileCollector : public DirectoryVisitor {
 public:
  explicit FileCollector(SortedStringList& files) : files_(files) {}
  void fileFound(const wchar_t* path, const WIN32_FIND_DATAW&) override {
    if (files_.count() < RunningPrograms::kMaxRegisteredFiles) files_.add(duplicateString(path));
  }
  void directoryEntered(const wchar_t*) override {}

 private:
  SortedStringList& files_;
};

}  // namespace

RunningPrograms::RunningPrograms()
    : count_(0), closedCount_(0), ancestorCount_(0), restartSession_(kNoSession) {
  folder_[0] = L'\0';
  spared_[0] = L'\0';
}

RunningPrograms::~RunningPrograms() { forget(); }

void RunningPrograms::forget() {
  for (uint32_t i = 0; i < count_; ++i) programs_[i].process.reset();
  count_ = 0;
  if (restartSession_ != kNoSession && restartManager_.valid()) {
    auto endSession =
        restartManagerFunction<RmEndSessionFunction>(restartManager_.get(), "RmEndSession");
    if (endSession != nullptr) endSession(restartSession_);
  }
  restartSession_ = kNoSession;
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

bool RunningPrograms::add(DWORD processId, const wchar_t* image, bool byRestartManager,
                          RunningProgramsReport* report) {
  if (count_ >= kMaxPrograms || isExcluded(processId, image)) return false;
  Entry& entry = programs_[count_];
  entry.process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  // A process that cannot even be waited for has ended already, or is no program of ours.
  if (!entry.process.valid()) return false;
  RunningProgram& program = entry.program;
  program.processId = processId;
  program.byRestartManager = byRestartManager;
  boundedCopy(program.image, kPathUnits, image);
  TitleSearch search = {processId, program.name};
  program.name[0] = L'\0';
  EnumWindows(findTitle, reinterpret_cast<LPARAM>(&search));
  if (program.name[0] == L'\0') {
    const wchar_t* name = image;
    for (const wchar_t* at = image; *at != L'\0'; ++at) {
      if (isPathSeparator(*at)) name = at + 1;
    }
    boundedCopy(program.name, kPathUnits, name);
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
  if (!restartManager_.valid()) {
    // From the system folder only: the folder setup.exe was started from may hold anything.
    wchar_t path[kPathUnits];
    const UINT units = GetSystemDirectoryW(path, static_cast<UINT>(kPathUnits));
    if (units == 0 || units >= kPathUnits || !joinPath(path, path, L"rstrtmgr.dll")) return;
    restartManager_.reset(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!restartManager_.valid()) return;  // before Vista
  }
  HMODULE module = restartManager_.get();
  auto startSession = restartManagerFunction<RmStartSessionFunction>(module, "RmStartSession");
  auto registerResources =
      restartManagerFunction<RmRegisterResourcesFunction>(module, "RmRegisterResources");
  auto getList = restartManagerFunction<RmGetListFunction>(module, "RmGetList");
  if (startSession == nullptr || registerResources == nullptr || getList == nullptr) return;

  SortedStringList files(64, true, compareAppend);
  FileCollector collector(files);
  DirectoryWalker walker(&collector);
  walker.walk(folder_);
  if (files.count() == 0) return;
  HeapBlock<LPCWSTR> names(memoryAllocArray<LPCWSTR>(files.count()));
  HeapBlock<RM_PROCESS_INFO> infos(memoryAllocArray<RM_PROCESS_INFO>(kMaxPrograms));
  if (names.get() == nullptr || infos.get() == nullptr) return;
  for (uint32_t i = 0; i < files.count(); ++i) names.get()[i] = files.at(i);

  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD session = 0;
  if (startSession(&session, 0, key) != ERROR_SUCCESS) return;
  restartSession_ = session;  // ended by forget()
  if (registerResources(session, files.count(), names.get(), 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return;
  UINT needed = 0, got = kMaxPrograms;
  DWORD reasons = 0;
  const DWORD listed = getList(session, &needed, &got, infos.get(), &reasons);
  // ERROR_MORE_DATA: more than the room; the scan still sees the rest.
  if (listed != ERROR_SUCCESS) return;
  for (UINT i = 0; i < got && i < kMaxPrograms; ++i) {
    const RM_PROCESS_INFO& info = infos.get()[i];
    // Services and the system's own processes are not programs a person closes.
    if (info.ApplicationType != RmMainWindow && info.ApplicationType != RmOtherWindow &&
        info.ApplicationType != RmConsole && info.ApplicationType != RmUnknownApp) {
      continue;
    }
    wchar_t image[kPathUnits];
    if (!processImage(info.Process.dwProcessId, image)) boundedCopy(image, kPathUnits, info.strAppName);
    add(info.Process.dwProcessId, image, true, report);
  }
}

void RunningPrograms::scanProcesses(RunningProgramsReport* report) {
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    wchar_t image[kPathUnits];
    if (entry.th32ProcessID == 0 || !processImage(entry.th32ProcessID, image)) continue;
    if (liesBelow(image, folder_)) add(entry.th32ProcessID, image, false, report);
  }
}

uint32_t RunningPrograms::find(const wchar_t* folder, RunningProgramsReport* report) {
  forget();
  if (folder != folder_) boundedCopy(folder_, kPathUnits, folder);
  if (folder_[0] == L'\0' || !directoryExists(folder_)) return 0;
  findAncestors();
  askRestartManager(report);
  scanProcesses(report);
  return count_;
}

uint32_t RunningPrograms::close(DWORD waitMilliseconds, RunningProgramsReport* report) {
  if (count_ == 0) return 0;
  bool anyByRestartManager = false;
  for (uint32_t i = 0; i < count_; ++i) {
    const RunningProgram& program = programs_[i].program;
    if (program.byRestartManager) {
      anyByRestartManager = true;
      if (report != nullptr) report->closeAsked(program, 0);
      continue;
    }
    CloseRequest request = {program.processId, 0};
    EnumWindows(postClose, reinterpret_cast<LPARAM>(&request));
    if (report != nullptr) report->closeAsked(program, request.windows);
  }
  if (anyByRestartManager && restartSession_ != kNoSession) {
    // Without RmForceShutdown nothing is terminated: a program that does not answer stays.
    auto shutdown = restartManagerFunction<RmShutdownFunction>(restartManager_.get(), "RmShutdown");
    if (shutdown != nullptr) shutdown(restartSession_, 0, nullptr);
  }

  HANDLE waits[kMaxPrograms];
  for (uint32_t i = 0; i < count_; ++i) waits[i] = programs_[i].process.get();
  WaitForMultipleObjects(count_, waits, TRUE, waitMilliseconds);
  for (uint32_t i = 0; i < count_; ++i) {
    const bool ended = WaitForSingleObject(programs_[i].process.get(), 0) == WAIT_OBJECT_0;
    if (report != nullptr) report->closeOutcome(programs_[i].program, ended);
    if (ended && closedCount_ < kMaxPrograms) closed_[closedCount_++] = programs_[i].program;
  }
  return find(folder_, report);
}
