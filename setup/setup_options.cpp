#include "setup/setup_options.h"

#include <windows.h>

#include "foundation/command_line.h"
#include "foundation/path.h"
#include "language/language.h"
#include "setup/setup_strings.h"

namespace {

// Tabs and other control characters count as blanks; the terminator does not, so a loop that skips
// blanks stops at the end of the text.
inline bool isBlank(wchar_t unit) { return unit != L'\0' && unit <= L' '; }
inline wchar_t upper(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - 32) : unit; }

// Whether the units [begin, end) equal word (upper-case ASCII), ignoring case.
bool sameWord(const wchar_t* begin, const wchar_t* end, const wchar_t* word) {
  for (; begin < end; ++begin, ++word) {
    // The word's own end is tested first: a token longer than the word fails here, a shorter one
    // at the final return.
    if (*word == L'\0' || upper(*begin) != *word) return false;
  }
  return *word == L'\0';
}

// Whether text begins with prefix (upper-case ASCII), ignoring case.
bool startsWith(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix != L'\0'; ++text, ++prefix) {
    // A text shorter than the prefix fails at its terminator, so nothing past it is read.
    if (upper(*text) != *prefix) return false;
  }
  return true;
}

// Copies [begin, end) into out (units); false when it does not fit.
bool copyRange(const wchar_t* begin, const wchar_t* end, wchar_t* out, size_t units) {
  const size_t length = static_cast<size_t>(end - begin);
  // Equal lengths fail too, since the terminator needs a unit. On failure out keeps its old
  // content, so callers clear it themselves.
  if (length >= units) return false;
  for (size_t i = 0; i < length; ++i) out[i] = begin[i];
  out[length] = L'\0';
  return true;
}

// Records the first problem only (the one a person fixes first): the offending switches
// [begin, end), cut to fit.
uint32_t note(uint32_t result, uint32_t code, wchar_t* problem, size_t problemUnits, const wchar_t* begin,
              const wchar_t* end) {
  if (result != kOptionsOk) return result;
  if (problem != nullptr && problemUnits > 0) {
    // With problemUnits 8, a 7-unit switch is kept whole and a 10-unit one is cut to 7, so
    // copyRange has room for the terminator.
    const size_t length = static_cast<size_t>(end - begin) < problemUnits ? static_cast<size_t>(end - begin)
                                                                          : problemUnits - 1;
    copyRange(begin, begin + length, problem, problemUnits);
  }
  return code;
}

// The text of a conflict: both switches, as written here.
uint32_t conflict(uint32_t result, wchar_t* problem, size_t problemUnits, const wchar_t* both) {
  return note(result, kOptionsConflict, problem, problemUnits, both, both + stringLength(both));
}

}  // namespace

DirRefusal installDirShape(const wchar_t* dir) {
  const size_t length = stringLength(dir);
  if (length >= kPathUnits) return DirRefusal::kTooLong;
  const bool drive = length >= 3 && ((dir[0] >= L'A' && dir[0] <= L'Z') || (dir[0] >= L'a' && dir[0] <= L'z')) &&
                     dir[1] == L':' && isPathSeparator(dir[2]);
  const bool unc = length >= 5 && isPathSeparator(dir[0]) && isPathSeparator(dir[1]) && !isPathSeparator(dir[2]);
  if (!drive && !unc) return DirRefusal::kNotAbsolute;
  // Characters no file name may hold (a ':' past the drive names a stream).
  for (size_t i = 2; i < length; ++i) {
    const wchar_t unit = dir[i];
    if (unit < 32 || unit == L'"' || unit == L'<' || unit == L'>' || unit == L'|' || unit == L'?' || unit == L'*' ||
        unit == L':')
      return DirRefusal::kInvalidCharacter;
  }
  // A "." or ".." component (left where the folder was not normalized): the platform
  // resolves it, so the folder could be a drive root or another folder than the one recorded.
  // A name ending in a dot or a blank (any name of the path): the platform drops those, so the
  // files would land in a folder of another name than the one registered.
  for (size_t start = drive ? 3 : 2; start < length;) {
    size_t end = start;
    while (end < length && !isPathSeparator(dir[end])) ++end;
    const size_t units = end - start;
    if ((units == 1 || units == 2) && dir[start] == L'.' && dir[end - 1] == L'.') return DirRefusal::kNotAbsolute;
    if (units > 0 && (dir[end - 1] == L'.' || dir[end - 1] == L' ')) return DirRefusal::kTrailingDot;
    start = end + 1;
  }
  if (drive) {
    size_t rest = 3;
    while (rest < length && isPathSeparator(dir[rest])) ++rest;
    if (rest == length) return DirRefusal::kDriveRoot;
  } else {
    // \\server\share with nothing after the share is the root of that share.
    size_t i = 2, separators = 0;
    for (; i < length; ++i) {
      if (isPathSeparator(dir[i])) {
        ++separators;
        while (i + 1 < length && isPathSeparator(dir[i + 1])) ++i;
        if (separators == 2 && i + 1 < length) return DirRefusal::kNone;
      }
    }
    return separators >= 1 ? DirRefusal::kDriveRoot : DirRefusal::kNotAbsolute;
  }
  return DirRefusal::kNone;
}

