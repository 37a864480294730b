// installer.exe run as a process, with this test as its setup controller: each case has
// its own folder, product identifier and pipe. What the installer does is judged from the
// outside only: its exit code, whether it connected, what it read and wrote on the pipe,
// and what it left in its folder and the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spine_support.h"

using namespace testsupport;

namespace {

std::wstring installerPath() { return binPath(L"installer.exe"); }

// Starts the installer as a controller does: its own path quoted, the module path unquoted.
HANDLE startInstaller(const std::wstring& folder, const std::wstring& module) {
  return startProcess(installerPath(), L"\"" + installerPath() + L"\" " + module, folder);
}

// The server end of the case's pipe with an overlapped connect under way.
class ListeningPipe {
 public:
  explicit ListeningPipe(const std::wstring& guid) {
    pipe_ = createServerPipe(guid, true);
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE && !ConnectNamedPipe(pipe_, &overlapped_)) {
      const DWORD error = GetLastError();
      listening_ = error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED;
      if (error == ERROR_PIPE_CONNECTED) SetEvent(overlapped_.hEvent);
    }
  }
  ~ListeningPipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CancelIo(pipe_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
      CloseHandle(pipe_);
    }
    CloseHandle(overlapped_.hEvent);
  }
  ListeningPipe(const ListeningPipe&) = delete;
  ListeningPipe& operator=(const ListeningPipe&) = delete;

  bool listening() const { return listening_; }
  bool connected() const { return WaitForSingleObject(overlapped_.hEvent, 0) == WAIT_OBJECT_0; }
  // Waits for the client (or for process to exit first); true when it connected.
  bool awaitClient(HANDLE process) {
    HANDLE waits[2] = {overlapped_.hEvent, process};
    return WaitForMultipleObjects(2, waits, FALSE, 120000) == WAIT_OBJECT_0;
  }
  bool write(const std::string& bytes) { return io(true, const_cast<char*>(bytes.data()), bytes.size()).ok; }
  struct Io {
    bool ok;
    DWORD bytes;
    DWORD error;
  };
  Io read(char* buffer, size_t size) { return io(false, buffer, size); }

 private:
  Io io(bool writing, char* buffer, size_t size) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL done = writing ? WriteFile(pipe_, buffer, static_cast<DWORD>(size), nullptr, &overlapped)
                        : ReadFile(pipe_, buffer, static_cast<DWORD>(size), nullptr, &overlapped);
    Io result = {true, 0, 0};
    if (!done && GetLastError() != ERROR_IO_PENDING) {
      result = {false, 0, GetLastError()};
    } else if (!GetOverlappedResult(pipe_, &overlapped, &result.bytes, TRUE)) {
      result.ok = false;
      result.error = GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    return result;
  }

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_ = {};
  bool listening_ = false;
};

std::string propertiesFor(const std::wstring& guid) {
  return "productName=Spine Sample\nproductDisplayName=Spine Sample\nproductGUID=" + utf8(guid) +
         "\nuninstallExe=uninstall.exe\nmainExe=spine.exe\n";
}

bool uninstallKeyExists(HKEY hive, const std::wstring& guid) {
  const std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + guid;
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(InstallerProcess, WithoutLoadablePropertiesExitsWith6AndNeverConnects) {
  struct Case {
    const wchar_t* name;
    int properties;  // 0 none, 1 empty file, 2 a folder of that name
  };
  for (const Case& c : {Case{L"missing", 0}, Case{L"empty", 1}, Case{L"folder", 2}}) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring folder = freshFolder(L"installer_process", std::wstring(L"no properties ") + c.name);
    if (c.properties == 1) writeFile(folder + L"\\install.properties", "");
    if (c.properties == 2) CreateDirectoryW((folder + L"\\install.properties").c_str(), nullptr);
    // A controller listening under this case's identifier: nothing may connect to it.
    ListeningPipe pipe(uniqueGuid(std::wstring(L"noprops-") + c.name));
    ASSERT_TRUE(pipe.listening());
    ProcessRun run = finishProcess(startInstaller(folder, folder + L"\\module.bin"));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 6u);
    EXPECT_FALSE(pipe.connected());
  }
}

