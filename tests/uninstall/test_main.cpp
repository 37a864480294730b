// The test program's own main: it runs the tests, unless it was started again by the code
// under test (through "runas", or as a temporary copy), in which case it reports how it was
// started and exits.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "launch_report.h"

namespace {

bool reportIfRelaunched() {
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
    writeLaunchReport(text + L"\\" + kTempCopyReportName);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (reportIfRelaunched()) return 0;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
