// setup.exe's engine in-process: the switches (and the relaunch line read back), the shape
// of an install folder, the clean room and its DACL, the bundle reader on good and damaged
// archives, the payload module copied from a loaded module, and the log.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../package/package_test_support.h"
#include "foundation/handles.h"
#include "foundation/private_folder.h"
#include "setup/clean_room.h"
#include "setup/payload_module.h"
#include "setup/setup_bundle.h"
#include "setup/setup_log.h"
#include "setup/setup_options.h"
#include "setup/self_copy.h"
#include "setup/setup_session.h"
#include "setup/setup_strings.h"
#include "test_support.h"
#include "tools/pack/packed_archive.h"

using packagetest::Bytes;
using packagetest::FixtureBuilder;
using testsupport::pathExists;
using testsupport::readFile;
using testsupport::currentUserSid;
using testsupport::daclText;
using testsupport::runsUnderWine;

namespace {

// One row of the switch table: the command line and then each choice the parser must leave behind.
// The choices are checked for refused lines as well, so a row also fixes what was already read
// when the refusal came and what then stays at its default.
struct OptionsCase {
  const wchar_t* line;
  uint32_t result;
  SetupMode mode;
  SetupScope scope;
  SetupShortcut shortcut;
  uint32_t bits;
  const wchar_t* dir;
  const wchar_t* log;
};

// Short aliases that keep a row of the tables on one line. The modes are used again by the table
// of the programs-in-use switches further down, so a changed alias changes both tables.
constexpr SetupMode W = SetupMode::Wizard, S = SetupMode::Silent, P = SetupMode::Progress, H = SetupMode::Help;
constexpr SetupScope SD = SetupScope::Default, ALL = SetupScope::AllUsers, ME = SetupScope::CurrentUser;
constexpr SetupShortcut KD = SetupShortcut::Default, KY = SetupShortcut::Yes, KN = SetupShortcut::No;

// A refused line keeps what was read up to the refusal. "/S /P" is a conflict that leaves Silent,
// the first mode, but "/ALLUSERS /CURRENTUSER" leaves CurrentUser and "/32 /64" leaves 64, the
// second of each pair. An unquoted /D= takes the rest of the line, so "/S /D=C:\Program Files\My
// App" needs no quotes. A quoted one ends at its quote, and a switch that follows it makes the
// line a bad folder with installDir left empty.
TEST(SetupOptions, SwitchesInAnyOrderAnyCaseWithTheFolderLast) {
  const OptionsCase cases[] = {
      {L"", kOptionsOk, W, SD, KD, 0, L"", L""},
      {L"   ", kOptionsOk, W, SD, KD, 0, L"", L""},
      {L"/S", kOptionsOk, S, SD, KD, 0, L"", L""},
      {L"/s /currentuser /Shortcut /64", kOptionsOk, S, ME, KY, 64, L"", L""},
      {L"/NOSHORTCUT /p /AllUsers /32", kOptionsOk, P, ALL, KN, 32, L"", L""},
      {L"/S /D=C:\\Program Files\\My App", kOptionsOk, S, SD, KD, 0, L"C:\\Program Files\\My App", L""},
      // The rest of the line: blanks inside stay, switches there are folder. (A forward slash
      // there separates names, as everywhere in a path.)
      {L"/d=D:\\a  b\\ x/S", kOptionsOk, W, SD, KD, 0, L"D:\\a  b\\ x\\S", L""},
      {L"/S \"/D=C:\\Program Files\\Quoted\"", kOptionsOk, S, SD, KD, 0, L"C:\\Program Files\\Quoted", L""},
      // The whole argument quoted: the same one form (found by the command-line fuzz target).
      {L"/S \"/D=C:/Program Files//Quoted/./\"", kOptionsOk, S, SD, KD, 0, L"C:\\Program Files\\Quoted", L""},
      {L"/D=\\\\server\\share\\app", kOptionsOk, W, SD, KD, 0, L"\\\\server\\share\\app", L""},
      {L"/LOG=C:\\logs\\setup.log /S", kOptionsOk, S, SD, KD, 0, L"", L"C:\\logs\\setup.log"},
      {L"/S /log=\"C:\\my logs\\setup.log\"", kOptionsOk, S, SD, KD, 0, L"", L"C:\\my logs\\setup.log"},
      {L"/? /S", kOptionsOk, H, SD, KD, 0, L"", L""},
      // Refusals keep /S, so that a bad silent command line shows nothing either.
      {L"/S /X", kOptionsUnknownSwitch, S, SD, KD, 0, L"", L""},
      {L"/SILENT", kOptionsUnknownSwitch, W, SD, KD, 0, L"", L""},
      {L"S", kOptionsUnknownSwitch, W, SD, KD, 0, L"", L""},
      {L"/S /P", kOptionsConflict, S, SD, KD, 0, L"", L""},
      {L"/ALLUSERS /CURRENTUSER", kOptionsConflict, W, ME, KD, 0, L"", L""},
      {L"/SHORTCUT /NOSHORTCUT", kOptionsConflict, W, SD, KN, 0, L"", L""},
      {L"/32 /64", kOptionsConflict, W, SD, KD, 64, L"", L""},
      {L"/S /D=", kOptionsBadDir, S, SD, KD, 0, L"", L""},
      {L"/S /D=relative\\folder", kOptionsBadDir, S, SD, KD, 0, L"relative\\folder", L""},
      {L"/S /D=C:\\", kOptionsBadDir, S, SD, KD, 0, L"C:\\", L""},
      {L"/S /LOG=", kOptionsBadLog, S, SD, KD, 0, L"", L""},
      {L"/S /LOG=\"\"", kOptionsBadLog, S, SD, KD, 0, L"", L""},
      // Each switch is one argument as Windows splits them: a whole switch in quotes (what
      // .NET, PowerShell and Python write for an argument with a blank) is the switch.
      {L"\"/LOG=C:\\my logs\\a.log\" /S", kOptionsOk, S, SD, KD, 0, L"", L"C:\\my logs\\a.log"},
      {L"\"/S\" \"/LOG=C:\\my logs\\a.log\" \"/D=C:\\Program Files\\My App\"", kOptionsOk, S, SD, KD, 0,
       L"C:\\Program Files\\My App", L"C:\\my logs\\a.log"},
      {L"/S /D=\"C:\\Program Files\\My App\"", kOptionsOk, S, SD, KD, 0, L"C:\\Program Files\\My App", L""},
      // A quoted /D= is still the last switch.
      {L"\"/D=C:\\Program Files\\My App\" /S", kOptionsBadDir, W, SD, KD, 0, L"", L""},
      {L"\"/S /P\"", kOptionsUnknownSwitch, W, SD, KD, 0, L"", L""},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.line));
    // The options are new for each row, so a choice seen below comes from this line or from the
    // defaults and never from the row before.
    SetupOptions options;
    wchar_t problem[520];
    EXPECT_EQ(parseSetupOptions(c.line, options, problem, 520), c.result);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.scope, c.scope);
    EXPECT_EQ(options.shortcut, c.shortcut);
    EXPECT_EQ(options.bits, c.bits);
    EXPECT_STREQ(options.installDir, c.dir);
    EXPECT_STREQ(options.logPath, c.log);
    // Only the line built for a relaunch sets this mark. None of these rows carries it or a switch
    // for the programs in use, so the three values here are the defaults, on refused lines as
    // well.
    EXPECT_FALSE(options.elevatedRelaunch);
    EXPECT_TRUE(options.closeApplications);
    EXPECT_TRUE(options.restartApplications);
    // The problem text and the result code have to agree: empty after success, at least one
    // character after a refusal. The buffer is not set beforehand, so the parser itself has to
    // write the terminator when there is nothing to say.
    if (c.result == kOptionsOk) {
      EXPECT_STREQ(problem, L"");
    } else {
      EXPECT_NE(problem[0], L'\0') << "a refusal says why";
    }
  }
}

// A relaunched (elevated) setup starts elsewhere: a relative log is made absolute at once.
TEST(SetupOptions, RelativeLogBecomesAbsolute) {
  SetupOptions options;
  wchar_t problem[520];
  ASSERT_EQ(parseSetupOptions(L"/S /LOG=logs\\setup.log", options, problem, 520), kOptionsOk);
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring expected = current;
  // GetCurrentDirectoryW ends in a backslash only when the current folder is a drive root. Without
  // this step "C:\" would give "C:\\logs\setup.log" with a doubled separator, and the comparison
  // would fail there alone.
  if (!expected.empty() && expected.back() == L'\\') expected.pop_back();
  expected += L"\\logs\\setup.log";
  // Case is ignored because the drive letter or a folder name may come back in another case than
  // the current directory was set with; only the place the path names matters here.
  EXPECT_EQ(_wcsicmp(options.logPath, expected.c_str()), 0) << testsupport::utf8(options.logPath);
}

// The limit is 260 units with the terminator. "C:\" is 3 units and 256 more make 259, which just
// fits; the added "y" makes 260 and is refused.
TEST(SetupOptions, FolderOf259UnitsIsTakenAndOf260Refused) {
  std::wstring dir = L"C:\\";
  dir.append(256, L'x');
  ASSERT_EQ(dir.size(), 259u);
  SetupOptions options;
  wchar_t problem[520];
  EXPECT_EQ(parseSetupOptions((L"/S /D=" + dir).c_str(), options, problem, 520), kOptionsOk);
  EXPECT_EQ(options.installDir, dir);
  EXPECT_EQ(parseSetupOptions((L"/S /D=" + dir + L"y").c_str(), options, problem, 520), kOptionsBadDir);
  // The same options object took the 259-unit folder a moment ago. The empty string therefore
  // shows that the refused call cleared it and did not leave the earlier folder or a shortened one
  // behind.
  EXPECT_STREQ(options.installDir, L"");
}

// /LANG= takes the tags of the languages setup.exe speaks and locale names of the same
// languages; anything else is an invalid command line.
TEST(SetupOptions, LanguageTags) {
  // An accepted tag is kept as it was typed: "PT-br" is matched without regard to case but comes
  // back as "PT-br", not in a normalized form. After a refusal the language is empty, so code that
  // reads it then sees no language chosen.
  const struct {
    const wchar_t* line;
    uint32_t result;
    const wchar_t* language;
  } cases[] = {
      {L"/LANG=de", kOptionsOk, L"de"},
      {L"/lang=PT-br /S", kOptionsOk, L"PT-br"},
      {L"/LANG=zh-Hans", kOptionsOk, L"zh-Hans"},
      {L"/LANG=de-AT", kOptionsOk, L"de-AT"},
      {L"/LANG=xx", kOptionsBadLanguage, L""},
      {L"/LANG=", kOptionsBadLanguage, L""},
      {L"/LANG=de-DE-with-a-tag-far-too-long-to-be-one", kOptionsBadLanguage, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.line));
    SetupOptions options;
    wchar_t problem[520];
    EXPECT_EQ(parseSetupOptions(c.line, options, problem, 520), c.result);
    EXPECT_STREQ(options.language, c.language);
  }
}

