// The programs in use in-process: which files are the product's (payload, planted and
// earlier records, unsafe names), which running processes count (a product file, not merely
// a file in a product folder), what the Restart Manager's list may and may not close (an
// injected list with a service and Explorer), which closed programs may be started again
// (the caller's own only), and that nothing is started with an elevated token when there is
// no unelevated shell (an injected platform).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "running/product_files.h"
#include "running/running_programs.h"
#include "setup/program_start.h"
#include "test_support.h"

using testsupport::freshTestFolder;
using testsupport::makeDirectories;
using testsupport::writeFile;

namespace {

const wchar_t kGuid[] = L"{5A0D3C1E-7B2F-4E6A-9C8D-1F2E3D4C5B6A}";

std::wstring lower(std::wstring text) {
  for (auto& unit : text) unit = static_cast<wchar_t>(towlower(unit));
  return text;
}

TEST(ProductFiles, OnlySafeNamesBelowTheProductsFoldersCount) {
  const std::wstring dir = freshTestFolder(L"running_programs", L"names");
  ProductFiles files(dir.c_str(), L"Busy Notes");
  EXPECT_TRUE(files.add(kRootInstall, L"bin/helper.exe"));
  EXPECT_TRUE(files.add(kRootCommonAppData, L"tool.exe"));
  EXPECT_TRUE(files.add(kRootInstall, L"R\u00e9sum\u00e9/\u00c9diteur.exe"));
  // The same name in another case is the same file, met once.
  EXPECT_TRUE(files.add(kRootInstall, L"BIN/HELPER.exe"));
  const wchar_t* refused[] = {L"../outside.exe", L"C:\\Windows\\explorer.exe", L"\\\\server\\x.exe", L"a\\..\\..\\b.exe",
                              L""};
  for (const wchar_t* name : refused) EXPECT_FALSE(files.add(kRootInstall, name)) << name;
  EXPECT_EQ(files.count(), 3u);
  // Any case, either separator: the file system's comparison, letters beyond ASCII too.
  EXPECT_TRUE(files.contains((lower(dir) + L"/BIN/Helper.EXE").c_str()));
  EXPECT_TRUE(files.contains((dir + L"\\R\u00c9SUM\u00c9\\\u00e9DITEUR.EXE").c_str()));
  EXPECT_FALSE(files.contains((dir + L"\\Resume\\Editeur.exe").c_str()));
  EXPECT_TRUE(files.contains((std::wstring(files.root(kRootCommonAppData)) + L"\\tool.exe").c_str()));
  EXPECT_FALSE(files.contains((dir + L"\\bin\\other.exe").c_str()));
  EXPECT_FALSE(files.contains((dir + L"\\bin").c_str()));
  EXPECT_NE(std::wstring(files.root(kRootCommonAppData)).find(L"\\Busy Notes"), std::wstring::npos);

  // Without a product name the known folders themselves would be roots: none is taken.
  ProductFiles nameless(dir.c_str(), L"");
  EXPECT_EQ(nameless.root(kRootCommonAppData)[0], L'\0');
  EXPECT_FALSE(nameless.add(kRootLocalAppData, L"tool.exe"));
  ProductFiles climbing(dir.c_str(), L"..");
  EXPECT_EQ(climbing.root(kRootDocuments)[0], L'\0');
}

struct RecordCase {
  const char* name;
  std::string lines;  // after the header
  std::vector<std::wstring> expected;  // relative to the install folder, or "PD:" + name
};

TEST(ProductFiles, TheEarlierRecordCountsOnlyForThisProduct) {
  const std::string guid = testsupport::utf8(kGuid);
  const RecordCase cases[] = {
      {"this product", "GUID " + guid + "\nPRODUCT Busy Notes\nPF notes.exe\nPF bin\nPF bin/helper.exe\nPD tool.exe\n",
       {L"notes.exe", L"bin", L"bin\\helper.exe", L"PD:tool.exe"}},
      {"another product's record", "GUID {00000000-0000-0000-0000-000000000000}\nPRODUCT Busy Notes\nPF notes.exe\n",
       {}},
      {"another product name for the known folders",
       "GUID " + guid + "\nPRODUCT OtherVendor\nPF notes.exe\nPD tool.exe\nUL cache.exe\n", {L"notes.exe"}},
      {"lines that leave the folders", "GUID " + guid + "\nPRODUCT Busy Notes\nPF ../evil.exe\nPF C:/Windows/x.exe\n"
       "AP C:/Windows/explorer.exe\nPD ../../Windows/y.exe\n", {}},
      {"no GUID line first", "PF notes.exe\nGUID " + guid + "\nPF bin/helper.exe\n", {L"bin\\helper.exe"}},
  };
  for (const RecordCase& c : cases) {
    const std::wstring dir = freshTestFolder(L"running_programs", L"record");
    writeFile(dir + L"\\uninstall.info", "VERSION-1\n" + c.lines);
    ProductFiles files(dir.c_str(), L"Busy Notes");
    EXPECT_EQ(files.addRecord(kGuid), c.expected.size()) << c.name;
    EXPECT_EQ(files.count(), c.expected.size()) << c.name;
    for (const std::wstring& name : c.expected) {
      const std::wstring path = name.rfind(L"PD:", 0) == 0
                                    ? std::wstring(files.root(kRootCommonAppData)) + L"\\" + name.substr(3)
                                    : dir + L"\\" + name;
      EXPECT_TRUE(files.contains(path.c_str())) << c.name << ": " << testsupport::utf8(path);
    }
  }
  const std::wstring dir = freshTestFolder(L"running_programs", L"record");
  ProductFiles none(dir.c_str(), L"Busy Notes");
  EXPECT_EQ(none.addRecord(kGuid), 0u);  // no record there
}

// A process of a copy of this test program, started suspended in folder: it neither runs
// nor ends until the test ends it.
class SuspendedProgram {
 public:
  SuspendedProgram(const std::wstring& folder, const std::wstring& name) : image_(folder + L"\\" + name) {
    makeDirectories(folder);
    CopyFileW(testsupport::testProgramPath().c_str(), image_.c_str(), FALSE);
    std::wstring line = L"\"" + image_ + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(image_.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, folder.c_str(),
                       &startup, &process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
      id_ = process.dwProcessId;
    }
  }
  ~SuspendedProgram() { end(); }
  void end() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  const std::wstring& image() const { return image_; }

