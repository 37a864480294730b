// The setup controller's pipe as a process of another kind would meet it: who may open it
// (its DACL read back from the pipe itself), and that a client other than the installer the
// controller started is cut off before anything is written to it, while the installer still
// gets its handshake.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <string>

#include "controller/install_controller.h"
#include "spine_support.h"

using namespace testsupport;

namespace {

std::wstring fakeInstallerPath() { return testProgramFolder() + L"\\fake_installer.exe"; }

// This process's user, as a SID copy.
std::string tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  char buffer[512];
  DWORD size = 0;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    sid.assign(static_cast<const char*>(user), GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

TEST(InstallController, ThePipesDaclHasOneEntryForThisUserAlone) {
  InstallController controller;
  ASSERT_EQ(controller.serve(uniqueGuid(L"dacl").c_str()), kControllerOk);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(controller.pipe(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null DACL lets everybody in";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "entries could be inherited";
  ACL_SIZE_INFORMATION sizes = {};
  ASSERT_TRUE(GetAclInformation(dacl, &sizes, sizeof(sizes), AclSizeInformation));
  ASSERT_EQ(sizes.AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
  EXPECT_EQ(std::string(static_cast<const char*>(sid), GetLengthSid(sid)), tokenUser());
  // Full access (GENERIC_ALL as given, or the pipe's own rights it maps to).
  EXPECT_TRUE(allowed->Mask == GENERIC_ALL || (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) << allowed->Mask;
  LocalFree(descriptor);
}

// Listener that keeps what it was told.
class Counting : public ControllerListener {
 public:
  void onStarted(HANDLE) override {}
  void onConnected() override { ++connected; }
  void onValue(int32_t value) override { last = value; }
  void onExited(HANDLE) override {}
  int connected = 0;
  int32_t last = -1;
};

TEST(InstallController, AClientThatIsNotTheInstallerIsCutOffBeforeTheHandshake) {
  const std::wstring guid = uniqueGuid(L"foreign");
  const std::wstring folder = freshFolder(L"install_controller", L"foreign client");
  writeFile(folder + L"\\install.properties", "productName=Spine Sample\nproductGUID=" + utf8(guid) + "\n");
  writeFile(folder + L"\\script.txt", "50 100");
  InstallController controller;
  ASSERT_EQ(controller.serve(guid.c_str()), kControllerOk);
  // Another process of the same user (here: this one) opens the pipe first.
  HANDLE foreign = openClientPipe(guid);
  ASSERT_NE(foreign, INVALID_HANDLE_VALUE);

  const std::wstring installer = fakeInstallerPath();
  const std::wstring module = folder + L"\\script.txt";
  const std::wstring installDir = folder + L"\\target";
  ControllerRequest request = {};
  request.installer = installer.c_str();
  request.module = module.c_str();
  request.currentDirectory = folder.c_str();
  request.installDir = installDir.c_str();
  request.bits = 32;
  Counting listener;
  EXPECT_EQ(controller.run(request, listener), kControllerOk);
  EXPECT_EQ(controller.foreignClients(), 1u);
  EXPECT_EQ(listener.connected, 1);
  EXPECT_EQ(listener.last, 100);
  // The installer read the whole handshake; the stranger got none of it.
  EXPECT_EQ(readFile(folder + L"\\fake-installer.txt").find("pipe=cannot open"), std::string::npos);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(foreign, nullptr, 0, nullptr, &available, nullptr) && available > 0);
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(foreign, &byte, 1, &got, nullptr));
  CloseHandle(foreign);
}

}  // namespace
