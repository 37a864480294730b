// How a relaunched instance of the test program reports the way it was started: a small
// UTF-8 file of "key=value" lines, written by test_main.cpp and read by the relaunch tests.
#pragma once
#include <string>

// Parameters that make the test program write a report to the path that follows.
constexpr wchar_t kRecordLaunchFlag[] = L"--record-launch";
// A temporary copy of the test program writes its report into the directory it is given.
constexpr wchar_t kTempCopyReportName[] = L"temp-copy-report.txt";
// A temporary copy given an install directory ending in this sets the done event it was
// handed, as the real copy does after the removal;
constexpr wchar_t kTempCopyDoneSuffix[] = L"-done";
// one ending in this exits with the failure code, as the real copy does without a record.
constexpr wchar_t kTempCopyFailSuffix[] = L"-fail";

struct LaunchReport {
  std::wstring commandLine;       // GetCommandLineW
  std::wstring argument;          // commandLineArgument
  std::wstring module;            // GetModuleFileNameW
  std::wstring currentDirectory;  // GetCurrentDirectoryW
};

// Writes the report of this process to path (complete once the file ends with "end=1").
void writeLaunchReport(const std::wstring& path);
// True when the report at path has been written completely.
bool launchReportComplete(const std::wstring& path);
LaunchReport readLaunchReport(const std::wstring& path);