 private:
  std::wstring image_;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// The Restart Manager's answer and the owners of processes, as a test sets them.
class ListedPlatform : public RunningProgramsPlatform {
 public:
  uint32_t restartManagerList(const ProductFiles&, RM_PROCESS_INFO* out, uint32_t room) override {
    ++lists;
    uint32_t n = 0;
    for (const RM_PROCESS_INFO& info : listed) {
      bool ended = false;
      for (DWORD id : gone) ended = ended || id == info.Process.dwProcessId;
      if (n < room && !ended) out[n++] = info;
    }
    return n;
  }
  bool isCallersOwn(DWORD processId) override {
    for (DWORD other : othersProcesses) {
      if (other == processId) return false;
    }
    return true;
  }
  // A program "closes" on WM_CLOSE when the test has said so: its process is ended then.
  uint32_t closeWindows(DWORD processId) override {
    asked.push_back(processId);
    for (auto& closing : closes) {
      if (closing.first == processId && closing.second->started()) {
        closing.second->end();
        gone.push_back(processId);
        return 1;
      }
    }
    return 0;
  }
  void list(DWORD processId, RM_APP_TYPE type, const wchar_t* name) {
    RM_PROCESS_INFO info = {};
    info.Process.dwProcessId = processId;
    info.ApplicationType = type;
    lstrcpynW(info.strAppName, name, CCH_RM_MAX_APP_NAME);
    listed.push_back(info);
  }
  std::vector<RM_PROCESS_INFO> listed;
  std::vector<DWORD> othersProcesses;
  std::vector<DWORD> gone;  // ended: no longer listed
  std::vector<std::pair<DWORD, SuspendedProgram*>> closes;  // what ends on WM_CLOSE
  std::vector<DWORD> asked;  // what got WM_CLOSE
  int lists = 0;
};

class Report : public RunningProgramsReport {
 public:
  void programFound(const RunningProgram& program) override { found.push_back(program.processId); }
  void closeAsked(const RunningProgram& program, uint32_t) override {
    (program.kind == ProgramKind::Program ? asked : leftRunning).push_back(program.processId);
  }
  void closeOutcome(const RunningProgram& program, bool closed) override {
    if (closed) ended.push_back(program.processId);
  }
  std::vector<DWORD> found, asked, leftRunning, ended;
};

bool has(const std::vector<DWORD>& ids, DWORD id) {
  for (DWORD each : ids) {
    if (each == id) return true;
  }
  return false;
}

TEST(RunningPrograms, AProgramCountsByItsProductFileNotByItsFolder) {
  const std::wstring dir = freshTestFolder(L"running_programs", L"scan");
  SuspendedProgram product(dir + L"\\bin", L"notes.exe");
  SuspendedProgram stranger(dir + L"\\bin", L"stranger.exe");  // below the folder, no product file
  ASSERT_TRUE(product.started() && stranger.started());
  ProductFiles files(dir.c_str(), L"Busy Notes");
  ASSERT_TRUE(files.add(kRootInstall, L"bin\\notes.exe"));
  ListedPlatform platform;
  RunningPrograms programs(&platform);
  Report report;
  ASSERT_EQ(programs.find(files, &report), 1u);
  EXPECT_EQ(programs.at(0).processId, product.id());
  EXPECT_EQ(programs.at(0).kind, ProgramKind::Program);
  EXPECT_TRUE(programs.at(0).callersOwn);
  EXPECT_FALSE(has(report.found, stranger.id()));

  // Without product files nothing counts, whatever runs in the folder.
  ProductFiles empty(dir.c_str(), L"Busy Notes");
  EXPECT_EQ(programs.find(empty, nullptr), 0u);
  EXPECT_EQ(platform.lists, 1);  // and the Restart Manager is not even asked
}

// rundll32 with a copy of the hold plug-in as the product's library: its postInstall waits
// (for the file release) with the library loaded.
TEST(RunningPrograms, AProgramThatLoadedAProductLibraryCounts) {
  const std::wstring dir = freshTestFolder(L"running_programs", L"module");
  const std::wstring library = dir + L"\\notes.dll";
  ASSERT_TRUE(CopyFileW((testsupport::testProgramFolder() + L"\\hold-plugin\\install-plugin.dll").c_str(),
                        library.c_str(), FALSE));
  const std::wstring release = dir + L"\\release";
  SetEnvironmentVariableW(L"WIZARD_TEST_HOLD", release.c_str());
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(system) + L"\\rundll32.exe\" \"" + library + L"\",postInstall";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup, &process));
  SetEnvironmentVariableW(L"WIZARD_TEST_HOLD", nullptr);
  CloseHandle(process.hThread);
  for (int waited = 0; waited < 600 && !testsupport::pathExists(release + L".held"); ++waited) Sleep(50);
  EXPECT_TRUE(testsupport::pathExists(release + L".held"));

