// restrictDllSearch: a DLL planted in the current directory is loaded by its bare name
// without it and not loaded with it (in a child process, since the setting holds for the
// whole process).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace testsupport;

namespace {

TEST(RestrictDllSearch, APlantedDllInTheCurrentDirectoryIsNoLongerLoaded) {
  const std::wstring folder = freshFolder(L"dll_search", L"planted");
  // Any loadable DLL will do: the project's resource-only base module.
  ASSERT_TRUE(CopyFileW(binPath(L"setup-base.dll").c_str(), (folder + L"\\planted-probe.dll").c_str(), FALSE));
  const std::wstring probe = testProgramFolder() + L"\\dll_search_probe.exe";

  struct Row {
    const wchar_t* mode;
    DWORD expected;
  };
  const Row rows[] = {{L"plain", 0}, {L"restrict", 1}};
  for (const Row& row : rows) {
    const std::wstring commandLine = L"\"" + probe + L"\" " + row.mode + L" planted-probe.dll";
    const ProcessRun run = finishProcess(startProcess(probe, commandLine, folder));
    ASSERT_TRUE(run.exited) << "mode " << utf8(row.mode);
    EXPECT_EQ(run.exitCode, row.expected) << "mode " << utf8(row.mode);
  }
}

}  // namespace