void normalizeInstallDir(wchar_t (&dir)[kPathUnits]) {
  const size_t length = stringLength(dir);
  const bool drive = length >= 3 && dir[1] == L':' && isPathSeparator(dir[2]);
  const bool unc = length >= 3 && isPathSeparator(dir[0]) && isPathSeparator(dir[1]);
  if (!drive && !unc) return;
  // The root stays: "X:\" or "\\", and of a share its server and share names, which ".."
  // never takes away.
  const size_t root = drive ? 3 : 2;
  const uint32_t fixedNames = unc ? 2 : 0;
  dir[root - 1] = L'\\';
  dir[0] = drive ? dir[0] : L'\\';
  size_t out = root;  // dir[root, out) holds the names kept so far, one backslash between them
  uint32_t names = 0;
  for (size_t at = root; at < length;) {
    while (at < length && isPathSeparator(dir[at])) ++at;
    const size_t start = at;
    while (at < length && !isPathSeparator(dir[at])) ++at;
    const size_t units = at - start;
    if (units == 0) break;
    if (units == 1 && dir[start] == L'.') continue;
    if (units == 2 && dir[start] == L'.' && dir[start + 1] == L'.') {
      if (names > fixedNames) {
        while (out > root && dir[out - 1] != L'\\') --out;
        if (out > root) --out;
        --names;
        continue;
      }
      continue;  // "C:\.." is "C:\" and a share's ".." the share, as the platform has it
    }
    // Names only move left (out <= start), so the copy never overwrites what it reads.
    if (out > root) dir[out++] = L'\\';
    for (size_t i = start; i < at; ++i) dir[out++] = dir[i];
    ++names;
  }
  dir[out] = L'\0';
}