// No pipe to open, including the pipe folder alone when the product has no identifier:
// every handshake read yields 0, so the handshake is rejected.
TEST(InstallerProcess, WithoutAPipeExitsWith0HavingDoneNothing) {
  const std::wstring guid = uniqueGuid(L"nopipe");
  struct Case {
    const wchar_t* name;
    std::string properties;
  };
  const std::vector<Case> cases = {
      {L"no such pipe", propertiesFor(guid)},
      {L"no productGUID key", "productName=Spine Sample\nuninstallExe=uninstall.exe\n"},
      {L"empty productGUID", "productName=Spine Sample\nproductGUID=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring folder = freshFolder(L"installer_process", c.name);
    writeFile(folder + L"\\install.properties", c.properties);
    ProcessRun run = finishProcess(startInstaller(folder, folder + L"\\module.bin"));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"install.properties"});
  }
  EXPECT_FALSE(uninstallKeyExists(HKEY_LOCAL_MACHINE, guid));
  EXPECT_FALSE(uninstallKeyExists(HKEY_CURRENT_USER, guid));
}

// Each rejected handshake is sent only up to the field that rejects it: an installer that
// read one field more would wait for ever (and the hang guard would fail the case).
TEST(InstallerProcess, RejectedHandshakeEndsWithExit0AndNothingWrittenOrInstalled) {
  struct Case {
    const wchar_t* name;
    std::vector<int32_t> fields;
  };
  const std::vector<Case> cases = {
      {L"version 2", {2}},
      {L"bitness 0", {1, 0}},
      {L"bitness 128", {1, 128}},
      {L"directory length 0", {1, 64, 1, 0}},
      {L"directory length 260", {1, 32, 0, 260}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring guid = uniqueGuid(std::wstring(L"reject-") + c.name);
    const std::wstring folder = freshFolder(L"installer_process", std::wstring(L"reject ") + c.name);
    writeFile(folder + L"\\install.properties", propertiesFor(guid));
    ListeningPipe pipe(guid);
    ASSERT_TRUE(pipe.listening());
    HANDLE process = startInstaller(folder, folder + L"\\module.bin");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pipe.awaitClient(process)) << "the installer did not connect";
    for (int32_t field : c.fields) ASSERT_TRUE(pipe.write(int32Bytes(field)));
    ProcessRun run = finishProcess(process);
    ASSERT_TRUE(run.exited) << "the installer waited for more than the rejected field";
    EXPECT_EQ(run.exitCode, 0u);

    // The installer's end is closed and it sent nothing back.
    char buffer[16];
    ListeningPipe::Io read = pipe.read(buffer, sizeof buffer);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.bytes, 0u);
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(pipe.write(int32Bytes(32)));

    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"install.properties"});
    EXPECT_FALSE(uninstallKeyExists(HKEY_LOCAL_MACHINE, guid));
    EXPECT_FALSE(uninstallKeyExists(HKEY_CURRENT_USER, guid));
  }
}

