// setupctl driven as a vendor runs it, with the fake installer in place of installer.exe:
// the handshake it sends, the command line and folder it starts the installer with, its
// progress output, its exit codes, and its refusal of bad usage before starting anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spine_support.h"

using namespace testsupport;

namespace {

// Matched as a substring of the error output. It is the message expected once the fake has opened
// the pipe and then closed it with no 100 sent; an exit before connecting has its own wording,
// tested separately.
const char kClosedMessage[] = "setupctl: installation failed: the installer closed the pipe without completing";

// What one run of setupctl leaves to judge: how the process ended, and the text of its two output
// streams, which are kept apart so a test can require one of them to be empty.
struct SetupctlRun {
  ProcessRun process;
  std::string output;
  std::string errors;
};

// An empty argument has to come out as a pair of quotes. Left bare, it would vanish from the
// command line, and the "empty dir" case would hand the module name to --dir instead of an empty
// value.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  return L"\"" + argument + L"\"";
}

std::wstring setupctlPath() { return binPath(L"setupctl.exe"); }
// Lies in the folder of the test programs, while setupctl comes from binPath, so a test that wants
// the fake has to name it with --installer.
std::wstring fakeInstallerPath() { return testProgramFolder() + L"\\fake_installer.exe"; }

// Runs setupctl with arguments in folder; its output goes to files beside the folder so
// the folder itself shows only what setupctl and the installer left there.
SetupctlRun runSetupctl(const std::wstring& folder, const std::vector<std::wstring>& arguments) {
  // The program's own path goes first because the command line given to a Windows process carries
  // argument zero as well.
  std::wstring line = quoted(setupctlPath());
  for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
  // For a folder ending in "busy case" the files are "busy case.out" and "busy case.err".
  const std::wstring output = folder + L".out";
  const std::wstring errors = folder + L".err";
  SetupctlRun run;
  // The files are read after finishProcess, when setupctl has finished writing; reading them
  // sooner could give partial text.
  run.process = finishProcess(startProcess(setupctlPath(), line, folder, output, errors));
  run.output = readFile(output);
  run.errors = readFile(errors);
  return run;
}

// A case folder (its name has a blank, so the module path has one) holding
// install.properties and the fake installer's script as "setup module.txt".
std::wstring productFolder(const std::wstring& name, const std::string& properties, const std::string& script) {
  // The name is a path component and also tells the cases apart, so each case needs a name of its
  // own within this test program.
  std::wstring folder = freshFolder(L"setupctl", name + L" case");
  // Empty properties mean that no file is written at all, which is how the "no properties" case is
  // made. An empty script is still written as a file: the fake then reads the handshake, sends
  // nothing and closes the pipe.
  if (!properties.empty()) writeFile(folder + L"\\install.properties", properties);
  writeFile(folder + L"\\setup module.txt", script);
  return folder;
}

// The product name is what the default directory ends in when --dir is absent, and the identifier
// is the last part of the pipe's name, so each run takes a fresh one.
std::string propertiesFor(const std::wstring& guid) {
  return "productName=Spine Sample\nproductGUID=" + utf8(guid) + "\n";
}

// The fake installer's record as key=value lines; an empty string when it never started.
std::string recorded(const std::wstring& folder, const std::string& key) {
  const std::string record = readFile(folder + L"\\fake-installer.txt");
  const std::string prefix = key + "=";
  // Goes line by line so that a key matches at the start of a line and not inside a value. With
  // "bits=32\nshortcut=0\n" and the key "shortcut", the first line ends at 7, the search resumes
  // at 8, and the 9 characters of "shortcut=" are skipped to return "0". A key that is absent
  // gives the same empty string as a key with an empty value.
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find('\n', at);
    // A last line without a newline runs to the end of the text; at then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = record.size();
    if (record.compare(at, prefix.size(), prefix) == 0) return record.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::string();
}

std::string environmentValue(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  // The call returns 0 for an unset variable and, when the buffer is too small, the size needed,
  // which is at least MAX_PATH. Both become an empty string, so the buffer is read only when it
  // was filled.
  return length > 0 && length < MAX_PATH ? utf8(std::wstring(buffer, length)) : std::string();
}

