// The program's single argument as both deliverables take it from their command line.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "uninstall/uninstall_command.h"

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

// Every token of arguments, by nextCommandLineToken.
std::vector<std::wstring> tokensOf(const wchar_t* arguments) {
  std::vector<std::wstring> tokens;
  const wchar_t* cursor = arguments;
  wchar_t token[kPathUnits];
  while (nextCommandLineToken(cursor, token, kPathUnits) != kTokenNone) tokens.push_back(token);
  return tokens;
}

// The platform's own split of the same arguments, after a program name.
std::vector<std::wstring> argvOf(const wchar_t* arguments) {
  const std::wstring line = std::wstring(L"setup.exe ") + arguments;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> tokens;
  for (int i = 1; argv != nullptr && i < count; ++i) tokens.push_back(argv[i]);
  LocalFree(argv);
  return tokens;
}

// The documented cases of CommandLineToArgvW and of the C runtime's parsing (which agree but
// for a doubled quote inside a quoted part), the forms launchers write for a switch with a
// blank, and the edges of quote runs and backslashes.
TEST(CommandLineToken, SplitsAsCommandLineToArgvW) {
  struct Case {
    const wchar_t* arguments;
    std::vector<std::wstring> tokens;
  };
  const Case cases[] = {
      {L"\"abc\" d e", {L"abc", L"d", L"e"}},
      {L"a\\\\b d\"e f\"g h", {L"a\\\\b", L"de fg", L"h"}},
      {L"a\\\\\\\"b c d", {L"a\\\"b", L"c", L"d"}},
      {L"a\\\\\\\\\"b c\" d e", {L"a\\\\b c", L"d", L"e"}},
      // A doubled quote inside a quoted part is a literal quote and closes the part.
      {L"a\"b\"\" c d", {L"ab\"", L"c", L"d"}},
      {L"\"a\"\"b\"", {L"a\"b"}},
      {L"\"\"\"\"", {L"\""}},
      {L"\"\"\"\"\"\"", {L"\"\""}},
      {L"\"\" x", {L"", L"x"}},
      {L"\"/LOG=C:\\my logs\\a.log\" /S", {L"/LOG=C:\\my logs\\a.log", L"/S"}},
      {L"/LOG=\"C:\\my logs\\a.log\" /S", {L"/LOG=C:\\my logs\\a.log", L"/S"}},
      {L"\"/D=C:\\Program Files\\App\"", {L"/D=C:\\Program Files\\App"}},
      // Backslashes before anything but a quote stay; an unclosed quote runs to the end.
      {L"C:\\dir\\ \"C:\\a b\\\\\"", {L"C:\\dir\\", L"C:\\a b\\"}},
      {L"\"unclosed part  ", {L"unclosed part  "}},
      {L"\\\"", {L"\""}},
      {L"\t a \t b\t", {L"a", L"b"}},
      {L"", {}},
      {L"   ", {}},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(std::wstring(c.arguments));
    EXPECT_EQ(tokensOf(c.arguments), c.tokens) << label;
    // Wine's CommandLineToArgvW follows Windows' (its tests run against both).
    EXPECT_EQ(tokensOf(c.arguments), argvOf(c.arguments)) << label;
  }
}

TEST(CommandLineToken, ATokenThatDoesNotFitIsCutAndSaysSo) {
  const wchar_t* cursor = L"\"abcdef\" next";
  wchar_t token[4];
  EXPECT_EQ(nextCommandLineToken(cursor, token, 4), kTokenCut);
  EXPECT_STREQ(token, L"abc");
  EXPECT_STREQ(cursor, L" next");
  EXPECT_EQ(nextCommandLineToken(cursor, token, 5), kTokenOk);
  EXPECT_STREQ(token, L"next");
  EXPECT_EQ(nextCommandLineToken(cursor, token, 5), kTokenNone);
}

void expectSameCommand(const UninstallCommand& actual, const UninstallCommand& expected, const std::string& label) {
  EXPECT_EQ(actual.silent, expected.silent) << label;
  EXPECT_EQ(actual.elevatedRelaunch, expected.elevatedRelaunch) << label;
  EXPECT_EQ(actual.parentProcess, expected.parentProcess) << label;
  EXPECT_EQ(actual.doneEvent, expected.doneEvent) << label;
  EXPECT_EQ(actual.restartEvent, expected.restartEvent) << label;
  EXPECT_STREQ(actual.directory, expected.directory) << label;
  EXPECT_STREQ(actual.logPath, expected.logPath) << label;
}