// How a setup's version stands to the installed one: VersionMajor and VersionMinor first,
// then displayVersion as dotted numbers (10 after 9, leading zeros alike, words unit by unit).
TEST(SetupVersions, CompareByNumbersThenTheDisplayedVersion) {
  // Each row holds both versions and the expected sign. In {2, 1, "2.1"} against {2, 10, "2.1"}
  // the texts are equal and the minor numbers 1 and 10 already give -1. With equal numbers the
  // text decides: "2.0.10" is above "2.0.9" because 10 and 9 are compared as numbers, and "2.0
  // beta" is above "2.0" because it goes on longer.
  const struct {
    uint32_t major, minor;
    const wchar_t* display;
    uint32_t otherMajor, otherMinor;
    const wchar_t* otherDisplay;
    int expected;
  } cases[] = {
      {2, 0, L"2.0.1", 2, 0, L"2.0.1", 0},
      {2, 0, L"2.0.1", 2, 0, L"2.0.01", 0},
      {2, 0, L"2.0.10", 2, 0, L"2.0.9", 1},
      {2, 0, L"2.0.9", 2, 0, L"2.0.10", -1},
      {2, 0, L"1.5.0", 2, 0, L"2.0.1", -1},
      {3, 0, L"1.0", 2, 9, L"9.9", 1},    // the numbers decide before the text
      {2, 1, L"2.1", 2, 10, L"2.1", -1},
      {2, 0, L"2.0 beta", 2, 0, L"2.0", 1},
      {2, 0, L"2.0", 2, 0, L"2.0 beta", -1},
      {2, 0, L"", 2, 0, L"", 0},
      {2, 0, nullptr, 2, 0, L"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.display != nullptr ? c.display : L"(null)") + " vs " + testsupport::utf8(c.otherDisplay));
    const int result = compareVersions(c.major, c.minor, c.display, c.otherMajor, c.otherMinor, c.otherDisplay);
    // Only the sign is compared. compareVersions may return any negative or positive number, so
    // callers should test it against zero and not against 1 or -1.
    EXPECT_EQ(result < 0 ? -1 : result > 0 ? 1 : 0, c.expected);
  }
}

// The switches of the installed version again: /REPAIR and /ALLOWDOWNGRADE, in any case and
// with the other switches.
TEST(SetupOptions, RepairAndDowngradeSwitches) {
  // "/REPAIRS" is in the table because a switch has to match as a whole: an accepted beginning
  // such as "/REPAIR" does not make the longer word valid, and the refused line must not turn
  // repair on.
  const struct {
    const wchar_t* line;
    uint32_t result;
    bool repair, allowDowngrade;
  } cases[] = {
      {L"", kOptionsOk, false, false},
      {L"/REPAIR", kOptionsOk, true, false},
      {L"/s /repair /64", kOptionsOk, true, false},
      {L"/AllowDowngrade /S", kOptionsOk, false, true},
      {L"/REPAIR /ALLOWDOWNGRADE /D=C:\\X", kOptionsOk, true, true},
      {L"/REPAIRS", kOptionsUnknownSwitch, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.line));
    SetupOptions options;
    // This buffer has 64 units where the other tests pass 520. The size goes along with the call,
    // so a refusal text has to fit whatever the caller offers.
    wchar_t problem[64];
    EXPECT_EQ(parseSetupOptions(c.line, options, problem, 64), c.result);
    EXPECT_EQ(options.repair, c.repair);
    EXPECT_EQ(options.allowDowngrade, c.allowDowngrade);
  }
}

// What a "runas" relaunch carries comes back as the same choices, with the mark set.
TEST(SetupOptions, RelaunchLineReadsBackAsTheSameChoices) {
  // Each row is a set of choices written by relaunchArguments and read back by parseSetupOptions.
  // The folders are chosen to be hard to quote: blanks inside, a name that starts with a blank,
  // two blanks in a row and a network share. The folder has to come back unit for unit, as the
  // elevated process would otherwise install elsewhere.
  struct Case {
    bool progressOnly, allUsers, shortcut;
    uint32_t bits;
    const wchar_t* log;
    const wchar_t* pipe;
    const wchar_t* language;
    const wchar_t* dir;
    bool repair, allowDowngrade;
  } cases[] = {
      {false, true, false, 32, L"", L"", L"", L"C:\\Program Files\\Sample Notes", false, false},
      {true, false, true, 64, L"C:\\log files\\setup log.txt", L"", L"zh-Hant", L"C:\\Users\\me\\AppData\\Local\\Programs\\A\\ S b", true, false},
      {true, true, true, 32, L"Z:\\x.log", L"", L"de", L"\\\\server\\share\\dir with  two blanks", false, true},
      // The parent serves the log: the pipe's name travels instead of the file's.
      {false, true, false, 64, L"", L"\\\\.\\pipe\\setup-log-1234-5678", L"", L"C:\\Program Files\\Sample Notes", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.dir));
    wchar_t line[kRelaunchUnits];
    // With a pipe given, a log path is passed as well on purpose. The row with the pipe expects an
    // empty logPath, so the test fails if "C:\not sent.log" gets into the line next to the pipe's
    // name.
    relaunchArguments(c.progressOnly, c.allUsers, c.shortcut, c.bits, c.pipe[0] != L'\0' ? L"C:\\not sent.log" : c.log,
                      c.pipe, c.language, c.repair, c.allowDowngrade, c.dir, line, kRelaunchUnits);
    SetupOptions options;
    wchar_t problem[520];
    ASSERT_EQ(parseSetupOptions(line, options, problem, 520), kOptionsOk) << testsupport::utf8(problem);
    // The line always states its choices in full. The relaunched process ends up with AllUsers or
    // CurrentUser and with Yes or No, never with Default, so it has nothing to decide again under
    // another account. The wizard is never asked for either: the mode is Progress or Silent.
    EXPECT_EQ(options.mode, c.progressOnly ? SetupMode::Progress : SetupMode::Silent);
    EXPECT_EQ(options.scope, c.allUsers ? SetupScope::AllUsers : SetupScope::CurrentUser);
    EXPECT_EQ(options.shortcut, c.shortcut ? SetupShortcut::Yes : SetupShortcut::No);
    EXPECT_STREQ(options.language, c.language);
    EXPECT_EQ(options.bits, c.bits);
    EXPECT_STREQ(options.logPath, c.log);
    EXPECT_STREQ(options.logPipe, c.pipe);
    EXPECT_STREQ(options.installDir, c.dir);
    EXPECT_TRUE(options.elevatedRelaunch);
    EXPECT_EQ(options.repair, c.repair);
    EXPECT_EQ(options.allowDowngrade, c.allowDowngrade);
    // The process that relaunches closes the programs in use and starts them again itself.
    EXPECT_FALSE(options.closeApplications);
    EXPECT_TRUE(options.restartApplications);
  }
}

// Programs in use: closed and started again unless a switch says otherwise; the switches
// combine with every mode and with each other, in any case.
TEST(SetupOptions, ProgramsInUseSwitches) {
  // The two switches are independent, and each turns off just its own flag. "/S
  // /NOCLOSEAPPLICATIONS" gives close false and restart true. The last row shows that an unknown
  // "/NOCLOSE" is not taken as the beginning of the longer switch, so both flags stay true.
  const struct {
    const wchar_t* line;
    uint32_t result;
    SetupMode mode;
    bool close, restart;
  } cases[] = {
      {L"/S", kOptionsOk, S, true, true},
      {L"/S /NOCLOSEAPPLICATIONS", kOptionsOk, S, false, true},
      {L"/noRestartApplications /P", kOptionsOk, P, true, false},
      {L"/NOCLOSEAPPLICATIONS /NORESTARTAPPLICATIONS", kOptionsOk, W, false, false},
      // A switch after /D= is the folder's: here a name "A " that ends in a blank, refused.
      {L"/S /NOCLOSEAPPLICATIONS /D=C:\\A /NORESTARTAPPLICATIONS", kOptionsBadDir, S, false, true},
      {L"/S /NOCLOSE", kOptionsUnknownSwitch, S, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.line));
    SetupOptions options;
    wchar_t problem[520];
    EXPECT_EQ(parseSetupOptions(c.line, options, problem, 520), c.result);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.closeApplications, c.close);
    EXPECT_EQ(options.restartApplications, c.restart);
  }
}