OptionsResult parseSetupOptions(const wchar_t* arguments, SetupOptions& options, wchar_t* problem,
                                size_t problemUnits) {
  options.mode = SetupMode::Wizard;
  options.scope = SetupScope::Default;
  options.shortcut = SetupShortcut::Default;
  options.bits = 0;
  options.installDir[0] = L'\0';
  options.logPath[0] = L'\0';
  options.logPipe[0] = L'\0';
  options.language[0] = L'\0';
  options.elevatedRelaunch = false;
  options.closeApplications = true;
  options.restartApplications = true;
  options.repair = false;
  options.allowDowngrade = false;
  if (problem != nullptr && problemUnits > 0) problem[0] = L'\0';
  if (arguments == nullptr) return kOptionsOk;

  bool silent = false, progress = false, help = false;
  uint32_t result = kOptionsOk;
  const wchar_t* at = arguments;
  while (true) {
    while (*at == L' ' || *at == L'\t') ++at;
    if (*at == L'\0') break;
    if (startsWith(at, L"/D=")) {
      // The rest of the line, blanks included, trailing ones too (a name ending in a blank is
      // refused, never silently another folder); quotes around the whole folder go (no folder
      // name holds a quote), and blanks after them.
      const wchar_t* begin = at + 3;
      const wchar_t* end = begin + stringLength(begin);
      const wchar_t* quoted = end;
      while (quoted > begin && isBlank(quoted[-1])) --quoted;
      if (quoted - begin >= 2 && *begin == L'"' && quoted[-1] == L'"') end = quoted;
      if (end - begin >= 2 && *begin == L'"' && end[-1] == L'"') {
        ++begin;
        --end;
      }
      if (!copyRange(begin, end, options.installDir, kPathUnits)) {
        result = note(result, kOptionsBadDir, problem, problemUnits, at, end);
        options.installDir[0] = L'\0';
      } else {
        // Used and registered in one form, whatever separators the line had.
        normalizeInstallDir(options.installDir);
        if (installDirShape(options.installDir) != DirRefusal::kNone)
          result = note(result, kOptionsBadDir, problem, problemUnits, at, end);
      }
      break;
    }
    // Any other switch is one argument as Windows splits them, so that "/LOG=C:\my logs\a.log"
    // (what launchers write for an argument with a blank) is /LOG=C:\my logs\a.log.
    const wchar_t* begin = at;
    wchar_t token[kPathUnits + 8];
    const uint32_t read = nextCommandLineToken(at, token, kPathUnits + 8);
    const wchar_t* end = at;
    const wchar_t* tokenEnd = token + stringLength(token);
    if (read == kTokenCut) {
      result = note(result, startsWith(token, L"/LOG=") ? kOptionsBadLog
                            : startsWith(token, L"/D=") ? kOptionsBadDir : kOptionsUnknownSwitch,
                    problem, problemUnits, begin, end);
    } else if (startsWith(token, L"/D=")) {
      // A whole /D= argument in quotes: still the last switch.
      const wchar_t* dir = token + 3;
      while (tokenEnd > dir && isBlank(tokenEnd[-1])) --tokenEnd;
      while (*at == L' ' || *at == L'\t') ++at;
      if (*at != L'\0' || !copyRange(dir, tokenEnd, options.installDir, kPathUnits)) {
        result = note(result, kOptionsBadDir, problem, problemUnits, begin, begin + stringLength(begin));
      } else {
        // The same one form as the unquoted switch.
        normalizeInstallDir(options.installDir);
        if (installDirShape(options.installDir) != DirRefusal::kNone)
          result = note(result, kOptionsBadDir, problem, problemUnits, begin, begin + stringLength(begin));
      }
      break;
    } else if (sameWord(token, tokenEnd, L"/S")) {
      silent = true;
    } else if (sameWord(token, tokenEnd, L"/P")) {
      progress = true;
    } else if (sameWord(token, tokenEnd, L"/?")) {
      help = true;
    } else if (sameWord(token, tokenEnd, L"/ALLUSERS") || sameWord(token, tokenEnd, L"/CURRENTUSER")) {
      const SetupScope scope = upper(token[1]) == L'A' ? SetupScope::AllUsers : SetupScope::CurrentUser;
      if (options.scope != SetupScope::Default && options.scope != scope)
        result = conflict(result, problem, problemUnits, L"/ALLUSERS /CURRENTUSER");
      options.scope = scope;
    } else if (sameWord(token, tokenEnd, L"/SHORTCUT") || sameWord(token, tokenEnd, L"/NOSHORTCUT")) {
      const SetupShortcut shortcut = upper(token[1]) == L'S' ? SetupShortcut::Yes : SetupShortcut::No;
      if (options.shortcut != SetupShortcut::Default && options.shortcut != shortcut)
        result = conflict(result, problem, problemUnits, L"/SHORTCUT /NOSHORTCUT");
      options.shortcut = shortcut;
    } else if (sameWord(token, tokenEnd, L"/32") || sameWord(token, tokenEnd, L"/64")) {
      const uint32_t bits = token[1] == L'3' ? 32 : 64;
      if (options.bits != 0 && options.bits != bits)
        result = conflict(result, problem, problemUnits, L"/32 /64");
      options.bits = bits;
    } else if (sameWord(token, tokenEnd, L"/NOCLOSEAPPLICATIONS")) {
      options.closeApplications = false;
    } else if (sameWord(token, tokenEnd, L"/NORESTARTAPPLICATIONS")) {
      options.restartApplications = false;
    } else if (sameWord(token, tokenEnd, L"/REPAIR")) {
      options.repair = true;
    } else if (sameWord(token, tokenEnd, L"/ALLOWDOWNGRADE")) {
      options.allowDowngrade = true;
    } else if (sameWord(token, tokenEnd, SETUP_RELAUNCH_MARK)) {
      options.elevatedRelaunch = true;
    } else if (startsWith(token, L"/LOG=")) {
      // Made absolute here: an elevated relaunch starts in another current directory.
      const DWORD full = token[5] == L'\0' ? 0 : GetFullPathNameW(token + 5, kPathUnits, options.logPath, nullptr);
      if (full == 0 || full >= kPathUnits) {
        options.logPath[0] = L'\0';
        result = note(result, kOptionsBadLog, problem, problemUnits, begin, end);
      }
    } else if (startsWith(token, L"/LOGPIPE=")) {
      if (!copyRange(token + 9, tokenEnd, options.logPipe, sizeof(options.logPipe) / sizeof(options.logPipe[0]))) {
        options.logPipe[0] = L'\0';
        result = note(result, kOptionsBadLog, problem, problemUnits, begin, end);
      }
    } else if (startsWith(token, L"/LANG=")) {
      if (!copyRange(token + 6, tokenEnd, options.language, sizeof(options.language) / sizeof(options.language[0])) ||
          languageOfTag(options.language) == 0) {
        options.language[0] = L'\0';
        result = note(result, kOptionsBadLanguage, problem, problemUnits, begin, end);
      }
    } else {
      result = note(result, kOptionsUnknownSwitch, problem, problemUnits, begin, end);
    }
  }
  if (silent && progress)
    result = conflict(result, problem, problemUnits, L"/S /P");
  // /? wins: whoever asks for the switches installs nothing.
  options.mode = help ? SetupMode::Help : silent ? SetupMode::Silent : progress ? SetupMode::Progress : SetupMode::Wizard;
  return result;
}

