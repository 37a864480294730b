// The test program's own main: it runs the tests, unless it was started again by the code
// under test (through "runas", or as a temporary copy), in which case it reports how it was
// started and exits.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "launch_report.h"
#include "uninstall/uninstall_command.h"

namespace {

// Answers whether this process was started again by the code under test; then exitCode is
// what it exits with.
bool reportIfRelaunched(int* exitCode) {
  *exitCode = 0;
  wchar_t argument[kPathUnits];
  commandLineArgument(argument, kPathUnits);
  const std::wstring text = argument;
  const std::wstring flag = std::wstring(kRecordLaunchFlag) + L" ";
  if (text.compare(0, flag.size(), flag) == 0) {
    writeLaunchReport(text.substr(flag.size()));
    return true;
  }
  wchar_t module[MAX_PATH];
  DWORD units = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (units > 4 && _wcsicmp(module + units - 4, L".tmp") == 0) {
    // A temporary copy: the install directory it is given says how it ends (see
    // kTempCopyDoneSuffix and kTempCopyFailSuffix).
    UninstallCommand command;
    parseUninstallCommand(argument, &command);
    const std::wstring directory = command.directory;
    writeLaunchReport(directory + L"\\" + kTempCopyReportName);
    auto endsWith = [&](const wchar_t* suffix) {
      const std::wstring end = suffix;
      return directory.size() >= end.size() && directory.compare(directory.size() - end.size(), end.size(), end) == 0;
    };
    if (command.doneEvent != 0 && endsWith(kTempCopyDoneSuffix)) SetEvent(reinterpret_cast<HANDLE>(command.doneEvent));
    if (endsWith(kTempCopyFailSuffix)) *exitCode = kExitFailed;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  if (reportIfRelaunched(&exitCode)) return exitCode;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