TEST(Setupctl, SendsTheHandshakeAndSucceedsOnlyAfterTheFinal100) {
  const std::wstring guid = uniqueGuid(L"complete");
  const std::wstring folder = productFolder(L"complete", propertiesFor(guid), "0 25 50 75 100");
  const std::wstring progress = folder + L".progress";
  SetupctlRun run = runSetupctl(folder, {L"--installer", fakeInstallerPath(), L"--dir", L"C:\\Program Files\\Spine",
                                         L"--progress-log", progress, L"--stats", L"setup module.txt"});
  ASSERT_TRUE(run.process.exited);
  EXPECT_EQ(run.process.exitCode, 0u) << run.errors;
  EXPECT_EQ(readFile(progress), "0\n25\n50\n75\n100\n");
  // The bar is 40 characters wide: 100 fills it, and 25 gives 25 * 40 / 100 = 10 marks and 30
  // blanks. The number is padded to three places, hence two blanks before 25%.
  EXPECT_NE(run.output.find("[" + std::string(40, '#') + "] 100%"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[" + std::string(10, '#') + std::string(30, ' ') + "]  25%"), std::string::npos);
  EXPECT_NE(run.output.find("peak-working-set-bytes: "), std::string::npos) << run.output;
  const size_t peak = run.output.find("peak-working-set-bytes: ");
  // EXPECT_NE lets the test go on after a failure, so a missing label must be kept from the
  // parsing below. The 24 is the length of the label with its trailing blank.
  if (peak != std::string::npos) {
    EXPECT_GT(std::stoull(run.output.substr(peak + 24)), 0ull) << run.output;
  }
  EXPECT_EQ(run.errors, "");

  // Its own path quoted, then the module's full path unquoted; started in this folder.
  EXPECT_EQ(recorded(folder, "argument"), utf8(folder + L"\\setup module.txt"));
  EXPECT_EQ(recorded(folder, "cwd"), utf8(folder));
  EXPECT_EQ(recorded(folder, "version"), "1");
  // Neither --bits nor --shortcut was given, so 32 and 0 are the defaults.
  EXPECT_EQ(recorded(folder, "bits"), "32");
  EXPECT_EQ(recorded(folder, "shortcut"), "0");
  // Counts UTF-16 units without a terminator: 3 for the drive and its backslash, 13 for "Program
  // Files", 1 for the next backslash and 5 for "Spine".
  EXPECT_EQ(recorded(folder, "length"), "22");
  EXPECT_EQ(recorded(folder, "dir"), "C:\\Program Files\\Spine");
  // The fake writes "complete" after reading all five fields in full, so this also shows that the
  // length sent matched the text that followed it.
  EXPECT_EQ(recorded(folder, "handshake"), "complete");
}

// --stats reports the installer's peak private memory (committed bytes) beside its peak
// working set: an installer that commits and touches 96 MiB shows at least that much.
// Wine keeps no counters of a process that has ended, so the fake holds until the controller
// has read the value after 50, which it does only once it has sampled on the 50.
TEST(Setupctl, StatsReportThePeakPrivateMemory) {
  const std::wstring guid = uniqueGuid(L"memory");
  // The order of the tokens matters: the memory is committed before 50 is sent, so a sample taken
  // on 50 includes it, and the block is held until the fake exits.
  const std::wstring folder = productFolder(L"memory", propertiesFor(guid), "0 commit 96 50 60 flush 100");
  SetupctlRun run = runSetupctl(folder, {L"--installer", fakeInstallerPath(), L"--dir", L"C:\\Program Files\\Spine",
                                         L"--stats", L"setup module.txt"});
  ASSERT_TRUE(run.process.exited);
  EXPECT_EQ(run.process.exitCode, 0u) << run.errors;
  EXPECT_EQ(recorded(folder, "committed"), "yes");
  for (const std::string name : {"peak-private-bytes: ", "peak-working-set-bytes: "}) {
    const size_t at = run.output.find(name);
    ASSERT_NE(at, std::string::npos) << name << run.output;
    // 96 MiB is 100663296 bytes. The working set reaches it too because the fake writes to each
    // page of the block; memory merely committed would count as private but need not be resident.
    EXPECT_GE(std::stoull(run.output.substr(at + name.size())), 96ull << 20) << name << run.output;
  }
}

TEST(Setupctl, BitsShortcutAndDefaultDirectories) {
  const std::wstring longDir = L"C:\\" + std::wstring(256, L'd');  // 259 units, the longest accepted
  struct Case {
    const wchar_t* name;
    std::vector<std::wstring> options;
    std::string bits, shortcut, dir;
  };
  const std::string programFiles = environmentValue(L"ProgramFiles");
  std::string nativeProgramFiles = environmentValue(L"ProgramW6432");
  // 32-bit Windows does not set ProgramW6432; its one program folder then serves both bitnesses.
  if (nativeProgramFiles.empty()) nativeProgramFiles = programFiles;
  // The first case sets all three options away from their defaults; the other two leave out --dir,
  // so the expected directory is built from the program folder for the bitness and the product
  // name.
  const std::vector<Case> cases = {
      {L"bits64", {L"--bits", L"64", L"--shortcut", L"--dir", longDir}, "64", "1", utf8(longDir)},
      {L"default32", {}, "32", "0", programFiles + "\\Spine Sample"},
      {L"default64", {L"--bits", L"64"}, "64", "0", nativeProgramFiles + "\\Spine Sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring guid = uniqueGuid(c.name);
    // A lone 100 is enough for success; no earlier progress is required.
    const std::wstring folder = productFolder(c.name, propertiesFor(guid), "100");
    std::vector<std::wstring> arguments = {L"--installer", fakeInstallerPath()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(L"setup module.txt");
    SetupctlRun run = runSetupctl(folder, arguments);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exitCode, 0u) << run.errors;
    EXPECT_EQ(recorded(folder, "bits"), c.bits);
    EXPECT_EQ(recorded(folder, "shortcut"), c.shortcut);
    EXPECT_EQ(recorded(folder, "dir"), c.dir);
  }
}

TEST(Setupctl, FailsWhenThePipeClosesWithout100) {
  struct Case {
    const wchar_t* name;
    std::string script;
    std::string progress;
  };
  // The fake exits with 0 in all three cases, so success has to come from the value 100 and not
  // from the installer's exit code. 99 shows that coming close does not count, and "reject" closes
  // the pipe after the version, while the rest of the handshake may still be on its way.
  const std::vector<Case> cases = {
      {L"some progress", "10 40 99", "10\n40\n99\n"},
      {L"no progress", "", ""},
      {L"rejected handshake", "reject", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring guid = uniqueGuid(c.name);
    const std::wstring folder = productFolder(c.name, propertiesFor(guid), c.script);
    const std::wstring progress = folder + L".progress";
    SetupctlRun run = runSetupctl(folder, {L"--installer", fakeInstallerPath(), L"--dir", L"C:\\Spine",
                                           L"--progress-log", progress, L"setup module.txt"});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exitCode, 1u);
    EXPECT_NE(run.errors.find(kClosedMessage), std::string::npos) << run.errors;
    EXPECT_EQ(readFile(progress), c.progress);
    // Shows that the fake had connected and read the version, so the failure belongs to the closed
    // pipe and not to an early exit.
    EXPECT_EQ(recorded(folder, "version"), "1");
  }
}

TEST(Setupctl, FailsWithoutHangingWhenTheInstallerExitsBeforeConnecting) {
  // 6 is what the real installer returns when it cannot load its properties. 0 shows that even a
  // success code is a failure when the pipe was not opened first.
  for (int code : {6, 0}) {
    SCOPED_TRACE(code);
    const std::wstring name = L"early exit " + std::to_wstring(code);
    const std::wstring folder = productFolder(name, propertiesFor(uniqueGuid(L"early" + std::to_wstring(code))),
                                              "exit " + std::to_string(code));
    SetupctlRun run = runSetupctl(folder, {L"--installer", fakeInstallerPath(), L"--dir", L"C:\\Spine",
                                           L"setup module.txt"});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exitCode, 1u);
    EXPECT_NE(run.errors.find("setupctl: installation failed: the installer exited with code " +
                              std::to_string(code) + " before connecting to the pipe"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(recorded(folder, "exit"), std::to_string(code));
  }
}

TEST(Setupctl, RefusesAPipeThatAnotherControllerServes) {
  const std::wstring guid = uniqueGuid(L"busy");
  const std::wstring folder = productFolder(L"busy", propertiesFor(guid), "100");
  // Holds the pipe's name before setupctl starts and must stay open until it has finished, or
  // setupctl could create the pipe itself.
  HANDLE other = createServerPipe(guid, false);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  SetupctlRun run = runSetupctl(folder, {L"--installer", fakeInstallerPath(), L"--dir", L"C:\\Spine",
                                         L"setup module.txt"});
  // Closed ahead of the assertions, since a failed ASSERT returns from the test at once and would
  // leave the handle open.
  CloseHandle(other);
  ASSERT_TRUE(run.process.exited);
  EXPECT_EQ(run.process.exitCode, 1u);
  EXPECT_NE(run.errors.find("setupctl: installation failed: cannot create the pipe"), std::string::npos) << run.errors;
  // No record from the fake means that setupctl creates its pipe before it starts the installer.
  EXPECT_FALSE(pathExists(folder + L"\\fake-installer.txt")) << "the installer was started";
}

TEST(Setupctl, BadUsageStartsNothing) {
  const std::string good = propertiesFor(uniqueGuid(L"usage"));
  struct Case {
    const wchar_t* name;
    std::string properties;
    std::vector<std::wstring> arguments;  // the fake installer is always named first
  };
  // Options that lack a value stand last, after the module, so that there is nothing for them to
  // take. The directory of 260 is 3 + 257 units, one more than the longest accepted. The last case
  // leaves out --dir because the product name is needed to form the default directory.
  const std::vector<Case> cases = {
      {L"unknown option", good, {L"--frobnicate", L"setup module.txt"}},
      {L"bits 16", good, {L"--bits", L"16", L"setup module.txt"}},
      {L"bits without value", good, {L"setup module.txt", L"--bits"}},
      {L"no module", good, {L"--dir", L"C:\\Spine"}},
      {L"two modules", good, {L"setup module.txt", L"setup module.txt"}},
      {L"dir without value", good, {L"setup module.txt", L"--dir"}},
      {L"empty dir", good, {L"--dir", L"", L"setup module.txt"}},
      {L"dir of 260", good, {L"--dir", L"C:\\" + std::wstring(257, L'd'), L"setup module.txt"}},
      {L"module missing", good, {L"no such module.bin"}},
      {L"no properties", "", {L"setup module.txt"}},
      {L"no productGUID", "productName=Spine Sample\n", {L"setup module.txt"}},
      {L"empty productGUID", "productName=Spine Sample\nproductGUID=\n", {L"setup module.txt"}},
      {L"no productName without dir", "productGUID=" + utf8(uniqueGuid(L"noname")) + "\n", {L"setup module.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring folder = productFolder(c.name, c.properties, "100");
    std::vector<std::wstring> arguments = {L"--installer", fakeInstallerPath()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SetupctlRun run = runSetupctl(folder, arguments);
    ASSERT_TRUE(run.process.exited);
    // 2 marks a refusal before anything starts, as against 1 for an installation that failed.
    EXPECT_EQ(run.process.exitCode, 2u);
    // rfind from position 0 can match only at the very start, so this asks for the prefix and not
    // just for the text somewhere.
    EXPECT_EQ(run.errors.rfind("setupctl: ", 0), 0u) << run.errors;
    // The first newline must also be the last character. With empty output both sides would be
    // npos and this would hold, so the prefix check above is needed to rule that out.
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line: " << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(pathExists(folder + L"\\fake-installer.txt")) << "the installer was started";
  }

  // An installer that is not there is bad usage too.
  const std::wstring folder = productFolder(L"installer missing", good, "100");
  SetupctlRun run = runSetupctl(folder, {L"--installer", folder + L"\\no-installer.exe", L"setup module.txt"});
  ASSERT_TRUE(run.process.exited);
  EXPECT_EQ(run.process.exitCode, 2u);
  EXPECT_NE(run.errors.find("setupctl: installer not found: "), std::string::npos) << run.errors;
}

// setupctl with the real installer beside it. The module is a loadable program without
// "IPRT" resources (the installer itself), so the installer runs only its final steps:
// enough to show the whole exchange, up to the registration of the directory sent and the
// install record written there.
TEST(Setupctl, DrivesTheRealInstallerToItsFinal100) {
  const std::wstring guid = uniqueGuid(L"real");
  // The script is empty because the fake takes no part here; the module passed below is a
  // different file.
  const std::wstring folder = productFolder(L"real installer", propertiesFor(guid) + "uninstallExe=uninstall.exe\n", "");
  const std::wstring installDir = folder + L"\\installed app";
  // Made up front: the final steps are expected to leave the install record in it.
  CreateDirectoryW(installDir.c_str(), nullptr);
  const std::wstring progress = folder + L".progress";
  const std::wstring module = binPath(L"installer.exe");
  // Without --installer, setupctl takes the installer from its own folder.
  SetupctlRun run = runSetupctl(folder, {L"--dir", installDir, L"--progress-log", progress, module});

  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + guid;
  wchar_t location[1024] = {};
  // The size is in bytes and holds back one unit of the zeroed buffer, so the text stays
  // terminated. If neither hive has the value, location is an empty string and the comparison
  // below fails cleanly.
  DWORD size = sizeof(location) - sizeof(wchar_t);
  bool registered = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                                 location, &size) == ERROR_SUCCESS;
  if (!registered) {
    // The call uses size for input and output, so it has to be set again before the second hive is
    // tried.
    size = sizeof(location) - sizeof(wchar_t);
    registered = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, location,
                              &size) == ERROR_SUCCESS;
  }
  // Both hives are cleared before the first assertion, so a failing run leaves no uninstall entry
  // behind. Deleting a key that does not exist just returns an error, which is ignored.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());

  ASSERT_TRUE(run.process.exited);
  EXPECT_EQ(run.process.exitCode, 0u) << run.errors;
  const std::string values = readFile(progress);
  EXPECT_GE(values.size(), 4u);
  // Checks the last line alone, as the values before it are not fixed here. For a log shorter than
  // 4 characters the start falls back to 0, because the subtraction would wrap and substr would
  // throw.
  EXPECT_EQ(values.substr(values.size() >= 4 ? values.size() - 4 : 0), "100\n");
  EXPECT_NE(run.output.find("] 100%"), std::string::npos) << run.output;
  EXPECT_TRUE(registered);
  EXPECT_EQ(std::wstring(location), installDir);
  EXPECT_TRUE(pathExists(installDir + L"\\uninstall.info"));
}

}  // namespace