// A reason of 0 means the folder is accepted. The roots are refused in each spelling, so "C:\\"
// with a doubled backslash counts as the drive root and "\\server\share" as the root of a share. A
// colon is valid after the drive letter only, which refuses "C:\App\file:stream". Names that
// merely begin with dots, such as "..data" and ".Notes", are ordinary names and pass.
TEST(InstallDirShape, AbsoluteFoldersBelowARootOnly) {
  const struct {
    const wchar_t* dir;
    uint32_t reason;
  } cases[] = {
      {L"C:\\Program Files\\App", 0},
      {L"c:/Program Files/App", 0},
      {L"\\\\server\\share\\App", 0},
      {L"C:\\App\\", 0},
      {L"", IDS_DIR_NOT_ABSOLUTE},
      {L"App", IDS_DIR_NOT_ABSOLUTE},
      {L"C:App", IDS_DIR_NOT_ABSOLUTE},
      {L"\\App", IDS_DIR_NOT_ABSOLUTE},
      {L"1:\\App", IDS_DIR_NOT_ABSOLUTE},
      {L"C:\\", IDS_DIR_DRIVE_ROOT},
      {L"C:\\\\", IDS_DIR_DRIVE_ROOT},
      {L"\\\\server\\share", IDS_DIR_DRIVE_ROOT},
      {L"\\\\server\\share\\", IDS_DIR_DRIVE_ROOT},
      {L"C:\\App \"x\"", IDS_DIR_INVALID_CHARACTER},
      {L"C:\\App|x", IDS_DIR_INVALID_CHARACTER},
      {L"C:\\App\\file:stream", IDS_DIR_INVALID_CHARACTER},
      {L"C:\\App\t", IDS_DIR_INVALID_CHARACTER},
      // Steps the platform resolves: the folder could be a drive root after all.
      {L"C:\\Apps\\..", IDS_DIR_NOT_ABSOLUTE},
      {L"C:\\Apps\\..\\", IDS_DIR_NOT_ABSOLUTE},
      {L"C:\\Apps\\.\\App", IDS_DIR_NOT_ABSOLUTE},
      {L"C:\\..data\\App", 0},
      // Names the platform would shorten: the files would go to another folder than named.
      {L"C:\\Apps\\Notes.", IDS_DIR_TRAILING_DOT},
      {L"C:\\Apps\\Notes ", IDS_DIR_TRAILING_DOT},
      {L"C:\\Apps\\Notes. ", IDS_DIR_TRAILING_DOT},
      {L"C:\\Apps\\...", IDS_DIR_TRAILING_DOT},
      {L"C:\\Held Dots...\\Sub", IDS_DIR_TRAILING_DOT},
      {L"C:\\Held  \\Sub", IDS_DIR_TRAILING_DOT},
      {L"\\\\server\\share\\Held.\\Sub", IDS_DIR_TRAILING_DOT},
      {L"C:\\Apps\\.Notes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.dir));
    // The check goes through refusalTextId, so a row covers both the shape found and the text that
    // will be shown for it. A new refusal value needs its text there as well.
    EXPECT_EQ(refusalTextId(installDirShape(c.dir)), c.reason);
  }
  // "C:\" and 257 letters make 260 units, one more than the 259 that fit with a terminator. This
  // case compares the refusal value itself and not its text.
  std::wstring tooLong = L"C:\\" + std::wstring(257, L'a');
  EXPECT_EQ(installDirShape(tooLong.c_str()), DirRefusal::kTooLong);
}

// Normalizing and judging are two steps. installDirShape refuses "C:\Apps\.." as it stands, but
// /D= normalizes first, so "C:\a\..\b" becomes "C:\b" and is taken, while "C:\a\.." becomes "C:\"
// and is refused as a root. Steps above the root are dropped: "\\server\share\a\..\..\b" gives
// "\\server\share\b", with the share kept. A path that is not absolute is left alone, slashes
// included.
TEST(InstallDirShape, TheFolderIsNormalizedToTheFormItIsRegisteredIn) {
  const struct {
    const wchar_t* given;
    const wchar_t* normalized;
  } cases[] = {
      {L"C:/fwd/slash", L"C:\\fwd\\slash"},
      {L"C:\\Trail\\", L"C:\\Trail"},
      {L"C:\\Trail\\\\//", L"C:\\Trail"},
      {L"D:\\Mixed/Case\\\\Kept", L"D:\\Mixed\\Case\\Kept"},
      {L"C:\\a\\..\\b", L"C:\\b"},
      {L"C:\\a\\.\\b\\.", L"C:\\a\\b"},
      {L"C:\\a\\b\\..\\..\\c", L"C:\\c"},
      {L"C:\\..\\..\\c", L"C:\\c"},
      {L"C:\\a\\..", L"C:\\"},
      {L"C:/", L"C:\\"},
      {L"C:\\..data\\x..", L"C:\\..data\\x.."},
      {L"//server/share/App/", L"\\\\server\\share\\App"},
      {L"\\\\server\\share\\a\\..\\..\\b", L"\\\\server\\share\\b"},
      {L"relative/x/", L"relative/x/"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.given));
    wchar_t dir[kPathUnits];
    // normalizeInstallDir works in place, so each text is copied into a writable buffer of
    // kPathUnits first; the table's literals must not be changed.
    lstrcpyW(dir, c.given);
    normalizeInstallDir(dir);
    EXPECT_STREQ(dir, c.normalized);
  }
  // /D= gets the same form; what resolves to a root is still refused as one.
  const struct {
    const wchar_t* line;
    uint32_t result;
    const wchar_t* dir;
  } lines[] = {
      {L"/S /D=C:/fwd/slash", kOptionsOk, L"C:\\fwd\\slash"},
      {L"/S /D=C:\\Trail\\", kOptionsOk, L"C:\\Trail"},
      {L"/S /D=C:\\a\\..\\b", kOptionsOk, L"C:\\b"},
      {L"/S /D=C:\\a\\..", kOptionsBadDir, L"C:\\"},
      {L"/S /D=C:\\Notes.", kOptionsBadDir, L"C:\\Notes."},
      // Trailing blanks are the folder's: refused, never dropped into another folder's name.
      {L"/S /D=C:\\Held   ", kOptionsBadDir, L"C:\\Held   "},
      {L"/S /D=C:\\Held Dots...", kOptionsBadDir, L"C:\\Held Dots..."},
      // Blanks after a quoted folder are the line's, not the folder's.
      {L"/S /D=\"C:\\Quoted\"  ", kOptionsOk, L"C:\\Quoted"},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(testsupport::utf8(c.line));
    SetupOptions options;
    wchar_t problem[520];
    EXPECT_EQ(parseSetupOptions(c.line, options, problem, 520), c.result);
    // The folder is compared after refusals too. It stays in the options in its normalized form,
    // so a message can name what was refused: "/D=C:\a\.." leaves "C:\" and "/D=C:\Held   " keeps
    // its three blanks.
    EXPECT_STREQ(options.installDir, c.dir);
  }
}

// Takes everything before the last backslash. A text without one comes back whole, since substr
// then runs to the end. The path must not end in a backslash, or the result is the same folder and
// not its parent.
std::wstring parentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// Takes the path by value and shortens that copy. A drive root loses its backslash as well, "C:\"
// giving "C:", which fits what parentOf returns for a folder directly below the root.
std::wstring withoutSlash(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// Creates a room for an elevated run and checks its place, its name and its access list before
// removing it. The order matters: the path is copied into a string first because remove() empties
// the room's own path, and the copy is what shows that the folder is gone.
TEST(CleanRoom, ElevatedRoomLiesInTheSystemTempWithOnlySystemAndAdministrators) {
  const std::wstring expectedParent = testsupport::systemTemporaryFolder();

  CleanRoom room;
  ASSERT_TRUE(room.create(true));
  const std::wstring path = room.path();
  EXPECT_EQ(_wcsicmp(parentOf(path).c_str(), expectedParent.c_str()), 0) << testsupport::utf8(path);
  // The name is 22 units long: the 6 of "setup-" and 16 more that differ from room to room.
  // Counting from the end keeps the check independent of where the temporary folder lies.
  EXPECT_EQ(path.substr(path.size() - 22, 6), L"setup-");
  // Nothing inherited from the parent, which lets users create files. Wine keeps of a DACL
  // only what the Unix mode holds (SYSTEM, the owner, everyone); there the owner, this
  // administrator, stands for Administrators, and everyone must have lost every right.
  if (runsUnderWine()) {
    EXPECT_EQ(daclText(path.c_str()), L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + currentUserSid() + L")");
    CleanRoom plain;
    ASSERT_TRUE(plain.create(false));
    EXPECT_NE(daclText(plain.path()), daclText(path.c_str())) << "the elevated room's DACL was not applied";
  } else {
    EXPECT_EQ(daclText(path.c_str()), kPrivateFolderDacl);
  }
  // A file and a nested folder are put in so that remove() has to empty the tree. A plain removal
  // of the folder would fail on them, as Windows deletes empty folders only.
  testsupport::writeFile(path + L"\\installer.exe", "x");
  testsupport::makeDirectories(path + L"\\sub\\deeper");
  EXPECT_TRUE(room.remove());
  EXPECT_FALSE(pathExists(path));
  EXPECT_STREQ(room.path(), L"");
}

// Two rooms exist at the same time, so their names have to differ while both folders are there.
// The inner block ends their lives, and the checks after it need the paths saved in first and
// second, since the rooms are gone by then.
TEST(CleanRoom, UnelevatedRoomIsANewRandomFolderInTheUsersTemp) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring first, second;
  {
    CleanRoom a, b;
    ASSERT_TRUE(a.create(false));
    ASSERT_TRUE(b.create(false));
    first = a.path();
    second = b.path();
    EXPECT_NE(first, second);
    // GetTempPathW returns the folder with a backslash at its end and parentOf returns one
    // without, so it is taken off before the two are compared.
    EXPECT_EQ(_wcsicmp(parentOf(first).c_str(), withoutSlash(temp).c_str()), 0) << testsupport::utf8(first);
    EXPECT_TRUE(pathExists(first));
    // The file left behind makes the room's destructor delete a folder that is not empty, as it
    // would have to after an install that stopped halfway.
    testsupport::writeFile(first + L"\\install.properties", "productName = x\n");
  }
  // Removed by the owner's end, whatever happened.
  EXPECT_FALSE(pathExists(first));
  EXPECT_FALSE(pathExists(second));
}

// The view borrows the bytes and copies nothing. The Bytes object has to outlive it and must not
// be resized meanwhile, which is why the tests keep each image in a named variable before they ask
// for its view.
ArchiveView viewOf(const Bytes& image) { return ArchiveView{image.data(), static_cast<uint32_t>(image.size())}; }

// The image most bundle tests start from: 34 bytes of properties stored as they are, an installer
// of 5000 bytes compressed, and an empty file. The sizes and their order are repeated as numbers
// in the tests below, so a changed text or a file put in between changes those numbers too.
Bytes bundleImage() {
  FixtureBuilder builder;
  builder.addFile(L"install.properties", packagetest::textBytes("productName = A\nproductGUID = {1}\n"));
  builder.addFile(L"installer.exe", packagetest::compressibleBytes(5000), true);
  builder.addFile(L"empty.txt", Bytes());
  return builder.build();
}

// The same block and size are passed to call after call, so each read has to replace what the one
// before left. The lookup is by exact case: "INSTALLER.EXE" is not found although "installer.exe"
// is there.
TEST(SetupBundle, ReadsStoredAndCompressedFilesByExactName) {
  const Bytes image = bundleImage();
  HeapBlock<uint8_t> content;
  uint32_t size = 0;
  ASSERT_EQ(readArchiveFile(viewOf(image), L"install.properties", content, size), kBundleOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.get()), size), "productName = A\nproductGUID = {1}\n");
  ASSERT_EQ(readArchiveFile(viewOf(image), L"installer.exe", content, size), kBundleOk);
  EXPECT_EQ(Bytes(content.get(), content.get() + size), packagetest::compressibleBytes(5000));
  // An empty file is a success with size 0, not a missing entry. Callers have to go by the result
  // code and not by the size or the pointer.
  EXPECT_EQ(readArchiveFile(viewOf(image), L"empty.txt", content, size), kBundleOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(readArchiveFile(viewOf(image), L"INSTALLER.EXE", content, size), kBundleNoEntry);
  uint64_t total = 0;
  EXPECT_EQ(archiveContentSize(viewOf(image), total), kBundleOk);
  // The total counts the files as they are after unpacking: 34 and 5000 bytes, with nothing for
  // the empty file. The compressed size of the installer plays no part.
  EXPECT_EQ(total, 34u + 5000u);
}

