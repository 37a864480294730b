// RunningPrograms: the programs that keep an install folder's files in use, found before an
// install or an uninstall, closed as the Restart Manager closes desktop programs (never
// terminated), and listed again afterwards so that the caller can start the closed ones
// again. Shared by setup.exe and the uninstaller; runtime-free, and rstrtmgr.dll is loaded
// from the system folder only when it is there (it is no import of either program).
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/output_file.h"

struct RunningProgram {
  DWORD processId;
  wchar_t image[kPathUnits];  // the executable's full path
  wchar_t name[kPathUnits];   // the title of its main window, else the executable's file name
  bool byRestartManager;      // the Restart Manager named it (it is closed through RmShutdown)
};

// What a find or a close does, for a log. Every slot is called on the caller's thread.
class RunningProgramsReport {
 public:
  virtual ~RunningProgramsReport() {}
  // A program found (find and the look after a close).
  virtual void programFound(const RunningProgram& program) = 0;
  // Closing asked: windows is the number of top-level windows that got WM_CLOSE.
  virtual void closeAsked(const RunningProgram& program, uint32_t windows) = 0;
  // After the wait: closed is whether its process has ended.
  virtual void closeOutcome(const RunningProgram& program, bool closed) = 0;
};

// About 34 KB: callers keep one on the heap (new, checked for null).
class RunningPrograms {
 public:
  // At most this many programs are kept per look; more are not reported.
  static constexpr uint32_t kMaxPrograms = 16;
  // The Restart Manager gets at most this many files of the folder.
  static constexpr uint32_t kMaxRegisteredFiles = 2000;
  // How long close() waits for the programs to end.
  static constexpr DWORD kCloseWaitMilliseconds = 30000;

  RunningPrograms();
  ~RunningPrograms();
  RunningPrograms(const RunningPrograms&) = delete;
  RunningPrograms& operator=(const RunningPrograms&) = delete;

  // In: folder (the install folder, at most 259 units; null or empty finds nothing), report
  // (may be null). Forgets the last look, then looks: the Restart Manager about the files
  // below folder (where rstrtmgr.dll answers), and in every case a scan of the running
  // processes whose executable lies below folder. This process and its ancestors never
  // count, nor a process whose executable is spared (see spare). Answers the number found.
  uint32_t find(const wchar_t* folder, RunningProgramsReport* report);

  // In: image, an executable path that find never reports (the uninstaller's own first
  // process, which waits for its copy in the install folder). Null or empty clears it.
  void spare(const wchar_t* image);

  uint32_t count() const { return count_; }
  // index below count().
  const RunningProgram& at(uint32_t index) const { return programs_[index].program; }

  // Asks every program of the last look to close: RmShutdown (without force) for those the
  // Restart Manager named, WM_CLOSE to every top-level window of the others. Waits until all
  // have ended or waitMilliseconds have passed, notes the ended ones as closed, and looks
  // again (find on the same folder). Answers the number of programs still found then.
  uint32_t close(DWORD waitMilliseconds, RunningProgramsReport* report);

  // The programs that close() ended, in the order they were found (kept across looks).
  uint32_t closedCount() const { return closedCount_; }
  const RunningProgram& closedAt(uint32_t index) const { return closed_[index]; }
  // Empties that list (the caller has started them again).
  void forgetClosed() { closedCount_ = 0; }

 private:
  struct Entry {
    RunningProgram program;
    KernelHandle process;  // SYNCHRONIZE, so that the id cannot be reused under us
  };

  void forget();
  bool add(DWORD processId, const wchar_t* image, bool byRestartManager, RunningProgramsReport* report);
  bool isExcluded(DWORD processId, const wchar_t* image) const;
  void askRestartManager(RunningProgramsReport* report);
  void scanProcesses(RunningProgramsReport* report);
  void findAncestors();

  Entry programs_[kMaxPrograms];
  RunningProgram closed_[kMaxPrograms];
  uint32_t count_;
  uint32_t closedCount_;
  DWORD ancestors_[16];
  uint32_t ancestorCount_;
  DWORD restartSession_;     // 0xFFFFFFFF: none
  ModuleHandle restartManager_;
  wchar_t folder_[kPathUnits];
  wchar_t spared_[kPathUnits];
};
