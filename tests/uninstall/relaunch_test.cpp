// The two ways the uninstaller starts itself again: through "runas", and as a temporary
// copy that is deleted once it has exited. The started program is this test program; its
// main (test_main.cpp) writes down how it was started and exits.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launch_report.h"
#include "uninstall/uninstall_main.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Waits, bounded by a generous number of short sleeps, until ready() holds.
template <typename Ready>
bool pollFor(Ready ready) {
  for (int attempt = 0; attempt < 1200; ++attempt) {
    if (ready()) return true;
    Sleep(100);
  }
  return ready();
}

TEST(RelaunchElevated, StartsThisExecutableWithTheParameters) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"relaunch\\elevated");
  const std::wstring report = dir + L"\\report.txt";
  const std::wstring parameters = std::wstring(kRecordLaunchFlag) + L" " + report;
  relaunchElevated(parameters.c_str());
  ASSERT_TRUE(pollFor([&] { return launchReportComplete(report); })) << "the relaunched program never reported";
  LaunchReport launched = readLaunchReport(report);
  EXPECT_EQ(launched.argument, parameters);
  EXPECT_EQ(_wcsicmp(launched.module.c_str(), testProgramPath().c_str()), 0);
  // The elevated instance runs in the executable's directory.
  EXPECT_EQ(_wcsicmp(launched.currentDirectory.c_str(), testProgramFolder().c_str()), 0);
}

TEST(RelaunchFromTempCopy, StartsADeleteOnCloseCopyWithTheInstallDirectory) {
  // Blanks in the install directory reach the child unquoted, as the whole rest of its line.
  const std::wstring dir = freshFolder(L"uninstall_tests", L"relaunch\\Install Dir  With Blanks");
  relaunchFromTempCopy(dir.c_str());
  const std::wstring report = dir + L"\\" + kTempCopyReportName;
  ASSERT_TRUE(pollFor([&] { return launchReportComplete(report); })) << "the temporary copy never reported";
  LaunchReport launched = readLaunchReport(report);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring copy = launched.module;
  EXPECT_EQ(_wcsnicmp(copy.c_str(), temp, wcslen(temp)), 0) << "the copy is not in the temporary folder";
  const std::wstring name = copy.substr(copy.find_last_of(L"\\/") + 1);
  EXPECT_EQ(_wcsnicmp(name.c_str(), L"uni", 3), 0);
  EXPECT_EQ(_wcsicmp(name.substr(name.size() - 4).c_str(), L".tmp"), 0);
  EXPECT_EQ(launched.commandLine, L"\"" + copy + L"\" " + dir);
  EXPECT_EQ(launched.argument, dir);
  // Once the copy has exited, the last delete-on-close handle is gone and so is the file.
  EXPECT_TRUE(pollFor([&] { return !pathExists(copy); })) << "the temporary copy was not deleted";
}

}  // namespace