// The registered forms, the relaunch forms, and text that is not a switch.
TEST(UninstallCommand, ParsesSwitchesThenTheDirectory) {
  struct Case {
    const wchar_t* commandLine;
    bool silent;
    bool elevated;
    uintptr_t parent;
    uintptr_t done;
    uintptr_t restart;
    const wchar_t* directory;
  };
  const Case cases[] = {
      // Registered: no argument, and the quiet form.
      {L"\"C:\\Program Files\\Foo\\uninstall.exe\"", false, false, 0, 0, 0, L""},
      {L"\"C:\\Program Files\\Foo\\uninstall.exe\" /S", true, false, 0, 0, 0, L""},
      {L"\"C:\\Program Files\\Foo\\uninstall.exe\" /s", true, false, 0, 0, 0, L""},
      {L"\"C:\\Program Files\\Foo\\uninstall.exe\" /S  ", true, false, 0, 0, 0, L""},
      // What the uninstaller starts: the "runas" relaunch and the temporary copy.
      {L"\"C:\\P\\uninstall.exe\" /S /ELEVATED", true, true, 0, 0, 0, L""},
      {L"\"C:\\P\\uninstall.exe\" /ELEVATED", false, true, 0, 0, 0, L""},
      {L"\"C:\\T\\uni1.tmp\" C:\\Program Files\\Foo", false, false, 0, 0, 0, L"C:\\Program Files\\Foo"},
      {L"\"C:\\T\\uni1.tmp\" /elevated C:\\Program Files\\Foo  Bar ", false, true, 0, 0, 0, L"C:\\Program Files\\Foo  Bar "},
      {L"\"C:\\T\\uni1.tmp\" /S /ELEVATED /PARENT=124 /DONE=4294967295 \\\\server\\share\\Foo", true, true, 124,
       4294967295u, 0, L"\\\\server\\share\\Foo"},
      {L"\"C:\\T\\uni1.tmp\" /S\t/PARENT=8 C:\\x", true, false, 8, 0, 0, L"C:\\x"},
      // Not a switch: the directory starts there, as the rest of the line.
      {L"uninstall.exe /X C:\\x", false, false, 0, 0, 0, L"/X C:\\x"},
      {L"uninstall.exe /S /SILENT", true, false, 0, 0, 0, L"/SILENT"},
      {L"uninstall.exe /PARENT= C:\\x", false, false, 0, 0, 0, L"/PARENT= C:\\x"},
      {L"uninstall.exe /PARENT=12a C:\\x", false, false, 0, 0, 0, L"/PARENT=12a C:\\x"},
      {L"uninstall.exe /DONE=0 C:\\x", false, false, 0, 0, 0, L"/DONE=0 C:\\x"},
      {L"uninstall.exe /DONE=99999999999 C:\\x", false, false, 0, 0, 0, L"/DONE=99999999999 C:\\x"},
      {L"\"C:\\T\\uni1.tmp\" /S /PARENT=8 /DONE=9 /RESTART=10 C:\\x", true, false, 8, 9, 10, L"C:\\x"},
      {L"uninstall.exe /RESTART=0 C:\\x", false, false, 0, 0, 0, L"/RESTART=0 C:\\x"},
      {L"uninstall.exe /RESTART C:\\x", false, false, 0, 0, 0, L"/RESTART C:\\x"},
      {L"uninstall.exe C:\\x /S", false, false, 0, 0, 0, L"C:\\x /S"},
      {L"uninstall.exe /Sx", false, false, 0, 0, 0, L"/Sx"},
  };
  for (const Case& c : cases) {
    wchar_t argument[kPathUnits];
    commandLineArgumentOf(c.commandLine, argument, kPathUnits);
    UninstallCommand command;
    command.silent = !c.silent;
    parseUninstallCommand(argument, &command);
    UninstallCommand expected = {c.silent, c.elevated, c.parent, c.done, c.restart, L"", L""};
    boundedCopy(expected.directory, kPathUnits, c.directory);
    expectSameCommand(command, expected, testing::PrintToString(std::wstring(c.commandLine)));
  }
  UninstallCommand fromNull;
  parseUninstallCommand(nullptr, &fromNull);
  EXPECT_FALSE(fromNull.silent);
  EXPECT_STREQ(fromNull.directory, L"");
}

