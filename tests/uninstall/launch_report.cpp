#include "launch_report.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "foundation/bounded_string.h"
#include "foundation/command_line.h"

namespace {

std::string toUtf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
  return out;
}

std::wstring fromUtf8(const std::string& text) {
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(units, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], units);
  return out;
}

std::string readAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

void writeLaunchReport(const std::wstring& path) {
  wchar_t argument[kPathUnits];
  commandLineArgument(argument, kPathUnits);
  wchar_t module[MAX_PATH];
  DWORD moduleUnits = GetModuleFileNameW(nullptr, module, MAX_PATH);
  wchar_t current[MAX_PATH];
  DWORD currentUnits = GetCurrentDirectoryW(MAX_PATH, current);
  std::string report = "commandLine=" + toUtf8(GetCommandLineW()) + "\nargument=" + toUtf8(argument) +
                       "\nmodule=" + toUtf8(std::wstring(module, moduleUnits)) +
                       "\ncurrentDirectory=" + toUtf8(std::wstring(current, currentUnits)) + "\nend=1\n";
  // Written under another name and renamed, so that a reader never sees half a report.
  const std::wstring partial = path + L".partial";
  {
    std::ofstream out(partial.c_str(), std::ios::binary);
    out << report;
  }
  MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool launchReportComplete(const std::wstring& path) {
  const std::string content = readAll(path);
  return content.size() >= 6 && content.compare(content.size() - 6, 6, "end=1\n") == 0;
}

LaunchReport readLaunchReport(const std::wstring& path) {
  LaunchReport report;
  std::istringstream lines(readAll(path));
  std::string line;
  while (std::getline(lines, line)) {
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
