// The access test that decides whether the uninstaller must elevate.
#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <string>

#include "uninstall/uninstall_main.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Replaces the DACL of path with the one of an SDDL text ("D:P(...)").
void setDacl(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  // Only the DACL is replaced; owner and group stay. The result is kept so that the descriptor,
  // allocated by the conversion, is freed before the assertion can return.
  BOOL set = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  ASSERT_TRUE(set);
}

// Everyone may do everything again, so that the scratch tree can be removed.
class DaclRestore {
 public:
  // The destructor puts access back however the test body is left, so the next freshFolder can
  // delete the folder.
  explicit DaclRestore(std::wstring path) : path_(std::move(path)) {}
  ~DaclRestore() { setDacl(path_, L"D:P(A;OICI;FA;;;WD)"); }

 private:
  std::wstring path_;
};

TEST(HasDirectoryAccess, GrantedForAWritableDirectory) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"access\\writable");
  EXPECT_TRUE(hasDirectoryAccess(dir.c_str(), GENERIC_READ | GENERIC_WRITE));
  EXPECT_TRUE(hasDirectoryAccess(dir.c_str(), GENERIC_READ));
}

TEST(HasDirectoryAccess, DeniedWhenTheDaclDeniesWriting) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"access\\deny-write");
  DaclRestore restore(dir);
  // Entries are checked in order, so the denial of writing wins over the full access that follows
  // for the same group.
  setDacl(dir, L"D:P(D;OICI;FW;;;WD)(A;OICI;FA;;;WD)");
  EXPECT_FALSE(hasDirectoryAccess(dir.c_str(), GENERIC_READ | GENERIC_WRITE));
  // Reading alone still succeeds, which ties the refusal above to the write part of the mask.
  EXPECT_TRUE(hasDirectoryAccess(dir.c_str(), GENERIC_READ));
}

TEST(HasDirectoryAccess, DeniedWhenTheDaclGrantsOnlyReading) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"access\\read-only");
  DaclRestore restore(dir);
  // No entry denies anything here: a right that is not granted is refused. The P blocks inherited
  // entries, which could grant writing.
  setDacl(dir, L"D:P(A;OICI;FR;;;WD)");
  EXPECT_FALSE(hasDirectoryAccess(dir.c_str(), GENERIC_READ | GENERIC_WRITE));
  EXPECT_TRUE(hasDirectoryAccess(dir.c_str(), GENERIC_READ));
}

TEST(HasDirectoryAccess, DeniedWhenTheSecurityCannotBeRead) {
  const std::wstring dir = freshFolder(L"uninstall_tests", L"access\\missing");
  // Only the parent folder exists, so the query itself fails and must count as no access.
  EXPECT_FALSE(hasDirectoryAccess((dir + L"\\not-there").c_str(), GENERIC_READ | GENERIC_WRITE));
}

}  // namespace