  ProductFiles files(dir.c_str(), L"Busy Notes");
  ASSERT_TRUE(files.add(kRootInstall, L"notes.dll"));
  ListedPlatform platform;
  RunningPrograms programs(&platform);
  EXPECT_EQ(programs.find(files, nullptr), 1u);
  if (programs.count() == 1) EXPECT_EQ(programs.at(0).processId, process.dwProcessId);
  // Another library of the same folder is no reason.
  ProductFiles other(dir.c_str(), L"Busy Notes");
  ASSERT_TRUE(other.add(kRootInstall, L"other.dll"));
  EXPECT_EQ(programs.find(other, nullptr), 0u);

  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
}

TEST(RunningPrograms, ServicesAndExplorerTheRestartManagerNamesAreNeverClosed) {
  const std::wstring dir = freshTestFolder(L"running_programs", L"restart_manager");
  SuspendedProgram holder(dir, L"viewer.exe");  // holds a product file open, says the list
  ASSERT_TRUE(holder.started());
  ProductFiles files(dir.c_str(), L"Busy Notes");
  ASSERT_TRUE(files.add(kRootInstall, L"notes.dll"));
  ListedPlatform platform;
  const DWORD service = 0x7FFFFF00, explorer = 0x7FFFFF04, critical = 0x7FFFFF08;
  platform.list(service, RmService, L"Busy Notes Sync");
  platform.list(explorer, RmExplorer, L"Windows Explorer");
  platform.list(holder.id(), RmMainWindow, L"Viewer");
  platform.list(critical, RmCritical, L"csrss");
  RunningPrograms programs(&platform);
  Report report;
  ASSERT_EQ(programs.find(files, &report), 4u);
  for (uint32_t i = 0; i < programs.count(); ++i) {
    const RunningProgram& program = programs.at(i);
    EXPECT_TRUE(program.byRestartManager);
    if (program.processId == service) EXPECT_EQ(program.kind, ProgramKind::Service);
    if (program.processId == explorer) EXPECT_EQ(program.kind, ProgramKind::Explorer);
    if (program.processId == critical) EXPECT_EQ(program.kind, ProgramKind::Critical);
    if (program.processId == holder.id()) EXPECT_EQ(program.kind, ProgramKind::Program);
  }

  // The viewer ends on WM_CLOSE; the service, Explorer and the critical process are never
  // asked and are found again: programs that would not close.
  platform.closes.emplace_back(holder.id(), &holder);
  const uint32_t left = programs.close(2000, &report);
  EXPECT_EQ(platform.asked, std::vector<DWORD>{holder.id()});
  EXPECT_EQ(report.asked, std::vector<DWORD>{holder.id()});
  EXPECT_EQ(report.leftRunning.size(), 3u);
  EXPECT_TRUE(has(report.leftRunning, service) && has(report.leftRunning, explorer) && has(report.leftRunning, critical));
  EXPECT_EQ(report.ended, std::vector<DWORD>{holder.id()});
  EXPECT_EQ(left, 3u);
  EXPECT_FALSE(has(report.ended, service) || has(report.ended, explorer));
  // Only the viewer may be started again, by the path it ran from.
  ASSERT_EQ(programs.closedCount(), 1u);
  EXPECT_EQ(lower(programs.closedAt(0).image), lower(holder.image()));
}