// Changes one byte in four places. Damage to the start or to the directory means that no archive
// is recognized; damage inside a file's bytes is found when that file is read. Offset 20 lies in
// the 34 bytes of properties that begin at 16, and 16 + 34 + 8 = 58 lies 8 bytes into the
// installer that follows them.
TEST(SetupBundle, DamageIsFoundAndNothingDamagedIsHandedOut) {
  const Bytes good = bundleImage();
  struct Case {
    const char* what;
    size_t offset;  // from the start of the image
    uint32_t expected;
  } cases[] = {
      {"magic", 0, kBundleNotArchive},
      {"stored properties byte", 20, kBundleDamaged},
      {"compressed installer byte", 16 + 34 + 8, kBundleDamaged},
      {"directory byte", good.size() - 3, kBundleNotArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    // XOR with a value other than zero changes the byte whatever it was. Writing a fixed value
    // could by chance write the one already there and damage nothing.
    image[c.offset] ^= 0x5A;
    HeapBlock<uint8_t> content;
    // The size starts at 7 so that the 0 checked below has to be written by the reader. Starting
    // at 0 would hide a failure that leaves the output untouched.
    uint32_t size = 7;
    // The file asked for has to be the one that was damaged, since damage to one file is found
    // when that file is read. Offsets below 50 ask for the properties, the others for the
    // installer.
    const wchar_t* name = c.offset < 16 + 34 ? L"install.properties" : L"installer.exe";
    EXPECT_EQ(readArchiveFile(viewOf(image), name, content, size), c.expected);
    EXPECT_EQ(content.get(), nullptr);
    EXPECT_EQ(size, 0u);
  }
}

// Bytes like x86 code: calls (E8) and jumps (E9) with relative targets among filler.
Bytes codeLikeBytes(size_t size) {
  Bytes bytes = packagetest::randomBytes(size, 7);
  // Plants a five-byte instruction every 16 bytes, an opcode and a 32-bit distance, as long as all
  // five bytes fit. With 70001 bytes the last start would be 70000, where only one byte is left,
  // so that byte stays filler.
  for (size_t i = 0; i + 5 <= size; i += 16) {
    bytes[i] = (i / 16) % 3 == 0 ? 0xE9 : 0xE8;
    // The distance counts from the end of the instruction, so the same target looks different at
    // each place. At i = 16 the target is 0x1000 and the distance 4096 - 21 = 4075; at i = 0 the
    // target is 0 and the distance wraps to 0xFFFFFFFB, which is -5. Only a few targets occur,
    // which gives a branch filter something to gain.
    const uint32_t target = 0x1000 * ((i / 16) % 5) - static_cast<uint32_t>(i + 5);
    // The distance goes in lowest byte first, as x86 reads it: 4075 is 0x00000FEB and is written
    // as EB 0F 00 00.
    for (int k = 0; k < 4; ++k) bytes[i + 1 + k] = static_cast<uint8_t>(target >> (8 * k));
  }
  return bytes;
}

// Packs raw bytes and unpacks them again; the content need not be an archive at this level. The
// content kind decides the first byte of the result, 1 for programs and 0 for text. The single
// byte E8 is a case of its own: it looks like the start of a call, but no distance follows it, so
// the filter has to leave it alone and stop at the end.
TEST(SetupBundle, PackedArchivesComeBackWholeWithAndWithoutTheBranchFilter) {
  const struct {
    const char* what;
    Bytes archive;
    PackedContent content;
    uint8_t filter;
  } cases[] = {
      {"programs", codeLikeBytes(70001), PackedContent::kPrograms, 1},
      {"text", packagetest::textBytes("Willkommen \xe2\x80\x94 welcome\n"), PackedContent::kUtf16Text, 0},
      {"one byte", Bytes{0xE8}, PackedContent::kPrograms, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes packed;
    ASSERT_TRUE(packArchiveImage(c.archive, c.content, packed));
    EXPECT_EQ(packed[0], c.filter);
    HeapBlock<uint8_t> image;
    ArchiveView view;
    ASSERT_EQ(unpackArchiveImage(packed.data(), static_cast<uint32_t>(packed.size()), image, view), kBundleOk);
    EXPECT_EQ(Bytes(view.data, view.data + view.size), c.archive);
    // Packing twice has to give identical bytes, so nothing that changes between runs, such as a
    // time or memory that was not set, may get into the result. Otherwise the same input would
    // build a different setup each time.
    Bytes again;
    ASSERT_TRUE(packArchiveImage(c.archive, c.content, again));
    EXPECT_EQ(again, packed) << "the same archive packs to the same bytes";
  }
  // The filter byte is obeyed: the programs' stream read without the filter is not the
  // archive, so the stream holds the filtered bytes.
  const Bytes code = codeLikeBytes(70001);
  Bytes packed;
  ASSERT_TRUE(packArchiveImage(code, PackedContent::kPrograms, packed));
  packed[0] = 0;
  HeapBlock<uint8_t> image;
  ArchiveView view;
  // Unpacking still succeeds with the filter byte changed to 0: the stream decodes to its full
  // size, and only the step that turns the distances back is left out. What differs is the
  // content, which the next check shows.
  ASSERT_EQ(unpackArchiveImage(packed.data(), static_cast<uint32_t>(packed.size()), image, view), kBundleOk);
  EXPECT_NE(Bytes(view.data, view.data + view.size), code);
}

// Damages the header or the stream and expects the same refusal each time. Byte 0 is the filter
// and bytes 6 to 13 hold the unpacked size, lowest byte first. The size here is 20000, or 0x4E20,
// so adding one to byte 6 gives 20001, a size the stream does not reach. A 1 in byte 13 asks for 2
// to the power of 56 bytes, which has to be refused.
TEST(SetupBundle, APackedArchiveThatDoesNotDecodeToItsSizeIsRefused) {
  Bytes good;
  ASSERT_TRUE(packArchiveImage(codeLikeBytes(20000), PackedContent::kPrograms, good));
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"unknown filter", [](Bytes& b) { b[0] = 2; }},
      {"size one larger", [](Bytes& b) { b[6] = static_cast<uint8_t>(b[6] + 1); }},
      {"size beyond 2 GiB", [](Bytes& b) { b[13] = 1; }},
      {"size zero", [](Bytes& b) { std::fill(b.begin() + 6, b.begin() + 14, 0); }},
      {"stream cut short", [](Bytes& b) { b.resize(b.size() / 2); }},
      {"header cut short", [](Bytes& b) { b.resize(10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes packed = good;
    c.damage(packed);
    HeapBlock<uint8_t> image;
    // The view starts with a real pointer and size 1, so the null and 0 expected below must have
    // been set by the failed call. After a refusal no view is left pointing at the packed bytes.
    ArchiveView view{packed.data(), 1};
    EXPECT_EQ(unpackArchiveImage(packed.data(), static_cast<uint32_t>(packed.size()), image, view), kBundleDamaged);
    EXPECT_EQ(image.get(), nullptr);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.size, 0u);
  }
}

// Records what the unpacker reports as one text of "name=size;" parts. A single comparison then
// covers the names, the sizes, their order and the number of reports.
class Written : public BundleFileListener {
 public:
  void onBundleFile(const wchar_t* name, uint32_t size) override { files += testsupport::utf8(name) + "=" + std::to_string(size) + ";"; }
  std::string files;
};

// The first half unpacks a good archive and checks both the reports and a written file. The second
// half builds an archive for each bad name: a subfolder, a step up, a drive prefix, a device and
// the parent folder itself. Each is refused as malformed and not as damaged, because the bytes are
// intact and only the name is not allowed.
TEST(SetupBundle, UnpacksFlatAndRefusesNamesThatLeaveTheFolder) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"bundle");
  const Bytes image = bundleImage();
  Written written;
  ASSERT_EQ(unpackFlatArchive(viewOf(image), folder.c_str(), written), kBundleOk);
  EXPECT_EQ(written.files, "install.properties=34;installer.exe=5000;empty.txt=0;");
  EXPECT_EQ(readFile(folder + L"\\installer.exe").size(), 5000u);

  for (const wchar_t* name : {L"sub/file.txt", L"..\\up.txt", L"C:evil.txt", L"NUL", L".."}) {
    SCOPED_TRACE(testsupport::utf8(name));
    FixtureBuilder builder;
    builder.addFile(name, packagetest::textBytes("x"));
    const Bytes bad = builder.build();
    Written none;
    EXPECT_EQ(unpackFlatArchive(viewOf(bad), folder.c_str(), none), kBundleMalformed);
    // No report may come for a refused name, so a listener that logs or counts files never hears
    // of one.
    EXPECT_EQ(none.files, "");
  }
}

// The log's lines without the time each begins with, which is checked to be there.
std::string untimed(const std::string& log) {
  std::string lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without its break ends at the last character. The length below, end + 1 - at,
    // then takes the rest, and at moves to log.size(), which ends the loop.
    if (end == std::string::npos) end = log.size() - 1;
    const std::string line = log.substr(at, end + 1 - at);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ "
    const bool timed = line.size() > 25 && line[4] == '-' && line[7] == '-' && line[10] == 'T' && line[13] == ':' &&
                       line[16] == ':' && line[19] == '.' && line[23] == 'Z' && line[24] == ' ';
    EXPECT_TRUE(timed) << line;
    // A line that lacks its time is kept whole after the failed check, so the comparison that
    // follows shows it as it stands in the file and not with its first 25 characters cut off.
    lines += timed ? line.substr(25) : line;
    at = end + 1;
  }
  return lines;
}

TEST(SetupLog, TimedLinesInUtf8AndARelaunchAppends) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"log");
  const std::wstring path = folder + L"\\setup log.txt";
  {
    SetupLog log;
    // The second argument chooses between appending to the file and starting it anew, and the
    // third refuses a file that has further hard links. The parent starts the log anew; the
    // relaunched child below appends with the link check on.
    ASSERT_EQ(log.open(path.c_str(), false, false), 0u);
    log.line(L"clean room C:\\Temp\\r\u00e9sum\u00e9");
    log.format(L"progress %d%% of %s", 42, L"x");
    // The parent keeps its log open while the relaunched child appends; its next line still
    // lands at the end.
    SetupLog child;
    ASSERT_EQ(child.open(path.c_str(), true, true), 0u);
    child.line(L"elevated");
    log.line(L"back in the parent");
  }
  // The text is written in UTF-8, so each e with an accent takes the two bytes C3 A9. Each line
  // ends in CR LF and begins, after its time, with "setup: ".
  EXPECT_EQ(untimed(readFile(path)),
            "setup: clean room C:\\Temp\\r\xc3\xa9sum\xc3\xa9\r\nsetup: progress 42% of x\r\nsetup: elevated\r\n"
            "setup: back in the parent\r\n");
  {
    SetupLog fresh;
    // Opened without appending, the file loses the four lines from before, and only the new one is
    // found in it.
    ASSERT_EQ(fresh.open(path.c_str(), false, false), 0u);
    fresh.line(L"again");
  }
  EXPECT_EQ(untimed(readFile(path)), "setup: again\r\n");
  SetupLog closed;
  closed.line(L"nowhere");  // no file: nothing happens
  EXPECT_FALSE(closed.isOpen());
}

// A name counts only in its full form, the prefix and two numbers. Without the second number, with
// another prefix or when empty it gives 0, which stands for no process. 99999999999 is more than
// the 4294967295 that fit in 32 bits and gives 0 as well, so a number too large is not cut down to
// some other process's id.
TEST(SetupLogServer, ItsNameNamesTheServingProcess) {
  EXPECT_EQ(logServerProcessId(L"\\\\.\\pipe\\setup-log-1234-99"), 1234u);
  EXPECT_EQ(logServerProcessId(L"\\\\.\\pipe\\setup-log-1234"), 0u);
  EXPECT_EQ(logServerProcessId(L"\\\\.\\pipe\\other-1234-99"), 0u);
  EXPECT_EQ(logServerProcessId(L"\\\\.\\pipe\\setup-log-99999999999-1"), 0u);
  EXPECT_EQ(logServerProcessId(L""), 0u);
}

