// The program's single argument as both deliverables take it from their command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"

namespace {

struct ArgumentCase {
  const wchar_t* commandLine;
  const wchar_t* argument;
};

TEST(CommandLineArgument, TakesTheRestAfterTheProgramName) {
  const ArgumentCase cases[] = {
      // Quoted program, one blank, unquoted path with blanks: the whole path.
      {L"\"C:\\Program Files\\installer.exe\" D:\\My Modules\\setup module.dll",
       L"D:\\My Modules\\setup module.dll"},
      // A quoted argument keeps its quotes.
      {L"\"C:\\p\\installer.exe\" \"D:\\m.dll\"", L"\"D:\\m.dll\""},
      // No closing quote: the program name swallows the line.
      {L"\"C:\\p\\installer.exe D:\\m.dll", L""},
      // Unquoted program name, then blanks and tabs.
      {L"installer.exe \t  \t D:\\m.dll", L"D:\\m.dll"},
      // Trailing blanks and inner runs of blanks stay.
      {L"uninstall.exe C:\\a  b  ", L"C:\\a  b  "},
      // Control characters count as white space after the name.
      {L"uninstall.exe\x01\x1f C:\\x", L"C:\\x"},
      // Nothing needs to separate a quoted name from the argument.
      {L"\"uninstall.exe\"C:\\x", L"C:\\x"},
      // A first unit of 32 or less skips no program name.
      {L"  C:\\x y", L"C:\\x y"},
      {L"uninstall.exe", L""},
      {L"\"uninstall.exe\"", L""},
      {L"\"\"", L""},
      {L"", L""},
  };
  for (const ArgumentCase& c : cases) {
    wchar_t argument[kPathUnits] = L"stale";
    commandLineArgumentOf(c.commandLine, argument, kPathUnits);
    EXPECT_STREQ(argument, c.argument) << "command line: " << testing::PrintToString(std::wstring(c.commandLine));
  }
}

TEST(CommandLineArgument, CutsAtTheCapacity) {
  std::wstring longArgument(300, L'a');
  longArgument[0] = L'Q';
  std::wstring commandLine = L"\"installer.exe\" " + longArgument;
  wchar_t argument[kPathUnits];
  commandLineArgumentOf(commandLine.c_str(), argument, kPathUnits);
  EXPECT_EQ(std::wstring(argument), longArgument.substr(0, kPathUnits - 1));

  wchar_t small[4];
  commandLineArgumentOf(L"x.exe abcdef", small, 4);
  EXPECT_STREQ(small, L"abc");

  wchar_t untouched[2] = {L'z', L'\0'};
  commandLineArgumentOf(L"x.exe abc", untouched, 0);
  EXPECT_EQ(untouched[0], L'z');

  wchar_t fromNull[kPathUnits] = L"stale";
  commandLineArgumentOf(nullptr, fromNull, kPathUnits);
  EXPECT_STREQ(fromNull, L"");
}

}  // namespace
