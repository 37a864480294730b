// The ways the uninstaller starts itself again: through "runas", and as a temporary copy that
// is deleted once it has exited, interactive and silent. The started program is this test
// program; its main (test_main.cpp) writes down how it was started and exits.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launch_report.h"
#include "foundation/private_folder.h"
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

std::wstring withoutTrailingSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

bool sameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// Where a temporary copy must live: a new folder "uninstall-" and 16 hex digits under %SystemRoot%\Temp
// (or SystemTemp) when this process is elevated, as Wine's are;
// else the user's temporary folder itself. Named "uni*.tmp".
void expectCopyPlace(const std::wstring& copy) {
  const std::wstring name = copy.substr(copy.find_last_of(L"\\/") + 1);
  EXPECT_TRUE(sameText(name.substr(0, 3), L"uni")) << copy;
  EXPECT_TRUE(sameText(name.substr(name.size() - 4), L".tmp")) << copy;
  const std::wstring folder = folderOf(copy);
  if (!isProcessElevated()) {
    EXPECT_TRUE(sameText(folder, userTemporaryFolder())) << copy;
    return;
  }
  const std::wstring base = folderOf(folder);
  // SystemTemp, or Temp where SystemTemp refuses the new folder.
  wchar_t windows[MAX_PATH];
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_TRUE(sameText(base, withoutTrailingSeparator(windows) + L"\\Temp") ||
              sameText(base, withoutTrailingSeparator(windows) + L"\\SystemTemp"))
      << "an elevated copy outside the system's temporary folder: " << copy;
  EXPECT_EQ(folder.size() - base.size(), 27u) << copy;
  EXPECT_TRUE(sameText(folder.substr(base.size() + 1, 10), L"uninstall-")) << copy;
}

TEST(RelaunchElevated, StartsThisExecutableWithTheParametersOutsideItsFolder) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"relaunch\\elevated");
  for (bool wait : {false, true}) {
    const std::wstring report = dir + (wait ? L"\\waited.txt" : L"\\report.txt");
    const std::wstring parameters = std::wstring(kRecordLaunchFlag) + L" " + report;
    EXPECT_EQ(relaunchElevated(parameters.c_str(), wait), 0);
    if (wait) {
      EXPECT_TRUE(launchReportComplete(report)) << "returned before the elevated instance ended";
    }
    ASSERT_TRUE(pollFor([&] { return launchReportComplete(report); })) << "the relaunched program never reported";
    LaunchReport launched = readLaunchReport(report);
    EXPECT_EQ(launched.argument, parameters);
    EXPECT_TRUE(sameText(launched.module, testProgramPath()));
    // The elevated instance runs in the system folder, never in the install folder nor in the
    // user's temporary folder, which the same user unelevated can write.
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_TRUE(sameText(withoutTrailingSeparator(launched.currentDirectory), withoutTrailingSeparator(system)))
        << launched.currentDirectory;
  }
}

TEST(RelaunchFromTempCopy, StartsADeleteOnCloseCopyInItsOwnFolder) {
  // Blanks in the install directory reach the child unquoted, as the whole rest of its line.
  const std::wstring dir = freshFolder(L"uninstall_tests", L"relaunch\\Install Dir  With Blanks");
  UninstallCommand flags = {};
  EXPECT_EQ(relaunchFromTempCopy(dir.c_str(), flags), 0);
  const std::wstring report = dir + L"\\" + kTempCopyReportName;
  ASSERT_TRUE(pollFor([&] { return launchReportComplete(report); })) << "the temporary copy never reported";
  LaunchReport launched = readLaunchReport(report);

  const std::wstring copy = launched.module;
  expectCopyPlace(copy);
  // The module name may differ from the command line in case only.
  EXPECT_TRUE(sameText(launched.commandLine, L"\"" + copy + L"\" " + dir)) << launched.commandLine;
  EXPECT_EQ(launched.commandLine.substr(launched.commandLine.size() - dir.size() - 2), L"\" " + dir);
  EXPECT_EQ(launched.argument, dir);
  EXPECT_TRUE(sameText(withoutTrailingSeparator(launched.currentDirectory), folderOf(copy)));
  // Once the copy has exited, the last delete-on-close handle is gone and so is the file.
  EXPECT_TRUE(pollFor([&] { return !pathExists(copy); })) << "the temporary copy was not deleted";
  EXPECT_TRUE(pathExists(testProgramPath()));
  if (isProcessElevated()) RemoveDirectoryW(folderOf(copy).c_str());
}