// The parent's side of the log across the elevation boundary: the lines of the process it
// started land in its file; any other process that connects is cut off and named.
TEST(SetupLogServer, WritesTheLinesOfItsChildAndRefusesAnyOtherProcess) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"log-server");
  const std::wstring path = folder + L"\\parent.log";
  {
    SetupLog parent;
    ASSERT_EQ(parent.open(path.c_str(), false, false), 0u);
    parent.line(L"elevation: starting setup.exe again");
    {
      SetupLogServer server;
      ASSERT_TRUE(server.serve(parent));
      SetupLog relaunch;
      // The name is right, but the process id passed is not that of the server, which is this
      // process. The client has to compare the two and refuse before it writes a line, and the log
      // object stays closed.
      EXPECT_EQ(relaunch.connect(server.name(), GetCurrentProcessId() + 4), static_cast<DWORD>(ERROR_ACCESS_DENIED))
          << "a pipe served by another process than the one named is not written to";
      EXPECT_FALSE(relaunch.isOpen());
    }
    // Here the "child" is this process, which then writes through the pipe as a relaunch does.
    {
      SetupLogServer server;
      ASSERT_TRUE(server.serve(parent));
      HANDLE self = nullptr;
      // GetCurrentProcess returns a pseudo handle that means whichever process uses it.
      // DuplicateHandle makes a real one, limited to waiting and to querying basic facts, which
      // the KernelHandle then owns and closes.
      ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE |
                                  PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
      KernelHandle child(self);
      ASSERT_TRUE(server.start(child.get()));
      SetupLog relaunch;
      ASSERT_EQ(relaunch.connect(server.name(), logServerProcessId(server.name())), 0u);
      relaunch.line(L"elevation: running elevated after the relaunch");
      relaunch.foreignLine(L"Unpacking - r\u00e9sum\u00e9.txt\r\ninjected");
      relaunch.connect(L"\\\\.\\pipe\\none", 1);  // closes the pipe: the server's read ends
      server.finish();
    }
    // A process that is not the child: refused, and the log says so.
    {
      SetupLogServer server;
      ASSERT_TRUE(server.serve(parent));
      STARTUPINFOW startup = {};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION started = {};
      // CreateProcessW may write into its command line, so this has to be an array and not a
      // pointer to a literal.
      wchar_t command[] = L"cmd.exe /c exit";
      // The process is started suspended: it has an id the server can expect but never runs and
      // never connects. The connection below therefore comes from this test's own process, which
      // is not the one the server was started for.
      ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                 &startup, &started));
      KernelHandle child(started.hProcess), thread(started.hThread);
      ASSERT_TRUE(server.start(child.get()));
      FileHandle intruder(CreateFileW(server.name(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(intruder.valid());
      // The refusal is logged by the serving side in its own time, so the file is read again until
      // the line is there. After 200 rounds with 10 ms between them the loop gives up, and the
      // check at the end of the test then fails with the log shown.
      for (int i = 0; i < 200 && readFile(path).find("was refused") == std::string::npos; ++i) Sleep(10);
      DWORD written = 0;
      // The result is ignored on purpose: the write may fail or succeed, depending on how the
      // connection was cut. What counts is that "forged" is not in the log afterwards.
      WriteFile(intruder.get(), "forged", 6, &written, nullptr);
      // The suspended process would never end by itself, so it is ended here before the server
      // finishes.
      TerminateProcess(child.get(), 0);
      server.finish();
    }
  }
  const std::string lines = untimed(readFile(path));
  EXPECT_EQ(lines.find("setup: elevation: starting setup.exe again\r\n"
                       "setup: elevation: running elevated after the relaunch\r\n"
                       "Unpacking - r\xc3\xa9sum\xc3\xa9.txt  injected\r\n"),
            0u)
      << lines;
  // The refusal has to name the process that connected, here this one, so that someone who reads
  // the log can tell who it was.
  EXPECT_NE(lines.find("setup: log pipe: a connection from process " + std::to_string(GetCurrentProcessId()) +
                       ", not the elevated setup.exe (process "),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("forged"), std::string::npos) << lines;
}

// Each part is padded to its full width: month 1 becomes 01 and 45 milliseconds become 045.
// Without the padding the fixed 24 characters and the blank that untimed() relies on would shift.
// The time is passed in, so the result does not depend on the clock.
TEST(SetupLog, TimeIsIso8601Utc) {
  SYSTEMTIME time = {};
  time.wYear = 2027;
  time.wMonth = 1;
  time.wDay = 3;
  time.wHour = 1;
  time.wMinute = 6;
  time.wSecond = 7;
  time.wMilliseconds = 45;
  wchar_t text[kLogTimeUnits];
  logTime(time, text);
  EXPECT_STREQ(text, L"2027-01-03T01:06:07.045Z");
}

// What cannot be a log is refused with the platform's reason, and nothing is written there.
TEST(SetupLog, AFileThatCannotBeALogIsRefusedWithItsReason) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"log-refused");
  const std::wstring linked = folder + L"\\linked.log", other = folder + L"\\other name.log";
  {
    // The log is closed at the end of this block before the second name is made. The file then has
    // two names, and the linked case below refuses it for that reason alone.
    SetupLog log;
    ASSERT_EQ(log.open(linked.c_str(), false, false), 0u);
    log.line(L"kept");
  }
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), linked.c_str(), nullptr));
  struct Case {
    std::wstring path;
    bool refuseLinks;
    DWORD error;
  };
  const Case cases[] = {
      {folder + L"\\missing\\x.log", false, ERROR_PATH_NOT_FOUND},
      {folder, false, ERROR_ACCESS_DENIED},
      {folder + L"\\*.log", false, ERROR_INVALID_NAME},
      // An elevated run writes no file that has other names: one of them may be anywhere.
      {linked, true, ERROR_TOO_MANY_LINKS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.path.c_str()));
    SetupLog log;
    EXPECT_EQ(log.open(c.path.c_str(), false, c.refuseLinks), c.error);
    EXPECT_FALSE(log.isOpen());
    wchar_t reason[600];
    logFailureText(c.path.c_str(), c.error, reason, 600);
    const std::wstring text = reason;
    // The text has a fixed frame: the path and a colon first, the error number in brackets after
    // the reason. The number lets the cause be looked up when the system's sentence is in another
    // language.
    EXPECT_EQ(text.find(c.path + L": "), 0u) << testsupport::utf8(reason);
    EXPECT_NE(text.find(L" (error " + std::to_wstring(c.error) + L")"), std::wstring::npos) << testsupport::utf8(reason);
    EXPECT_GT(text.size(), c.path.size() + 14) << "the reason is said";
  }
  EXPECT_EQ(untimed(readFile(linked)), "setup: kept\r\n") << "the linked file is untouched";
  // Without elevation the same file is a log like any other.
  SetupLog log;
  // The second argument appends, so this last open leaves the line from before in the file. It
  // shows that only the link check had refused the file, not its place or its rights.
  EXPECT_EQ(log.open(linked.c_str(), true, false), 0u);
}

// The installer's lines, written into the relay's file as they are printed, reach the log in
// order with the time each was read, the last one even without its line break.
TEST(SetupOutputRelay, CopiesEveryLineIntoTheLog) {
  // Writes to the relay's handle as a child process would and then compares the log. The UTF-8 in
  // the first line has to pass through unchanged, and finish() has to come before the last log
  // line, so that what the relay still holds lands ahead of "installer ended".
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"relay");
  const std::wstring path = folder + L"\\setup.log", output = folder + L"\\installer-output.txt";
  {
    SetupLog log;
    ASSERT_EQ(log.open(path.c_str(), false, false), 0u);
    SetupOutputRelay relay;
    ASSERT_TRUE(relay.start(log, output.c_str()));
    // A second relay on the same path has to fail because the file already exists. The relay
    // creates its file and never takes over one that is there, so its content can only come from
    // its own handle.
    SetupOutputRelay second;
    EXPECT_FALSE(second.start(log, output.c_str())) << "the file is new";
    ASSERT_NE(relay.output(), nullptr);
    const std::string first = "Unpacking - docs/r\xc3\xa9sum\xc3\xa9.txt\r\n";
    const std::string rest = "Unpacking - b.bin\r\nCRC mismatch for b.bin\r\nlast line";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(relay.output(), first.data(), static_cast<DWORD>(first.size()), &written, nullptr))
        << GetLastError();
    // Longer than the relay's buffer: logged in pieces, nothing lost.
    const std::string longLine = std::string(5000, 'x') + "\r\n";
    ASSERT_TRUE(WriteFile(relay.output(), longLine.data(), static_cast<DWORD>(longLine.size()), &written, nullptr));
    ASSERT_TRUE(WriteFile(relay.output(), rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr));
    relay.finish();
    log.line(L"installer ended");
  }
  const std::string lines = untimed(readFile(path));
  EXPECT_EQ(lines.find("Unpacking - docs/r\xc3\xa9sum\xc3\xa9.txt\r\nxxx"), 0u);
  // The long line reaches the log in pieces, each a line with its own time, so it cannot be
  // compared as one text. Counting the letter works: 5000 from the line and one from ".txt", and
  // no other line here contains an x.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), 'x'), 5000 + 1) << "the long line and .txt";
  EXPECT_NE(lines.find("\r\nUnpacking - b.bin\r\nCRC mismatch for b.bin\r\nlast line\r\nsetup: installer ended\r\n"),
            std::string::npos);
  EXPECT_FALSE(pathExists(output)) << "the relay's file goes with its last handle";
}

}  // namespace

// --- SetupSession::openModule on modules made here: the facts the wizard shows -------------

