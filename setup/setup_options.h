// setup.exe's command line: the switches an administrator or a package manager passes.
//
//   setup.exe [/S | /P] [/ALLUSERS | /CURRENTUSER] [/SHORTCUT | /NOSHORTCUT] [/32 | /64]
//             [/NOCLOSEAPPLICATIONS] [/NORESTARTAPPLICATIONS] [/REPAIR] [/ALLOWDOWNGRADE]
//             [/LOG=<file>] [/LANG=<tag>] [/?] [/D=<dir>]
//
// Switches are case-insensitive and come in any order; each is one argument as Windows
// splits them (nextCommandLineToken: CommandLineToArgvW's quotes and backslashes), so
// "/LOG=C:\my logs\a.log" and /LOG="C:\my logs\a.log" are the same. /D= comes last and takes
// the whole rest of the line, blanks included (trailing ones too: a name ending in a blank is
// refused, not changed), without quotes (quotes around the folder, or
// around the whole "/D=..." argument, are taken too; normalized by normalizeInstallDir).
// Runtime-free: no std::, fixed buffers.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/bounded_string.h"
#include "setup/dir_refusal.h"

enum class SetupMode : uint32_t {
  Wizard,    // no /S, /P or /?: the interactive wizard
  Silent,    // /S: no window, no message box
  Progress,  // /P: only a small progress window, no questions
  Help,      // /?: the switches, in a message box or on the console
};

// Scope, shortcut and bits start as "not given" so that each mode picks its own default.
enum class SetupScope : uint32_t { Default, AllUsers, CurrentUser };
enum class SetupShortcut : uint32_t { Default, Yes, No };

struct SetupOptions {
  SetupMode mode;
  SetupScope scope;
  SetupShortcut shortcut;
  uint32_t bits;                    // 0 (not given), 32 or 64
  wchar_t installDir[kPathUnits];   // /D=, empty when not given
  wchar_t logPath[kPathUnits];      // /LOG=, empty when not given
  wchar_t logPipe[80];              // the internal /LOGPIPE= of a relaunch (SetupLogServer); empty when not given
  wchar_t language[32];             // /LANG=, a tag languageOfTag knows; empty when not given
  bool elevatedRelaunch;            // the internal mark of a "runas" relaunch (see kRelaunchMark)
  bool closeApplications;           // false with /NOCLOSEAPPLICATIONS: programs in use stay open
  bool restartApplications;         // false with /NORESTARTAPPLICATIONS: closed ones stay closed
  bool repair;                      // /REPAIR: repair the installed product (the registered ModifyPath)
  bool allowDowngrade;              // /ALLOWDOWNGRADE: install over a newer version of the product
};

// The internal switch a non-elevated setup.exe adds when it relaunches itself through
// "runas"; the relaunched process asks for elevation no more.
#define SETUP_RELAUNCH_MARK L"/ELEVATED-RELAUNCH"

// Result codes of parseSetupOptions.
using OptionsResult = uint32_t;
constexpr OptionsResult kOptionsOk = 0;
constexpr OptionsResult kOptionsUnknownSwitch = 1;   // a token that is no switch of the table
constexpr OptionsResult kOptionsConflict = 2;        // /S with /P, /ALLUSERS with /CURRENTUSER, ...
constexpr OptionsResult kOptionsBadDir = 3;          // /D= empty, not absolute, or over 259 units
constexpr OptionsResult kOptionsBadLog = 4;          // /LOG= empty or over 259 units
constexpr OptionsResult kOptionsTooLong = 5;         // the command line does not fit the switches' buffer
constexpr OptionsResult kOptionsBadLanguage = 6;     // /LANG= with a tag that names no language known

// In: the arguments after the program name (commandLineArgumentOf gives them), null counts
// as empty. Out: options filled (always fully initialised, also on failure); problem gets
// the offending switches as written (cut to problemUnits) when the result is not kOptionsOk,
// for the string-table text of that result (IDS_OPTIONS_*) to name.
// Returns one of the codes above. Nothing is allocated.
OptionsResult parseSetupOptions(const wchar_t* arguments, SetupOptions& options, wchar_t* problem, size_t problemUnits);

// The install folder in the one form it is used and registered in: forward slashes become
// backslashes, runs of separators one, "." names go and ".." takes the name before it away
// (as the platform resolves them; never above the drive or the share, which stays), and the
// trailing separator goes; case and every other unit are kept. A folder that is not absolute
// ("X:\..." or "\\...") is left as it is (installDirShape refuses it). In place: the result
// is never longer.
void normalizeInstallDir(wchar_t (&dir)[kPathUnits]);

// The shape of an install folder: kNone when dir is an absolute path ("X:\..." or
// "\\server\share\...") of at most 259 units that is not a drive or share root, else the
// reason (kNotAbsolute, kTooLong, kDriveRoot, kInvalidCharacter for a control character or
// one of " < > | ? * : in a name, kTrailingDot for a name of the path that ends in a dot or
// a blank, which the platform drops).
DirRefusal installDirShape(const wchar_t* dir);

// The arguments of setup.exe's elevated relaunch: "/S" or "/P", the scope, the shortcut
// and the bits switches, /LOGPIPE=<logPipe> when logPipe is not empty (the parent serves the
// log), else /LOG="<logPath>" when logPath is not empty, /LANG=<language> when
// language is not empty, /REPAIR and /ALLOWDOWNGRADE when asked, /NOCLOSEAPPLICATIONS (the process that relaunches has closed the
// programs in use already, and starts them again itself, with the person's own rights), the
// relaunch mark, and /D=<installDir> last. parseSetupOptions reads them back to the same
// choices. Cut at
// units - 1 (1024 units hold the longest).
constexpr size_t kRelaunchUnits = 1024;
void relaunchArguments(bool progressOnly, bool allUsers, bool shortcut, uint32_t bits, const wchar_t* logPath,
                       const wchar_t* logPipe, const wchar_t* language, bool repair, bool allowDowngrade,
                       const wchar_t* installDir, wchar_t* out, size_t units);