// Of the programs that ended, only the caller's own that a WM_CLOSE on this desktop ended.
TEST(RunningPrograms, OnlyTheCallersOwnProcessesAreStartedAgain) {
  const std::wstring dir = freshTestFolder(L"running_programs", L"owners");
  SuspendedProgram own(dir, L"notes.exe");
  SuspendedProgram others(dir, L"helper.exe");
  ASSERT_TRUE(own.started() && others.started());
  ProductFiles files(dir.c_str(), L"Busy Notes");
  files.add(kRootInstall, L"notes.exe");
  files.add(kRootInstall, L"helper.exe");
  ListedPlatform platform;
  platform.othersProcesses.push_back(others.id());  // another user's, or another session's
  RunningPrograms programs(&platform);
  SuspendedProgram quitting(dir, L"viewer.exe");  // ends by itself, not asked to close
  ASSERT_TRUE(quitting.started());
  files.add(kRootInstall, L"viewer.exe");
  ASSERT_EQ(programs.find(files, nullptr), 3u);
  platform.closes.emplace_back(own.id(), &own);
  platform.closes.emplace_back(others.id(), &others);
  quitting.end();
  Report report;
  EXPECT_EQ(programs.close(2000, &report), 0u);
  EXPECT_EQ(report.ended.size(), 3u);  // all ended
  ASSERT_EQ(programs.closedCount(), 1u);  // only one to start again
  EXPECT_EQ(programs.closedAt(0).processId, own.id());
}

// A start as the system would do it, with what a test decides about the shell.
class StartPlatform : public ProgramStartPlatform {
 public:
  bool isElevated() override { return elevated; }
  bool openUnelevatedShell(KernelHandle& shell) override {
    if (!shellThere) return false;
    // Any real process handle stands for the shell's (this process's own, duplicated).
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    shell.reset(copy);
    return copy != nullptr;
  }
  bool create(const wchar_t*, const wchar_t*, HANDLE parent) override {
    creates.push_back(parent != nullptr);
    return true;
  }
  bool elevated = false;
  bool shellThere = false;
  std::vector<bool> creates;  // whether each went through a parent
};

TEST(ProgramStart, NothingStartsWithTheElevatedTokenWithoutAnUnelevatedShell) {
  struct Case {
    bool elevated, shell;
    uint32_t result;
    std::vector<bool> creates;
  };
  const Case cases[] = {
      {true, false, kStartNoShell, {}},  // a deployment tool's SYSTEM service: no desktop shell
      {true, true, kStartOk, {true}},    // elevated: only as the shell's child
      {false, false, kStartOk, {false}}, // unelevated: this process's own token is the person's
      {false, true, kStartOk, {false}},
  };
  for (const Case& c : cases) {
    StartPlatform platform;
    platform.elevated = c.elevated;
    platform.shellThere = c.shell;
    EXPECT_EQ(canStartWithOwnRights(&platform), c.result == kStartOk) << c.elevated << c.shell;
    EXPECT_EQ(startWithOwnRights(L"C:\\Busy Notes\\notes.exe", L"C:\\Busy Notes", &platform), c.result)
        << c.elevated << c.shell;
    EXPECT_EQ(platform.creates, c.creates) << c.elevated << c.shell;
  }
}

}  // namespace