namespace {

// This has to be the same GUID as in kProperties, letter for letter. It names the uninstall key
// that the tests write and the session looks for.
const wchar_t kSessionGuid[] = L"{9B8A7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C01}";

// A bundle with the given properties and a few bytes of text in place of the installer. That is
// enough here, since these tests read facts from the session and do not run an installer.
Bytes propertiesBundle(const std::string& properties) {
  FixtureBuilder builder;
  builder.addFile(L"install.properties", packagetest::textBytes(properties));
  builder.addFile(L"installer.exe", packagetest::textBytes("stand-in"));
  return builder.build();
}

// A copy of the resource-only base DLL with the bundle and one archive per id; the archive
// of id k holds a folder and one file of k * 1000 bytes.
// ids: the archives, each a folder "data" and a file; deepFile: the file's name in the
// archive of id 2 (the others hold "data/file.bin").
std::wstring makeModule(const std::wstring& folder, const Bytes& bundle, const std::vector<WORD>& ids,
                        const std::wstring& deepFile = L"data/file.bin") {
  const std::wstring module = folder + L"\\module.dll";
  EXPECT_TRUE(CopyFileW(testsupport::binPath(L"setup-base.dll").c_str(), module.c_str(), FALSE));
  // FALSE keeps the resources that the base DLL already has and adds to them; TRUE would drop
  // them.
  HANDLE update = BeginUpdateResourceW(module.c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  std::vector<Bytes> archives;
  // The archives are kept in the vector until EndUpdateResourceW has written the file, and the
  // reserve keeps the elements from being moved as it grows.
  archives.reserve(ids.size());
  for (WORD id : ids) {
    FixtureBuilder builder;
    builder.addDirectory(L"data");
    // The size tells the archives apart in a sum: id 3 holds 3000 bytes, so 17000 can only come
    // from 1, 4, 5 and 7. Only the archive of id 2 takes the name from deepFile, which lets a test
    // give the 64-bit payload a longer path than the 32-bit one.
    builder.addFile(id == 2 ? deepFile : L"data/file.bin", packagetest::compressibleBytes(id * 1000u), true);
    archives.push_back(builder.build());
    EXPECT_TRUE(UpdateResourceW(update, L"IPRT", MAKEINTRESOURCEW(id), 0, archives.back().data(),
                                static_cast<DWORD>(archives.back().size())));
  }
  Bytes packed;
  EXPECT_TRUE(packArchiveImage(bundle, PackedContent::kPrograms, packed));
  EXPECT_TRUE(UpdateResourceW(update, SETUP_BUNDLE_TYPE, MAKEINTRESOURCEW(kSetupBundleId), 0, packed.data(),
                              static_cast<DWORD>(packed.size())));
  // FALSE writes the collected changes into the file. Until this call the module on disk is
  // unchanged, so it must not be loaded earlier.
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
  return module;
}

// Opens a SetupSession on a module file and keeps alive what the session is given: the options,
// the log, the texts and the module itself. A failed open still leaves a session, so a test can
// ask it for its failure details. Tests check opened() before they read the product.
class SessionOnModule {
 public:
  // Loaded as a data file, the module is mapped for its resources only; no code in it runs and its
  // imports are not resolved.
  SessionOnModule(const std::wstring& module) : image_(LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    // Eight units are enough, because "/S" is a valid line and its problem text is empty.
    wchar_t problem[8];
    parseSetupOptions(L"/S", options_, problem, 8);
    session_ = new SetupSession(options_, log_, texts_, self_);
    opened_ = image_ != nullptr && session_->openModule(image_, module.c_str());
  }
  ~SessionOnModule() {
    // The session goes first, while the module is still loaded and the members it was given still
    // exist. Members are destroyed only after this body, so deleting it here keeps the order
    // right.
    delete session_;
    if (image_ != nullptr) FreeLibrary(image_);
  }
  bool opened() const { return opened_; }
  SetupSession& session() { return *session_; }

 private:
  HMODULE image_;
  SetupOptions options_;
  SetupLog log_;
  SetupTexts texts_{GetModuleHandleW(nullptr)};
  SelfCopy self_;
  SetupSession* session_;
  bool opened_;
};

// The two display names are left out on purpose, so that the session has to fall back to
// productName and companyName.
const char kProperties[] =
    "companyName = SessionCo\nproductName = SessionNotes\nproductGUID = {9B8A7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C01}\n"
    "mainExe = notes.exe\ndisplayVersion = 4.2\n";

// Id 1 is the 32-bit payload, 2 the 64-bit one and 3 serves both. In the last row the 32-bit need
// is 1000 + 4000 + 5000 + 7000 = 17000 bytes. The 64-bit need is 16000 although there is no 64-bit
// payload, so has64 and not the size says whether one can be installed. A module without archives
// still opens.
TEST(SetupSessionFacts, PayloadBitsAndSpaceNeededFollowTheArchiveIds) {
  const struct {
    std::vector<WORD> ids;
    bool has32, has64;
    uint64_t needed32, needed64;
  } cases[] = {
      {{}, false, false, 0, 0},
      {{1}, true, false, 1000, 0},
      {{2}, false, true, 0, 2000},
      {{3}, true, true, 3000, 3000},
      {{1, 2}, true, true, 1000, 2000},
      // 4, 5 and 7 land outside the install folder but take space; 6 is temporary.
      {{1, 4, 5, 6, 7}, true, false, 1000 + 4000 + 5000 + 7000, 4000 + 5000 + 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
    SessionOnModule opened(makeModule(folder, propertiesBundle(kProperties), c.ids));
    ASSERT_TRUE(opened.opened());
    const SetupProduct& product = opened.session().product();
    EXPECT_EQ(product.has32, c.has32);
    EXPECT_EQ(product.has64, c.has64);
    EXPECT_EQ(product.bytesNeeded[0], c.needed32);
    EXPECT_EQ(product.bytesNeeded[1], c.needed64);
    // 64 bits are proposed only when both Windows and the payload allow it. With id 1 alone the
    // answer is 32 on any system.
    EXPECT_EQ(opened.session().defaultBits(), product.windows64 && c.has64 ? 64u : 32u);
  }
}

TEST(SetupSessionFacts, NamesFallBackAndTheDefaultFoldersFollowTheScope) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
  SessionOnModule opened(makeModule(folder, propertiesBundle(kProperties), {3}));
  ASSERT_TRUE(opened.opened());
  const SetupProduct& product = opened.session().product();
  EXPECT_STREQ(product.displayName, L"SessionNotes") << "productDisplayName absent: productName";
  EXPECT_STREQ(product.publisher, L"SessionCo") << "companyDisplayName absent: companyName";
  EXPECT_STREQ(product.version, L"4.2");
  EXPECT_STREQ(product.mainExe, L"notes.exe");
  EXPECT_STREQ(product.productGUID, kSessionGuid);

  wchar_t expected[MAX_PATH], dir[260];
  // The expected folders are read from the environment and not written out, so the test holds on
  // systems with another drive or user name.
  GetEnvironmentVariableW(L"ProgramFiles", expected, MAX_PATH);
  opened.session().defaultInstallDir(true, 32, dir);
  EXPECT_EQ(std::wstring(dir), std::wstring(expected) + L"\\SessionNotes");
  GetEnvironmentVariableW(L"LOCALAPPDATA", expected, MAX_PATH);
  opened.session().defaultInstallDir(false, 32, dir);
  EXPECT_EQ(std::wstring(dir), std::wstring(expected) + L"\\Programs\\SessionNotes");

  // Free space is that of the nearest existing folder; the reasons come from the shape first.
  const std::wstring missing = folder + L"\\not\\yet\\there";
  // Other programs write to the same disk meanwhile: the two figures agree up to that.
  const uint64_t existing = opened.session().freeBytes(folder.c_str());
  const uint64_t below = opened.session().freeBytes(missing.c_str());
  EXPECT_GT(existing, 0u);
  // Both figures are unsigned, so the smaller is taken from the larger; the other way round the
  // difference would wrap to a huge number. Up to 1 GiB of change between the two calls is
  // allowed.
  EXPECT_LT(below > existing ? below - existing : existing - below, 1ull << 30) << below << " vs " << existing;
  wchar_t holder[520];
  EXPECT_EQ(opened.session().checkInstallDir(missing.c_str(), 32, holder), DirRefusal::kNone);
  EXPECT_EQ(opened.session().checkInstallDir(L"relative", 32, holder), DirRefusal::kNotAbsolute);
}

// expandedFolder("%ProgramFiles%") and the like, as this process sees it.
std::wstring expandedFolder(const wchar_t* text) {
  wchar_t out[MAX_PATH];
  // ExpandEnvironmentStringsW leaves a variable it does not know as it stands, so one that is
  // missing shows in the trace as its name between percent signs.
  ExpandEnvironmentStringsW(text, out, MAX_PATH);
  return out;
}

TEST(SetupSessionFacts, SystemAndSharedFoldersAreRefusedAndTheirSubfoldersTaken) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
  SessionOnModule opened(makeModule(folder, propertiesBundle(kProperties), {3}));
  ASSERT_TRUE(opened.opened());
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring upperWindows = windows;
  for (auto& unit : upperWindows) unit = static_cast<wchar_t>(towupper(unit));
  // The Windows folder is refused with everything below it, even folders that do not exist. The
  // shared folders are refused only themselves, since products are installed right below them.
  // Upper case and a closing backslash do not change the answer, and "C:\Windowsx\App" passes
  // because the comparison ends at a whole name and not at equal letters.
  const struct {
    std::wstring dir;
    uint32_t reason;
  } cases[] = {
      {windows, IDS_DIR_WINDOWS},
      {upperWindows + L"\\", IDS_DIR_WINDOWS},
      {std::wstring(windows) + L"\\System32", IDS_DIR_WINDOWS},
      {std::wstring(windows) + L"\\Some\\New\\Folder", IDS_DIR_WINDOWS},
      {expandedFolder(L"%ProgramFiles%"), IDS_DIR_SHARED},
      {expandedFolder(L"%ProgramW6432%"), IDS_DIR_SHARED},
      {expandedFolder(L"%ProgramFiles%\\"), IDS_DIR_SHARED},
      {expandedFolder(L"%ProgramData%"), IDS_DIR_SHARED},
      {expandedFolder(L"%USERPROFILE%"), IDS_DIR_SHARED},
      {expandedFolder(L"%USERPROFILE%\\Desktop"), IDS_DIR_SHARED},
      {expandedFolder(L"%USERPROFILE%\\Documents"), IDS_DIR_SHARED},
      {expandedFolder(L"%USERPROFILE%\\Downloads"), IDS_DIR_SHARED},
      {expandedFolder(L"%APPDATA%"), IDS_DIR_SHARED},
      {expandedFolder(L"%LOCALAPPDATA%"), IDS_DIR_SHARED},
      {expandedFolder(L"%LOCALAPPDATA%\\Programs"), IDS_DIR_SHARED},
      {expandedFolder(L"%TEMP%"), IDS_DIR_SHARED},
      {expandedFolder(L"%PUBLIC%\\Desktop"), IDS_DIR_SHARED},
      // A folder of its own inside them is what the defaults are.
      {expandedFolder(L"%ProgramFiles%\\SessionNotes"), 0},
      {expandedFolder(L"%ProgramW6432%\\SessionNotes"), 0},
      {expandedFolder(L"%LOCALAPPDATA%\\Programs\\SessionNotes"), 0},
      {expandedFolder(L"%ProgramData%\\SessionNotes"), 0},
      {expandedFolder(L"%USERPROFILE%\\Documents\\Tools"), 0},
      {std::wstring(windows) + L"x\\App", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.dir.c_str()));
    wchar_t holder[520];
    EXPECT_EQ(refusalTextId(opened.session().checkInstallDir(c.dir.c_str(), 32, holder)), c.reason);
  }
  wchar_t text[520];
  opened.session().refusalText(IDS_DIR_WINDOWS, windows, L"", true, text);
  EXPECT_STREQ(text, L"The install folder cannot be the Windows folder or a folder inside it.");
}

