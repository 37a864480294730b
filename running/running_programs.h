// RunningPrograms: the programs that keep the product's files in use (ProductFiles), found
// before an install or an uninstall, asked to close by WM_CLOSE (never terminated), and
// listed again afterwards so that the caller can start the closed ones of its own again. Shared by setup.exe and the uninstaller; runtime-free, and rstrtmgr.dll is loaded
// from the system folder only when it is there (it is no import of either program).
#pragma once
#include <stdint.h>
#include <windows.h>
#include <restartmanager.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "running/product_files.h"

// What the Restart Manager says a process is. Only a Program is ever asked to close: a
// service, Explorer or a process the system cannot run without is left running, as a
// program that would not close (its files are replaced at the restart).
enum class ProgramKind : uint8_t { Program, Service, Explorer, Critical };

struct RunningProgram {
  DWORD processId;
  wchar_t image[kPathUnits];  // the executable's full path; empty when it cannot be read
  wchar_t name[kPathUnits];   // the title of its main window, else the executable's file name
  bool byRestartManager;      // the Restart Manager named it (it holds a product file open)
  ProgramKind kind;
  // A process of the caller's own user in the caller's own session: the only kind that is
  // ever started again after it closed.
  bool callersOwn;
};

// What a find or a close does, for a log. Every slot is called on the caller's thread.
class RunningProgramsReport {
 public:
  virtual ~RunningProgramsReport() {}
  // A program found (find and the look after a close).
  virtual void programFound(const RunningProgram& program) = 0;
  // Closing asked: windows is the number of top-level windows that got WM_CLOSE. For a
  // program of another kind than Program nothing was asked (windows 0): it is left running.
  virtual void closeAsked(const RunningProgram& program, uint32_t windows) = 0;
  // After the wait: closed is whether its process has ended.
  virtual void closeOutcome(const RunningProgram& program, bool closed) = 0;
};

// What RunningPrograms asks of the system; tests put a list of their own in its place.
class RunningProgramsPlatform {
 public:
  virtual ~RunningProgramsPlatform() {}
  // In: files (the product's files; those that exist are registered), room entries of out.
  // Answers how many processes the Restart Manager lists as holding one of them (at most
  // room), 0 where rstrtmgr.dll is absent or refuses.
  virtual uint32_t restartManagerList(const ProductFiles& files, RM_PROCESS_INFO* out, uint32_t room) = 0;
  // Whether the process runs as the caller's own user in the caller's own session.
  virtual bool isCallersOwn(DWORD processId) = 0;
  // Posts WM_CLOSE to every top-level window of the process on the caller's desktop;
  // answers how many got it.
  virtual uint32_t closeWindows(DWORD processId) = 0;
};

// About 34 KB: callers keep one on the heap (new, checked for null).
class RunningPrograms {
 public:
  // At most this many programs are kept per look; more are not reported.
  static constexpr uint32_t kMaxPrograms = 16;
  // The Restart Manager gets at most this many of the product's files.
  static constexpr uint32_t kMaxRegisteredFiles = 2000;
  // How long close() waits for the programs to end.
  static constexpr DWORD kCloseWaitMilliseconds = 30000;

  // In: platform (borrowed; null: the system's own Restart Manager and tokens).
  explicit RunningPrograms(RunningProgramsPlatform* platform = nullptr);
  ~RunningPrograms();
  RunningPrograms(const RunningPrograms&) = delete;
  RunningPrograms& operator=(const RunningPrograms&) = delete;

  // In: files (borrowed until the next find; close looks again with them), report (may be
  // null). Forgets the last look, then looks: the Restart Manager about the product's files
  // that exist, and a scan of the running processes whose executable, or a module they have
  // loaded, is one of files. A process that merely lies in a product folder does not count.
  // This process and its ancestors never count, nor a process whose executable is spared
  // (see spare). Answers the number found.
  uint32_t find(const ProductFiles& files, RunningProgramsReport* report);

  // In: image, an executable path that find never reports (the uninstaller's own first
  // process, which waits for its copy in the install folder). Null or empty clears it.
  void spare(const wchar_t* image);

  uint32_t count() const { return count_; }
  // index below count().
  const RunningProgram& at(uint32_t index) const { return programs_[index].program; }

  // Asks every Program of the last look to close: WM_CLOSE to each of its top-level windows
  // on this desktop (nothing is terminated, and nothing is shut down through the Restart
  // Manager). Services, Explorer and critical processes are left running. Waits until the
  // asked ones have ended or waitMilliseconds have passed, notes the ended ones of the
  // caller's own (callersOwn, with a readable image) as closed, and looks again (find with
  // the same files). Only a program that was asked (a window of it on this desktop got
  // WM_CLOSE) counts as closed by it. Answers the number of programs still found then.
  uint32_t close(DWORD waitMilliseconds, RunningProgramsReport* report);

  // The programs that close() ended and that may be started again, in the order they were
  // found (kept across looks), each with the image recorded when it closed.
  uint32_t closedCount() const { return closedCount_; }
  const RunningProgram& closedAt(uint32_t index) const { return closed_[index]; }
  // Empties that list (the caller has started them again).
  void forgetClosed() { closedCount_ = 0; }

 private:
  struct Entry {
    RunningProgram program;
    KernelHandle process;  // SYNCHRONIZE, so that the id cannot be reused under us
    uint32_t windowsAsked;  // by the last close
  };

  void forget();
  bool add(DWORD processId, const wchar_t* image, const wchar_t* shownName, bool byRestartManager, ProgramKind kind,
           RunningProgramsReport* report);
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
  RunningProgramsPlatform* platform_;
  HeapObject<RunningProgramsPlatform> systemPlatform_;
  const ProductFiles* files_;
  wchar_t spared_[kPathUnits];
};
