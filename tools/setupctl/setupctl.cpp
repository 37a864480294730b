// setupctl: a reference setup controller. It serves the product's named pipe, starts the
// installer on a setup module, sends the installation choices, draws the progress the
// installer reports and succeeds only when the installer has sent its final 100.
//
//   setupctl [--dir <install-dir>] [--bits 32|64] [--shortcut] [--installer <path>]
//            [--stats] [--progress-log <file>] [--installer-log <file>] <module>
//
// Exit codes: 0 installed (100 received), 1 the installation failed, 2 bad usage (nothing
// was started).
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32 (K32GetProcessMemoryInfo)
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/properties_file.h"
#include "controller/install_controller.h"
#include "tools/common/tool_support.h"

namespace {

constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr int kBarWidth = 40;
// The installer's exit code when it could not load "install.properties".
constexpr DWORD kInstallerNoProperties = 6;

const wchar_t kSynopsis[] =
    L"setupctl [--dir <install-dir>] [--bits 32|64] [--shortcut] [--installer <path>] [--stats] "
    L"[--progress-log <file>] [--installer-log <file>] <module>";

const wchar_t kHelp[] =
    L"Installs a product with the installer, acting as its setup controller.\n"
    L"Run it in the folder that holds install.properties and the uninstaller.\n"
    L"\n"
    L"  <module>               the setup module (the product's package archives)\n"
    L"  --dir <install-dir>    install directory, at most 259 characters; default:\n"
    L"                         %ProgramFiles%\\<productName> (%ProgramW6432% with --bits 64)\n"
    L"  --bits 32|64           which payload to install; default 32\n"
    L"  --shortcut             ask for a desktop shortcut; default none\n"
    L"  --installer <path>     the installer to start; default installer.exe beside setupctl.exe\n"
    L"  --stats                print the installer's peak working set and peak private memory\n"
    L"                         (committed bytes, PeakPagefileUsage) when it has exited\n"
    L"  --progress-log <file>  write every percentage received to <file>, one per line\n"
    L"  --installer-log <file> keep the installer's diagnostic lines in <file>; default: discarded,\n"
    L"                         so that they do not break up the progress bar\n"
    L"  --                     what follows is the module, even when it begins with -\n"
    L"  --help, --version      this text; the version\n"
    L"\n"
    L"Exit codes: 0 installed, 1 installation failed, 2 bad usage (nothing started).\n";

struct Options {
  std::wstring dir;
  bool dirGiven = false;
  int bits = 32;
  bool shortcut = false;
  std::wstring installer;
  bool stats = false;
  std::wstring progressLog;
  std::wstring installerLog;
  std::wstring module;
  bool help = false;
};

// Prints "setupctl: <problem>. usage: ..." on one line and answers the usage exit code.
int usageError(const std::wstring& problem) {
  std::fwprintf(stderr, L"setupctl: %ls. usage: %ls\n", problem.c_str(), kSynopsis);
  return kExitUsage;
}

// Prints "setupctl: <problem>" for a run that cannot start (nothing was started) and answers
// the usage exit code.
int refuse(const std::wstring& problem) {
  std::fwprintf(stderr, L"setupctl: %ls\n", problem.c_str());
  return kExitUsage;
}

// Prints "setupctl: installation failed: <reason>" and answers the failure exit code.
int installFailed(const std::wstring& reason) {
  std::fwprintf(stderr, L"setupctl: installation failed: %ls\n", reason.c_str());
  return kExitFailed;
}

// Fills options from the command line; answers an empty string, or the problem found.
std::wstring parseOptions(int argc, wchar_t** argv, Options& options) {
  bool moduleGiven = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    auto value = [&](std::wstring& into) -> bool {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (!optionsEnded && argument.size() > 1 && argument[0] == L'-') {
      std::wstring text;
      if (argument == L"--") {
        optionsEnded = true;
      } else if (argument == L"--help" || argument == L"-h") {
        options.help = true;
      } else if (argument == L"--dir") {
        if (!value(options.dir)) return L"--dir needs a directory";
        options.dirGiven = true;
      } else if (argument == L"--bits") {
        if (!value(text)) return L"--bits needs 32 or 64";
        if (text == L"32") {
          options.bits = 32;
        } else if (text == L"64") {
          options.bits = 64;
        } else {
          return L"--bits must be 32 or 64, not \"" + text + L"\"";
        }
      } else if (argument == L"--shortcut") {
        options.shortcut = true;
      } else if (argument == L"--installer") {
        if (!value(options.installer) || options.installer.empty()) return L"--installer needs a path";
      } else if (argument == L"--stats") {
        options.stats = true;
      } else if (argument == L"--progress-log") {
        if (!value(options.progressLog) || options.progressLog.empty()) return L"--progress-log needs a file";
      } else if (argument == L"--installer-log") {
        if (!value(options.installerLog) || options.installerLog.empty()) return L"--installer-log needs a file";
      } else {
        return L"unknown option \"" + argument + L"\"";
      }
      continue;
    }
    if (moduleGiven) return L"only one setup module may be given";
    options.module = argument;
    moduleGiven = true;
  }
  if (options.help) return std::wstring();
  if (!moduleGiven || options.module.empty()) return L"no setup module given";
  return std::wstring();
}

std::wstring environmentValue(const wchar_t* name) {
  wchar_t buffer[kPathUnits];
  const DWORD length = GetEnvironmentVariableW(name, buffer, kPathUnits);
  if (length == 0 || length >= kPathUnits) return std::wstring();
  return std::wstring(buffer, length);
}

// The default install directory: the Program Files folder of the payload's bitness, then
// the product's name.
std::wstring defaultInstallDir(int bits, const wchar_t* productName) {
  std::wstring programFiles;
  // A 32-bit process sees the 32-bit folder as ProgramFiles; the native one is ProgramW6432.
  if (bits == 64) programFiles = environmentValue(L"ProgramW6432");
  if (programFiles.empty()) programFiles = environmentValue(L"ProgramFiles");
  if (programFiles.empty()) programFiles = L"C:\\Program Files";
  if (programFiles.back() != L'\\') programFiles += L'\\';
  return programFiles + productName;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The installer's memory peaks so far; 0 where the platform does not tell.
struct MemoryPeaks {
  uint64_t workingSet = 0;
  uint64_t privateBytes = 0;  // committed private memory: what a 32-bit process runs out of
};

// Raises peaks to the process's counters. The current private bytes count as well, in case
// the platform keeps no peak of its own.
void samplePeaks(HANDLE process, MemoryPeaks& peaks) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(process, &counters, sizeof(counters))) return;
  const uint64_t privateBytes =
      counters.PeakPagefileUsage > counters.PagefileUsage ? counters.PeakPagefileUsage : counters.PagefileUsage;
  if (counters.PeakWorkingSetSize > peaks.workingSet) peaks.workingSet = counters.PeakWorkingSetSize;
  if (privateBytes > peaks.privateBytes) peaks.privateBytes = privateBytes;
}