// Silent: the first process waits. A copy that ends without removing anything hands its exit
// code through, and everything is as before: the first process's executable back in place,
// the copy and its folder gone.
TEST(RelaunchFromTempCopy, SilentWaitsAndHandsAFailureThrough) {
  const std::wstring dir = freshFolder(L"uninstall_tests", std::wstring(L"relaunch\\silent") + kTempCopyFailSuffix);
  UninstallCommand flags = {};
  flags.silent = true;
  EXPECT_EQ(relaunchFromTempCopy(dir.c_str(), flags), kExitFailed);
  const std::wstring report = dir + L"\\" + kTempCopyReportName;
  ASSERT_TRUE(launchReportComplete(report)) << "returned before the copy ended";
  LaunchReport launched = readLaunchReport(report);
  const std::wstring copy = launched.module;
  expectCopyPlace(copy);
  UninstallCommand passed;
  parseUninstallCommand(launched.argument.c_str(), &passed);
  EXPECT_TRUE(passed.silent);
  EXPECT_FALSE(passed.elevatedRelaunch);
  EXPECT_NE(passed.parentProcess, 0u);
  EXPECT_NE(passed.doneEvent, 0u);
  EXPECT_EQ(std::wstring(passed.directory), dir);
  EXPECT_TRUE(pathExists(testProgramPath())) << "the first process's executable was not put back";
  EXPECT_FALSE(pathExists(copy + L".parent"));
  EXPECT_FALSE(pathExists(copy)) << "the copy is left";
  if (isProcessElevated()) {
    EXPECT_FALSE(pathExists(folderOf(copy))) << "the copy's private folder is left";
  }
}

// Silent: the copy's done event ends the wait with success, by then the first process's
// executable has left its folder (it sits beside the copy, which deletes it once the first
// process has ended; here the test puts it back).
TEST(RelaunchFromTempCopy, SilentSucceedsOnTheDoneEventWithItsExecutableMovedAway) {
  const std::wstring dir = freshFolder(L"uninstall_tests", std::wstring(L"relaunch\\silent") + kTempCopyDoneSuffix);
  UninstallCommand flags = {};
  flags.silent = true;
  flags.elevatedRelaunch = true;
  const int code = relaunchFromTempCopy(dir.c_str(), flags);
  const std::wstring report = dir + L"\\" + kTempCopyReportName;
  ASSERT_TRUE(pollFor([&] { return launchReportComplete(report); }));
  LaunchReport launched = readLaunchReport(report);
  const std::wstring copy = launched.module;
  const bool moved = pathExists(copy + L".parent");
  const bool stillThere = pathExists(testProgramPath());
  if (moved && !stillThere) MoveFileExW((copy + L".parent").c_str(), testProgramPath().c_str(), MOVEFILE_REPLACE_EXISTING);
  EXPECT_EQ(code, kExitRemoved);
  EXPECT_TRUE(moved) << "the first process's executable was not moved beside the copy";
  EXPECT_FALSE(stillThere) << "the first process's executable is still in its folder";
  UninstallCommand passed;
  parseUninstallCommand(launched.argument.c_str(), &passed);
  EXPECT_TRUE(passed.silent);
  EXPECT_TRUE(passed.elevatedRelaunch) << "the elevation mark did not travel";
  EXPECT_TRUE(pollFor([&] { return !pathExists(copy); })) << "the temporary copy was not deleted";
  if (isProcessElevated()) RemoveDirectoryW(folderOf(copy).c_str());
}

}  // namespace