std::wstring registryText(HKEY hive, const std::wstring& guid, const wchar_t* value) {
  const std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + guid;
  wchar_t data[1024] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegGetValueW(hive, path.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return L"";
  return data;
}

void deleteUninstallKey(const std::wstring& guid) {
  const std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + guid;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

// An accepted handshake hands the directory, exactly as sent, to the install steps. The
// module is a loadable program without "IPRT" resources (the installer itself), so only
// the final steps run: they register the directory, write the record and send 100 last.
// (The longest accepted directory, 259 units, leaves no room for the record's file name;
// its acceptance is shown by the channel's own tests.)
TEST(InstallerProcess, AcceptedHandshakeRunsTheSequenceToTheFinal100) {
  const std::wstring guid = uniqueGuid(L"accept");
  const std::wstring folder = freshFolder(L"installer_process", L"accept");
  writeFile(folder + L"\\install.properties", propertiesFor(guid));
  // Mixed separators stay as they are.
  const std::wstring installDir = folder + L"\\app/dir";
  CreateDirectoryW((folder + L"\\app").c_str(), nullptr);
  CreateDirectoryW(installDir.c_str(), nullptr);

  ListeningPipe pipe(guid);
  ASSERT_TRUE(pipe.listening());
  HANDLE process = startInstaller(folder, installerPath());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(pipe.awaitClient(process)) << "the installer did not connect";
  ASSERT_TRUE(pipe.write(int32Bytes(1) + int32Bytes(32) + int32Bytes(0) + int32Bytes(static_cast<int32_t>(installDir.size())) +
                         utf16Bytes(installDir)));

  std::vector<int32_t> values;
  for (;;) {
    char bytes[4];
    ListeningPipe::Io read = pipe.read(bytes, sizeof bytes);
    if (!read.ok || read.bytes != 4) break;
    values.push_back(static_cast<int32_t>(static_cast<unsigned char>(bytes[0]) |
                                          static_cast<unsigned char>(bytes[1]) << 8 |
                                          static_cast<unsigned char>(bytes[2]) << 16 |
                                          static_cast<unsigned char>(bytes[3]) << 24));
  }
  ProcessRun run = finishProcess(process);
  const std::wstring hklm = registryText(HKEY_LOCAL_MACHINE, guid, L"InstallLocation");
  const std::wstring hkcu = registryText(HKEY_CURRENT_USER, guid, L"InstallLocation");
  deleteUninstallKey(guid);

  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 100);
  EXPECT_EQ(hklm.empty() ? hkcu : hklm, installDir);
  EXPECT_TRUE(pathExists(installDir + L"\\uninstall.info"));
}

// The installer speaks only to the controller that started it: started through cmd.exe, its
// parent is cmd, not the process serving the pipe, so it closes the pipe at once, reads no
// handshake and installs nothing (the pipe sees it connect, then its end close).
TEST(InstallerProcess, RefusesAPipeServedByAnotherProcessThanItsParent) {
  const std::wstring guid = uniqueGuid(L"notparent");
  const std::wstring folder = freshFolder(L"installer_process", L"not the parent");
  writeFile(folder + L"\\install.properties", propertiesFor(guid));
  const std::wstring target = folder + L"\\target";
  ListeningPipe pipe(guid);
  ASSERT_TRUE(pipe.listening());
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  // The installer itself as the module, as in the accepted case: a run it took would end
  // with the final 100, a registration and a record.
  HANDLE process =
      startProcess(cmd, L"\"" + cmd + L"\" /c \"\"" + installerPath() + L"\" " + installerPath() + L"\"", folder);
  ASSERT_NE(process, nullptr);
  if (pipe.awaitClient(process)) {
    // Whatever connected must not read the handshake: the read sees the end closed.
    pipe.write(int32Bytes(1) + int32Bytes(32) + int32Bytes(0) + int32Bytes(static_cast<int32_t>(target.size())) +
               utf16Bytes(target));
    char buffer[4];
    const ListeningPipe::Io read = pipe.read(buffer, sizeof(buffer));
    EXPECT_FALSE(read.ok && read.bytes > 0) << "the installer wrote progress to a stranger's pipe";
  }
  ProcessRun run = finishProcess(process);
  const bool registered = uninstallKeyExists(HKEY_LOCAL_MACHINE, guid) || uninstallKeyExists(HKEY_CURRENT_USER, guid);
  deleteUninstallKey(guid);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(pathExists(target + L"\\uninstall.info"));
  EXPECT_FALSE(registered);
}

}  // namespace