void printPeak(const wchar_t* name, uint64_t value) {
  if (value != 0) {
    std::fwprintf(stdout, L"%ls: %llu\n", name, static_cast<unsigned long long>(value));
  } else {
    std::fwprintf(stdout, L"%ls: unavailable\n", name);
  }
}

void drawBar(int32_t percent) {
  const int shown = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  const int filled = shown * kBarWidth / 100;
  std::wstring bar(static_cast<size_t>(filled), L'#');
  bar.append(static_cast<size_t>(kBarWidth - filled), L' ');
  std::fwprintf(stdout, L"\r[%ls] %3d%%", bar.c_str(), shown);
  std::fflush(stdout);
}

// Draws the bar and logs the values the installer reports; samples the installer's memory
// peaks with --stats.
class ProgressDisplay : public ControllerListener {
 public:
  ProgressDisplay(bool stats, FILE* progressLog) : stats_(stats), progressLog_(progressLog) {}

  void onStarted(HANDLE process) override {
    process_ = process;
    samplePeak();
  }
  void onConnected() override { samplePeak(); }
  void onValue(int32_t value) override {
    samplePeak();  // every value, the final 100 too: the installer exits right after it
    if (progressLog_ != nullptr) {
      std::fprintf(progressLog_, "%ld\n", static_cast<long>(value));
      std::fflush(progressLog_);
    }
    // The installer reports after every entry; the bar is redrawn only when it moves.
    if (!barShown || value != shownValue_) drawBar(value);
    shownValue_ = value;
    barShown = true;
  }
  void onExited(HANDLE) override { samplePeak(); }

  bool barShown = false;
  MemoryPeaks peaks;

 private:
  // Windows keeps an exited process's counters for its handle's holders; Wine may not, so
  // the peak is sampled while the installer runs and the largest value is reported. Each
  // sample is a call into the system, so only --stats takes them.
  void samplePeak() {
    if (!stats_ || process_ == nullptr) return;
    samplePeaks(process_, peaks);
  }

  bool stats_;
  FILE* progressLog_;
  HANDLE process_ = nullptr;
  int32_t shownValue_ = 0;
};