void relaunchArguments(bool progressOnly, bool allUsers, bool shortcut, uint32_t bits, const wchar_t* logPath,
                       const wchar_t* logPipe, const wchar_t* language, bool repair, bool allowDowngrade,
                       const wchar_t* installDir, wchar_t* out, size_t units) {
  boundedCopy(out, units, progressOnly ? L"/P" : L"/S");
  boundedConcat(out, units, allUsers ? L" /ALLUSERS" : L" /CURRENTUSER");
  boundedConcat(out, units, shortcut ? L" /SHORTCUT" : L" /NOSHORTCUT");
  boundedConcat(out, units, bits == 64 ? L" /64" : L" /32");
  if (logPipe != nullptr && logPipe[0] != L'\0') {
    boundedConcat(out, units, L" /LOGPIPE=");
    boundedConcat(out, units, logPipe);
  } else if (logPath != nullptr && logPath[0] != L'\0') {
    boundedConcat(out, units, L" /LOG=\"");
    boundedConcat(out, units, logPath);
    boundedConcat(out, units, L"\"");
  }
  if (language != nullptr && language[0] != L'\0') {
    boundedConcat(out, units, L" /LANG=");
    boundedConcat(out, units, language);
  }
  if (repair) boundedConcat(out, units, L" /REPAIR");
  if (allowDowngrade) boundedConcat(out, units, L" /ALLOWDOWNGRADE");
  boundedConcat(out, units, L" /NOCLOSEAPPLICATIONS " SETUP_RELAUNCH_MARK L" /D=");
  boundedConcat(out, units, installDir);
}