// /LOG= among the switches, quoted as launchers quote it, and carried through "runas".
TEST(UninstallCommand, TakesTheLogAsOneArgument) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* log;
    const wchar_t* directory;
    bool silent;
  };
  const Case cases[] = {
      {L"/S /LOG=C:\\logs\\u.log", L"C:\\logs\\u.log", L"", true},
      {L"/S \"/LOG=C:\\my logs\\u.log\"", L"C:\\my logs\\u.log", L"", true},
      {L"/log=\"C:\\my logs\\u.log\" /S C:\\Program Files\\Foo", L"C:\\my logs\\u.log", L"C:\\Program Files\\Foo", true},
      // Without a file it is no switch: the directory starts there.
      {L"/S /LOG= C:\\x", L"", L"/LOG= C:\\x", true},
  };
  for (const Case& c : cases) {
    UninstallCommand command;
    parseUninstallCommand(c.argument, &command);
    const std::string label = testing::PrintToString(std::wstring(c.argument));
    EXPECT_STREQ(command.logPath, c.log) << label;
    EXPECT_STREQ(command.directory, c.directory) << label;
    EXPECT_EQ(command.silent, c.silent) << label;
    wchar_t parameters[kUninstallCommandUnits];
    ASSERT_TRUE(elevationParameters(command, parameters, kUninstallCommandUnits));
    UninstallCommand relaunched;
    parseUninstallCommand(parameters, &relaunched);
    EXPECT_STREQ(relaunched.logPath, c.log) << testing::PrintToString(std::wstring(parameters));
    EXPECT_STREQ(relaunched.directory, c.directory);
  }
}

// What the uninstaller writes for its relaunches reads back as the same command.
TEST(UninstallCommand, FormatsWhatItParses) {
  struct Case {
    UninstallCommand command;
    const wchar_t* parameters;
  };
  const Case cases[] = {
      {{false, false, 0, 0, 0, L"", L""}, L""},
      {{true, false, 0, 0, 0, L"", L""}, L"/S"},
      {{true, true, 0, 0, 0, L"", L""}, L"/S /ELEVATED"},
      {{false, true, 0, 0, 0, L"C:\\Program Files\\Foo  Bar ", L""}, L"/ELEVATED C:\\Program Files\\Foo  Bar "},
      {{true, true, 7, 4294967295u, 0, L"C:\\x", L""}, L"/S /ELEVATED /PARENT=7 /DONE=4294967295 C:\\x"},
      {{false, false, 0, 0, 0, L"C:\\x", L""}, L"C:\\x"},
      {{true, false, 3, 4, 5, L"C:\\x", L""}, L"/S /PARENT=3 /DONE=4 /RESTART=5 C:\\x"},
      {{true, false, 3, 4, 5, L"C:\\x", L"C:\\my logs\\removal.log"},
       L"/S /PARENT=3 /DONE=4 /RESTART=5 /LOG=\"C:\\my logs\\removal.log\" C:\\x"},
  };
  for (const Case& c : cases) {
    wchar_t parameters[640] = L"stale";
    ASSERT_TRUE(formatUninstallCommand(c.command, parameters, 640));
    EXPECT_STREQ(parameters, c.parameters);
    UninstallCommand back;
    parseUninstallCommand(parameters, &back);
    expectSameCommand(back, c.command, testing::PrintToString(std::wstring(c.parameters)));
  }
  // Too small: nothing, rather than a command that lost its directory.
  wchar_t small[12] = L"stale";
  EXPECT_FALSE(formatUninstallCommand(cases[4].command, small, 12));
  EXPECT_STREQ(small, L"");
}

// The "runas" relaunch carries the mark, the other switches and the directory, never handles;
// a process that carries the mark, or is elevated, does not ask again.
TEST(UninstallCommand, ElevationIsAskedForAtMostOnce) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* parameters;
  };
  const Case cases[] = {
      {L"", L"/ELEVATED"},
      {L"/S", L"/S /ELEVATED"},
      {L"/s /PARENT=5 /DONE=6 /RESTART=7 C:\\Program Files\\Foo", L"/S /ELEVATED C:\\Program Files\\Foo"},
      {L"C:\\Program Files\\Foo", L"/ELEVATED C:\\Program Files\\Foo"},
  };
  for (const Case& c : cases) {
    UninstallCommand command;
    parseUninstallCommand(c.argument, &command);
    EXPECT_TRUE(mayAskForElevation(command, false)) << testing::PrintToString(std::wstring(c.argument));
    EXPECT_FALSE(mayAskForElevation(command, true)) << testing::PrintToString(std::wstring(c.argument));
    wchar_t parameters[640];
    ASSERT_TRUE(elevationParameters(command, parameters, 640));
    EXPECT_STREQ(parameters, c.parameters);
    // What the elevated instance reads: it has the mark, so it never asks again.
    UninstallCommand relaunched;
    parseUninstallCommand(parameters, &relaunched);
    EXPECT_FALSE(mayAskForElevation(relaunched, false)) << testing::PrintToString(std::wstring(parameters));
    EXPECT_EQ(relaunched.silent, command.silent);
    EXPECT_STREQ(relaunched.directory, command.directory);
  }
}

}  // namespace