TEST(SetupSessionFacts, AFolderWithAnotherProductsRecordIsRefusedNamingIt) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
  SessionOnModule opened(makeModule(folder, propertiesBundle(kProperties), {3}));
  ASSERT_TRUE(opened.opened());
  // The holder's name is taken from NAME, then from PRODUCT when NAME is empty, and at last from
  // the record file's own name when there is no GUID line. GUIDs are compared with their case, so
  // the same digits in lower case count as another product. A file of that name with other content
  // is no record and does not block the folder.
  const struct {
    const char* what;
    const char* record;  // null: no uninstall.info
    uint32_t reason;
    const wchar_t* holder;
  } cases[] = {
      {"no record", nullptr, 0, L""},
      {"this product's record", "VERSION-1\nGUID {9B8A7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C01}\nPRODUCT SessionNotes\nNAME X\n", 0,
       L""},
      {"another product's", "VERSION-1\nGUID {OTHER}\nPRODUCT OtherNotes\nNAME Other Notes\nPF a.txt\n",
       IDS_DIR_OTHER_PRODUCT, L"Other Notes"},
      {"another product without a display name", "VERSION-1\nGUID {OTHER}\nPRODUCT OtherNotes\nNAME \n",
       IDS_DIR_OTHER_PRODUCT, L"OtherNotes"},
      {"a GUID that differs in case only", "VERSION-1\nGUID {9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c01}\nPRODUCT P\nNAME P\n",
       IDS_DIR_OTHER_PRODUCT, L"P"},
      {"a record without a GUID line", "VERSION-1\nPF a.txt\n", IDS_DIR_OTHER_PRODUCT, L"uninstall.info"},
      {"a file of that name that is no record", "something else\n", 0, L""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder of its own, shared0, shared1 and so on, so no case finds the record
    // written by the one before.
    const std::wstring dir = folder + L"\\shared" + std::to_wstring(index++);
    CreateDirectoryW(dir.c_str(), nullptr);
    if (c.record != nullptr) testsupport::writeFile(dir + L"\\uninstall.info", c.record);
    wchar_t holder[520];
    // A folder that is taken has to leave the holder empty as well, so a name from an earlier
    // check cannot get into a later message.
    EXPECT_EQ(refusalTextId(opened.session().checkInstallDir(dir.c_str(), 32, holder)), c.reason);
    EXPECT_STREQ(holder, c.holder);
  }
  wchar_t text[520];
  opened.session().refusalText(IDS_DIR_OTHER_PRODUCT, L"C:\\Shared", L"Other Notes", true, text);
  EXPECT_STREQ(text, L"C:\\Shared holds Other Notes; choose another folder.");
}

TEST(SetupSessionFacts, AFolderThatCannotBeUsedIsRefusedBeforeAnythingIsWrittenWithItsReason) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
  // The 64-bit payload's file lies 40 units deep; the 32-bit one's path is the journal's.
  const std::wstring deep = L"data/" + std::wstring(31, L'd') + L".bin";
  SessionOnModule opened(makeModule(folder, propertiesBundle(kProperties), {1, 2, 3}, deep));
  ASSERT_TRUE(opened.opened());
  // A path may have 259 units. Less one for the backslash and 40 for the deepest file, 218 remain
  // for the folder. For 32 bits the longest name is "install.journal" with 15 units, as
  // "data/file.bin" has only 13, which leaves 243.
  EXPECT_EQ(opened.session().longestInstallDir(64), 259u - 1u - 40u);
  EXPECT_EQ(opened.session().longestInstallDir(32), 259u - 1u - 15u) << "install.journal";
  testsupport::writeFile(folder + L"\\AFile", "in the way");
  CreateDirectoryW((folder + L"\\Held").c_str(), nullptr);
  // Fills the folder name up to exactly 218 units: the test folder, a backslash and as many x as
  // are missing. One more unit gives 219, too long for the 64-bit payload but well below the 243
  // of the 32-bit one, so the same folder is refused for one and taken for the other.
  const std::wstring limit64(folder + L"\\" + std::wstring(218 - folder.size() - 1, L'x'));
  // The holder carries what the message needs: the file that is in the way, also when it lies
  // above the folder asked for, the reserved name, the longest length or the share. A device name
  // counts in any part of the path and with an extension, so "LPT1.txt" is refused, but "console"
  // only begins like one and passes.
  const struct {
    std::wstring dir;
    uint32_t bits;
    uint32_t reason;
    std::wstring holder;
  } cases[] = {
      {folder + L"\\AFile", 32, IDS_DIR_FILE_IN_WAY, folder + L"\\AFile"},
      {folder + L"\\AFile\\Sub", 32, IDS_DIR_FILE_IN_WAY, folder + L"\\AFile"},
      {folder + L"\\Held\\AFileNot", 32, 0, L""},
      {folder + L"\\con\\Held", 32, IDS_DIR_RESERVED_NAME, L"con"},
      {folder + L"\\Held\\LPT1.txt", 32, IDS_DIR_RESERVED_NAME, L"LPT1.txt"},
      {folder + L"\\Held\\console", 32, 0, L""},
      {limit64, 64, 0, L""},
      {limit64 + L"y", 64, IDS_DIR_TOO_LONG_FOR, L"218"},
      {limit64 + L"y", 32, 0, L""},
      {L"\\\\nowhere-server\\share\\Held", 32, IDS_OPTIONS_NO_SHARE, L"\\\\nowhere-server\\share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::utf8(c.dir.c_str()));
    wchar_t holder[kLineUnits];
    EXPECT_EQ(refusalTextId(opened.session().checkInstallDir(c.dir.c_str(), c.bits, holder)), c.reason);
    EXPECT_EQ(std::wstring(holder), c.holder);
  }
  // Nothing was made for any of them.
  EXPECT_EQ(GetFileAttributesW((folder + L"\\Held\\AFileNot").c_str()), INVALID_FILE_ATTRIBUTES);
  wchar_t text[520];
  opened.session().refusalText(IDS_DIR_TOO_LONG_FOR, limit64.c_str(), L"218", true, text);
  EXPECT_STREQ(text, L"The folder name is too long for SessionNotes: at most 218 characters.");
  opened.session().refusalText(IDS_DIR_FILE_IN_WAY, L"C:\\AFile\\Sub", L"C:\\AFile", true, text);
  EXPECT_STREQ(text, L"A file named C:\\AFile is in the way: the install folder cannot be made there.");
  opened.session().refusalText(IDS_DIR_RESERVED_NAME, L"C:\\con\\Held", L"con", true, text);
  EXPECT_STREQ(text, L"con is a name Windows reserves for a device; choose another folder name.");
}

TEST(SetupSessionFacts, AnEarlierInstallIsFoundByItsUninstallKey) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kSessionGuid;
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
  const std::wstring module = makeModule(folder, propertiesBundle(kProperties), {3});
  {
    // The module is opened once before the key is written. Without this a key already there would
    // make the second half pass for the wrong reason.
    SessionOnModule fresh(module);
    ASSERT_TRUE(fresh.opened());
    EXPECT_FALSE(fresh.session().product().installed);
  }
  HKEY written = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &written, nullptr),
            ERROR_SUCCESS);
  const wchar_t version[] = L"4.1", location[] = L"C:\\Old Place\\SessionNotes";
  // sizeof an array counts the closing zero, which a REG_SZ value has to include in its size.
  RegSetValueExW(written, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof(version));
  RegSetValueExW(written, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location), sizeof(location));
  RegCloseKey(written);
  SessionOnModule again(module);
  // The key is deleted before the first check that can end the test, so a failure does not leave a
  // made-up installation in the user's registry. The session read the key when it opened, so its
  // facts remain.
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  ASSERT_TRUE(again.opened());
  EXPECT_TRUE(again.session().product().installed);
  EXPECT_STREQ(again.session().product().installedVersion, version);
  EXPECT_STREQ(again.session().product().installedLocation, location);
}

// The folder an install without /D= takes, after an earlier install registered where.
TEST(SetupSessionFacts, TheProposedFolderIsTheEarlierInstallsUnlessOtherChoicesMoveIt) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kSessionGuid;
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
  const std::wstring module = makeModule(folder, propertiesBundle(kProperties), {3});
  std::wstring defaults[2][2];  // [all users][64-bit]
  {
    SessionOnModule fresh(module);
    ASSERT_TRUE(fresh.opened());
    // Collects the four default folders from the session itself, as they depend on the system and
    // the user. The table below uses them as registered and as expected folders.
    for (int all = 0; all < 2; ++all) {
      for (int wide = 0; wide < 2; ++wide) {
        wchar_t dir[260];
        fresh.session().defaultInstallDir(all == 1, wide == 1 ? 64 : 32, dir);
        defaults[all][wide] = dir;
        wchar_t proposed[260];
        fresh.session().proposedInstallDir(all == 1, wide == 1 ? 64 : 32, true, proposed);
        EXPECT_EQ(std::wstring(proposed), defaults[all][wide]) << "no earlier install: the default";
      }
    }
  }
  // An earlier folder stays unless it is a default folder and the choices asked for have another
  // default. The per-user default with all users and 64 bits asked for moves from defaults[0][0]
  // to defaults[1][1]; a folder of the user's own stays whatever is asked. With asked false the
  // registered default stays too, though the scope and bits differ. Folders that could not be
  // installed to give way to the default.
  const struct {
    const char* what;
    std::wstring registered;
    bool allUsers;
    uint32_t bits;
    bool asked;
    std::wstring proposed;
  } cases[] = {
      {"a folder of its own stays", L"C:\\Other\\Notes", false, 64, true, L"C:\\Other\\Notes"},
      {"registered as typed, normalized", L"C:/Other//Notes/", true, 32, false, L"C:\\Other\\Notes"},
      {"the default folder of its choices stays", defaults[1][0], true, 32, true, defaults[1][0]},
      {"without switches it stays", defaults[1][0], false, 64, false, defaults[1][0]},
      {"the per-user default, asked for all users, moves", defaults[0][0], true, 64, true, defaults[1][1]},
      {"the all-users default, asked for the user, moves", defaults[1][1], false, 32, true, defaults[0][0]},
      {"a shared root is left for the default", expandedFolder(L"%ProgramFiles%"), true, 32, false, defaults[1][0]},
      {"a folder that is no install folder", L"relative", true, 32, false, defaults[1][0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY written = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &written, nullptr),
              ERROR_SUCCESS);
    // size() leaves out the closing zero, so one unit is added before the count is turned into
    // bytes.
    RegSetValueExW(written, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.registered.c_str()),
                   static_cast<DWORD>((c.registered.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(written);
    SessionOnModule opened(module);
    // Deleted before the checks for the same reason as above, and also so that the next row starts
    // without an earlier install.
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(opened.opened());
    EXPECT_TRUE(opened.session().product().installedPerUser);
    wchar_t proposed[260];
    opened.session().proposedInstallDir(c.allUsers, c.bits, c.asked, proposed);
    EXPECT_EQ(std::wstring(proposed), c.proposed);
  }
}

TEST(SetupSessionFacts, ABundleWithoutItsKeysOrWithoutPropertiesIsRefused) {
  const struct {
    const char* what;
    Bytes bundle;
    const wchar_t* reason;
  } cases[] = {
      {"no productGUID", propertiesBundle("productName = SessionNotes\n"), L"lacks productGUID or productName"},
      {"no productName", propertiesBundle("productGUID = {1}\n"), L"lacks productGUID or productName"},
      {"no install.properties", [] {
         // The lambda is called where it stands and gives the row its bundle: a sound archive that
         // has only the installer, so that the missing properties are the one thing wrong with it.
         FixtureBuilder builder;
         builder.addFile(L"installer.exe", packagetest::textBytes("stand-in"));
         return builder.build();
       }(), L"install.properties cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring folder = testsupport::freshTestFolder(L"setup", L"session");
    SessionOnModule opened(makeModule(folder, c.bundle, {3}));
    EXPECT_FALSE(opened.opened());
    wchar_t details[520];
    // The session is asked for its reason after openModule failed; it has to keep the details
    // until then.
    opened.session().failureDetails(details);
    EXPECT_NE(std::wstring(details).find(c.reason), std::wstring::npos) << testsupport::utf8(details);
    EXPECT_NE(std::wstring(details).find(L"/LOG="), std::wstring::npos) << "says where details would be";
  }
}

// The bytes of resource (type, id) in module; empty when it has none.
std::string resourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  // FindResourceW takes the name before the type, the reverse of this helper's order. Swapped
  // arguments would find nothing and give an empty string.
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return std::string();
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  // The bytes are copied into the string, so the result can still be used after the module has
  // been freed.
  return bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : std::string();
}

// The PE headers of a file's bytes (32-bit modules: the project's own).
const IMAGE_NT_HEADERS32* ntHeaders(const std::string& file) {
  // The result points into the string's own buffer. It holds only as long as the string lives and
  // is not changed, and nothing is checked here, so the bytes have to be a module with sound
  // headers.
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  return reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
}

// The written copy: a DLL with nothing to run or bind, only the resource section with bytes.
void expectResourceOnly(const std::wstring& copy) {
  // An ASSERT that fails in here leaves only this function; the calling test goes on with its own
  // checks.
  const std::string file = readFile(copy);
  ASSERT_GT(file.size(), 1024u);
  const IMAGE_NT_HEADERS32* nt = ntHeaders(file);
  ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
  EXPECT_EQ(nt->OptionalHeader.AddressOfEntryPoint, 0u);
  for (DWORD i = 0; i < nt->OptionalHeader.NumberOfRvaAndSizes; ++i) {
    // The resource entry is the only one that may have a size. One left for imports or relocations
    // would point into sections whose bytes are no longer in the file.
    if (i != IMAGE_DIRECTORY_ENTRY_RESOURCE) EXPECT_EQ(nt->OptionalHeader.DataDirectory[i].Size, 0u) << "directory " << i;
  }
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
  int withBytes = 0;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    if (sections[i].SizeOfRawData == 0) continue;
    ++withBytes;
    // The sum is formed in 64 bits, since two large 32-bit values could wrap to a small one and
    // pass.
    EXPECT_LE(uint64_t(sections[i].PointerToRawData) + sections[i].SizeOfRawData, file.size());
    const DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
    // The one section with bytes has to be the one the resource directory points into. Its start
    // has to lie inside the bytes present in the file, not just inside the section's size in
    // memory.
    EXPECT_TRUE(rva >= sections[i].VirtualAddress && rva < sections[i].VirtualAddress + sections[i].SizeOfRawData);
  }
  EXPECT_EQ(withBytes, 1) << "only the resource section keeps its bytes";
}

