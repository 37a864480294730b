// The DLL search restriction every program applies first.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/dll_search.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// A DLL planted in the current directory loads by name before the restriction and not
// after it, while a system DLL still does. The restriction stays for the rest of this test
// program, which loads nothing else by name.
TEST(RestrictDllSearch, PlantedDllInTheCurrentDirectoryIsNoLongerLoaded) {
  const std::wstring dir = freshFolder(L"foundation_tests", L"dll-search");
  ASSERT_TRUE(CopyFileW(binPath(L"setup-base.dll").c_str(), (dir + L"\\planted-probe.dll").c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));

  HMODULE before = LoadLibraryW(L"planted-probe.dll");
  EXPECT_NE(before, nullptr) << "the fixture does not show the fault: the planted DLL never loads";
  if (before != nullptr) FreeLibrary(before);

  EXPECT_TRUE(restrictDllSearch());
  HMODULE after = LoadLibraryW(L"planted-probe.dll");
  EXPECT_EQ(after, nullptr) << "the planted DLL still loads from the current directory";
  if (after != nullptr) FreeLibrary(after);
  HMODULE system = LoadLibraryW(L"version.dll");
  EXPECT_NE(system, nullptr);
  if (system != nullptr) FreeLibrary(system);
  SetCurrentDirectoryW(previous);
}

}  // namespace