int run(const Options& options) {
  ProductProperties properties(L"install.properties");
  if (!properties.properties.isLoaded())
    return refuse(L"cannot load install.properties from the current directory (missing or empty)");
  if (properties.productGUID == nullptr) return refuse(L"install.properties has no productGUID");
  if (properties.productGUID[0] == L'\0') return refuse(L"the productGUID in install.properties is empty");

  Options job = options;
  if (!job.dirGiven) {
    if (properties.productName == nullptr || properties.productName[0] == L'\0')
      return refuse(L"no --dir given and install.properties has no productName");
    job.dir = defaultInstallDir(job.bits, properties.productName);
  }
  if (job.dir.empty()) return refuse(L"the install directory is empty");
  if (job.dir.size() >= kPathUnits) return refuse(L"the install directory is longer than 259 characters");

  // The installer opens the module relative to the same current directory; a full path
  // also lets it tell a mapped drive from a local one.
  const std::wstring module = fullPath(job.module);
  if (!module.empty()) job.module = module;
  if (!isFile(job.module)) return refuse(L"setup module not found: " + job.module);
  if (job.module.size() >= kPathUnits) return refuse(L"the setup module's path is longer than 259 characters");
  if (job.installer.empty()) job.installer = besideThisProgram(L"installer.exe");
  if (!isFile(job.installer)) return refuse(L"installer not found: " + job.installer);

  FILE* progressLog = nullptr;
  if (!job.progressLog.empty()) {
    progressLog = _wfopen(job.progressLog.c_str(), L"wb");
    if (progressLog == nullptr) return refuse(L"cannot create the progress log " + job.progressLog);
  }
  struct LogCloser {
    FILE* file;
    ~LogCloser() {
      if (file != nullptr) std::fclose(file);
    }
  } logCloser{progressLog};

  // The installer's output ("Unpacking - ..." lines) goes to the log, or nowhere (no
  // standard handles, as a GUI program normally runs), never to this console, where it
  // would break up the progress bar.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  FileHandle installerOutput;
  if (!job.installerLog.empty()) {
    installerOutput.reset(CreateFileW(job.installerLog.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!installerOutput.valid()) return refuse(L"cannot create the installer log " + job.installerLog);
  }

  InstallController controller;
  if (controller.serve(properties.productGUID) != kControllerOk) {
    return installFailed(L"cannot create the pipe " + std::wstring(controller.pipeName()) + L" (error " +
                         std::to_wstring(controller.lastError()) + L"); is another setup of this product running?");
  }
  ProgressDisplay display(job.stats, progressLog);
  ControllerRequest request = {};
  request.installer = job.installer.c_str();
  request.module = job.module.c_str();
  request.output = installerOutput.valid() ? installerOutput.get() : nullptr;
  request.installDir = job.dir.c_str();
  request.bits = static_cast<uint32_t>(job.bits);
  request.shortcut = job.shortcut;
  const uint32_t result = controller.run(request, display);
  if (display.barShown) std::fwprintf(stdout, L"\n");

  std::wstring failure;
  if (result == kControllerStartFailed) {
    return installFailed(L"cannot start " + job.installer + L" (error " + std::to_wstring(controller.lastError()) + L")");
  } else if (result == kControllerNotConnected) {
    const DWORD code = controller.installerExitCode();
    failure = L"the installer exited with code " + std::to_wstring(code) + L" before connecting to the pipe";
    if (code == kInstallerNoProperties) failure += L" (it could not load install.properties)";
  } else if (result != kControllerOk) {
    // The exit code tells a failed run (the installer's own code) from a crash.
    failure = L"the installer closed the pipe without completing (exit code " +
              std::to_wstring(controller.installerExitCode()) + L")";
  }
  const bool completed = result == kControllerOk;
  if (options.stats) {
    printPeak(L"peak-working-set-bytes", display.peaks.workingSet);
    printPeak(L"peak-private-bytes", display.peaks.privateBytes);
  }
  std::fflush(stdout);
  if (!completed) return installFailed(failure);
  std::fwprintf(stdout, L"setupctl: installed into %ls\n", job.dir.c_str());
  return kExitInstalled;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (printedVersion(L"setupctl", argc, argv)) return 0;
  Options options;
  const std::wstring problem = parseOptions(argc, argv, options);
  if (!problem.empty()) return usageError(problem);
  if (options.help) {
    std::fwprintf(stdout, L"usage: %ls\n\n%ls", kSynopsis, kHelp);
    return kExitInstalled;
  }
  return run(options);
}
