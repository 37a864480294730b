/*
 * Passes a process's start conditions to a test through a small UTF-8 file of "key=value" lines.
 * The closing "end=1" line marks a whole report, which launchReportComplete checks.
 * readLaunchReport does not check it and takes whatever lines are there.
 */
#include "launch_report.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"
#include "test_support.h"

using testsupport::fromUtf8;
using testsupport::readFile;
using testsupport::utf8;

void writeLaunchReport(const std::wstring& path) {
  wchar_t argument[kPathUnits];
  commandLineArgument(argument, kPathUnits);
  wchar_t module[MAX_PATH];
  DWORD moduleUnits = GetModuleFileNameW(nullptr, module, MAX_PATH);
  wchar_t current[MAX_PATH];
  DWORD currentUnits = GetCurrentDirectoryW(MAX_PATH, current);
  std::string report = "commandLine=" + utf8(GetCommandLineW()) + "\nargument=" + utf8(argument) +
                       "\nmodule=" + utf8(std::wstring(module, moduleUnits)) +
                       "\ncurrentDirectory=" + utf8(std::wstring(current, currentUnits)) + "\nend=1\n";
  // Written under another name and renamed, so that a reader never sees half a report.
  const std::wstring partial = path + L".partial";
  {
    // Binary mode keeps "\n" as one byte; text mode would write "\r\n", and the six-byte ending
    // would no longer match.
    std::ofstream out(partial.c_str(), std::ios::binary);
    out << report;
  }
  // The inner scope has closed the stream by now; Windows would refuse to rename the file while it
  // is open.
  MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool launchReportComplete(const std::wstring& path) {
  const std::string content = readFile(path);
  // The size is tested first because size() - 6 would wrap around on shorter content, such as the
  // empty text of a missing file.
  return content.size() >= 6 && content.compare(content.size() - 6, 6, "end=1\n") == 0;
}

LaunchReport readLaunchReport(const std::wstring& path) {
  LaunchReport report;
  std::istringstream lines(readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first "=" splits, so "argument=/PARENT=5" gives the value "/PARENT=5".
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::wstring value = fromUtf8(line.substr(equals + 1));
    if (key == "commandLine") report.commandLine = value;
    if (key == "argument") report.argument = value;
    if (key == "module") report.module = value;
    if (key == "currentDirectory") report.currentDirectory = value;
  }
  return report;
}