TEST(PayloadModule, ACopyFromADataFileOrAnImageCarriesEveryArchiveAndNothingToRun) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"payload");
  const std::wstring module = makeModule(folder, propertiesBundle(kProperties), {1, 3, 6});
  // The two ways of loading lay the module out differently: as a data file its bytes lie as in the
  // file, as an image resource they lie at their virtual addresses. The writer has to find the
  // sections in both.
  const struct {
    const char* what;
    DWORD flags;
  } layouts[] = {
      {"data file", LOAD_LIBRARY_AS_DATAFILE},
      {"image resource", LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE},
  };
  int index = 0;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    HMODULE original = LoadLibraryExW(module.c_str(), nullptr, layout.flags);
    ASSERT_NE(original, nullptr);
    const std::wstring copy = folder + L"\\copy" + std::to_wstring(index++) + L".dll";
    EXPECT_EQ(writePayloadModule(original, copy.c_str()), kPayloadModuleOk);
    expectResourceOnly(copy);
    HMODULE copied = LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(copied, nullptr);
    for (WORD id : {1, 3, 6}) {
      const std::string bytes = resourceBytes(original, L"IPRT", MAKEINTRESOURCEW(id));
      // Guards the comparison after it: two empty strings would be equal too, if the archive were
      // missing from the original as well.
      EXPECT_GT(bytes.size(), 100u);
      EXPECT_EQ(resourceBytes(copied, L"IPRT", MAKEINTRESOURCEW(id)), bytes) << "archive " << id;
    }
    EXPECT_EQ(resourceBytes(copied, SETUP_BUNDLE_TYPE, MAKEINTRESOURCEW(kSetupBundleId)),
              resourceBytes(original, SETUP_BUNDLE_TYPE, MAKEINTRESOURCEW(kSetupBundleId)));
    EXPECT_TRUE(resourceBytes(copied, L"IPRT", MAKEINTRESOURCEW(2)).empty());
    // The session on the copy sees the same payload as on the original.
    SessionOnModule session(copy);
    ASSERT_TRUE(session.opened());
    EXPECT_TRUE(session.session().product().has32);
    // Ids 1 and 3 make 1000 + 3000 bytes; the 6000 of id 6 are temporary and do not count.
    EXPECT_EQ(session.session().product().bytesNeeded[0], 1000u + 3000u);
    FreeLibrary(copied);
    FreeLibrary(original);
  }
  // The running program's own image, as setup.exe copies itself: its string tables come along.
  const std::wstring self = folder + L"\\self.dll";
  ASSERT_EQ(writePayloadModule(GetModuleHandleW(nullptr), self.c_str()), kPayloadModuleOk);
  expectResourceOnly(self);
  HMODULE copied = LoadLibraryExW(self.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(copied, nullptr);
  // Windows stores strings in tables of 16, numbered from 1, so string n lies in table n / 16 + 1;
  // string 33, for one, lies in table 3.
  const wchar_t* firstTable = MAKEINTRESOURCEW(IDS_FAIL_WRITE / 16 + 1);
  EXPECT_FALSE(resourceBytes(GetModuleHandleW(nullptr), RT_STRING, firstTable).empty());
  EXPECT_EQ(resourceBytes(copied, RT_STRING, firstTable), resourceBytes(GetModuleHandleW(nullptr), RT_STRING, firstTable));
  FreeLibrary(copied);
}

TEST(PayloadModule, DamagedHeadersUnmappedSectionsAndAnExistingFileAreRefused) {
  const std::wstring folder = testsupport::freshTestFolder(L"setup", L"payload");
  const std::string good = readFile(makeModule(folder, propertiesBundle(kProperties), {3}));
  const IMAGE_NT_HEADERS32* nt = ntHeaders(good);
  // Kept as an offset and not as a pointer, because each case damages its own copy of the file and
  // has to find the same place there.
  const size_t ntOffset = reinterpret_cast<const char*>(nt) - good.data();
  // The optional header follows the 4 bytes of the PE signature and the file header. From there
  // the offset of the resource entry is the start of the directory table and the entry's index
  // times its size, 8 bytes.
  const size_t optional = ntOffset + 4 + sizeof(IMAGE_FILE_HEADER);
  const size_t resourceDirectory =
      optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + IMAGE_DIRECTORY_ENTRY_RESOURCE * sizeof(IMAGE_DATA_DIRECTORY);
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"no MZ", [](std::string& file) { file[0] = 'X'; }},
      {"e_lfanew far out", [](std::string& file) { reinterpret_cast<IMAGE_DOS_HEADER*>(&file[0])->e_lfanew = 0x7FFFFFF0; }},
      {"no PE signature", [&](std::string& file) { file[ntOffset] = 'X'; }},
      {"file alignment not a power of two",
       [&](std::string& file) { reinterpret_cast<IMAGE_NT_HEADERS32*>(&file[ntOffset])->OptionalHeader.FileAlignment = 0x300; }},
      {"headers larger than the module",
       [&](std::string& file) { reinterpret_cast<IMAGE_NT_HEADERS32*>(&file[ntOffset])->OptionalHeader.SizeOfHeaders = 0xF000; }},
      {"more sections than the headers hold",
       [&](std::string& file) { reinterpret_cast<IMAGE_NT_HEADERS32*>(&file[ntOffset])->FileHeader.NumberOfSections = 600; }},
      {"no resource directory", [&](std::string& file) { file.replace(resourceDirectory, 8, 8, '\0'); }},
      {"resource directory in no section",
       [&](std::string& file) { reinterpret_cast<IMAGE_DATA_DIRECTORY*>(&file[resourceDirectory])->VirtualAddress = 0x7FFF0000; }},
      // The headers alone, as if the module's sections were not mapped: nothing is read past them.
      {"sections not mapped", [](std::string& file) { file.resize(ntHeaders(file)->OptionalHeader.SizeOfHeaders); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = good;
    c.damage(damaged);
    // A view of its own, one page of headers followed by nothing (released memory), read in
    // the file's layout as a data-file module is.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // Rounds up to whole pages, since memory is committed by the page: with pages of 4096 bytes,
    // 1024 bytes take one page and 4097 take two.
    const size_t mapped = (damaged.size() + system.dwPageSize - 1) / system.dwPageSize * system.dwPageSize;
    // Reserves one allocation unit more than is committed below. That tail stays without access,
    // so a read past the mapped pages ends in an access violation instead of going unnoticed.
    uint8_t* view = static_cast<uint8_t*>(VirtualAlloc(nullptr, mapped + system.dwAllocationGranularity, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(VirtualAlloc(view, mapped, MEM_COMMIT, PAGE_READWRITE), nullptr);
    memcpy(view, damaged.data(), damaged.size());
    const std::wstring copy = folder + L"\\damaged.dll";
    // Windows marks the handle of a module loaded as a data file by setting its lowest bit. Adding
    // 1 to the aligned address makes such a handle, so the writer reads the view in the file's
    // layout.
    EXPECT_EQ(writePayloadModule(reinterpret_cast<HMODULE>(view + 1), copy.c_str()), kPayloadModuleNotCopyable);
    EXPECT_FALSE(pathExists(copy)) << "nothing is created";
    // MEM_RELEASE needs a size of 0 and gives back the whole reservation, the committed pages and
    // the tail.
    VirtualFree(view, 0, MEM_RELEASE);
  }
  // The undamaged bytes in the same kind of view are copied: the cases above fail for their damage.
  std::vector<uint8_t> view(good.begin(), good.end());
  view.resize(good.size() + 8);
  // Rounds the address up to a multiple of 8, which moves it by at most 7 bytes and stays within
  // the 8 added above. An address ending in 5 becomes (5 + 7) with its low three bits cleared,
  // which is 8. The low bits have to be clear, as the handle uses the lowest one as its mark.
  uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(view.data()) + 7) & ~uintptr_t(7));
  memmove(aligned, good.data(), good.size());
  const std::wstring copy = folder + L"\\undamaged.dll";
  EXPECT_EQ(writePayloadModule(reinterpret_cast<HMODULE>(aligned + 1), copy.c_str()), kPayloadModuleOk);
  // An existing file is never written over.
  EXPECT_EQ(writePayloadModule(reinterpret_cast<HMODULE>(aligned + 1), copy.c_str()), kPayloadModuleWriteFailed);
  EXPECT_EQ(readFile(copy).substr(0, 2), "MZ");
  HMODULE copied = LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(copied, nullptr);
  // Finding the archive by its id shows that the kept file is the complete first copy and still
  // loads as a module after the refused second write.
  EXPECT_FALSE(resourceBytes(copied, L"IPRT", MAKEINTRESOURCEW(3)).empty());
  FreeLibrary(copied);
}

}  // namespace
