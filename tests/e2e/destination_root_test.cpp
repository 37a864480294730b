// Destination roots: the decisions of prepareRoot on a file system the test makes up (links
// and owners, which Wine cannot show), the DACLs the platform's folders get read back, and
// which scope an install folder has.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "installer/destination_root.h"
#include "test_support.h"

using namespace testsupport;

namespace {

constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
// A junction or a symbolic link to a folder carries the directory bit too, so a test of that bit
// alone would take it for a plain folder.
constexpr DWORD kLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;

// A file system of paths the test sets: their attributes and whether administrators own
// them; every call is written down.
class FakeRoots : public RootFileSystem {
 public:
  struct Node {
    DWORD attributes;
    bool adminOwned;
  };
  // Keys are compared character by character, so a path asked for in another spelling, such as
  // C:\Apps for C:/Apps, counts as missing.
  std::map<std::wstring, Node> nodes;
  std::vector<std::wstring> calls;
  // A creation of this path fails; raced: because something (raceNode) appeared there first.
  std::wstring failCreate;
  bool raced = false;
  Node raceNode = {kLink, true};

  DWORD attributes(const wchar_t* path) override {
    const auto found = nodes.find(path);
    return found == nodes.end() ? INVALID_FILE_ATTRIBUTES : found->second.attributes;
  }
  bool ownedByAdministrators(const wchar_t* path) override {
    calls.push_back(std::wstring(L"owner ") + path);
    // at throws for a path without a node, so asking for the owner of something that does not
    // exist fails the test.
    return nodes.at(path).adminOwned;
  }
  bool createFolder(const wchar_t* path, RootScope scope, bool& alreadyThere) override {
    // The entry holds the scope's number before the path, which lets a test check that a folder
    // was made with the scope it asked for.
    calls.push_back(L"create " + std::to_wstring(static_cast<int>(scope)) + L" " + path);
    alreadyThere = false;
    if (failCreate == path) {
      // The rival node is entered before the failure is reported, so that a second look at the
      // attributes finds it.
      if (raced) nodes[path] = raceNode;
      alreadyThere = raced;
      return false;
    }
    nodes[path] = {kFolder, true};
    return true;
  }
  bool protectFolder(const wchar_t* path, RootScope) override {
    calls.push_back(std::wstring(L"protect ") + path);
    return true;
  }
};

class Sink : public RootFolderSink {
 public:
  std::vector<std::wstring> made;
  // The prefix and the order of the entries show which folders were reported and that those above
  // come before the root.
  void folderMade(const wchar_t* path, bool isRoot) override { made.push_back((isRoot ? L"root " : L"above ") + std::wstring(path)); }
};

std::wstring scopeText(RootScope scope) { return std::to_wstring(static_cast<int>(scope)); }

// Each case judges C:/Apps/Prod on the nodes given. In the first only C: exists, so C:/Apps and
// then the root are made, and no owner is asked. An existing root that is a link or a file is
// refused without asking for its owner; the owner matters for both all-users scopes but not per
// user. Above the root, a file stops the work, while a link or a foreign owner does not.
TEST(PrepareRoot, MakesWhatIsMissingAndRefusesLinksForeignOwnersAndFiles) {
  const RootScope all = RootScope::kAllUsers, below = RootScope::kAllUsersBelowProgramFiles,
                  user = RootScope::kPerUser, temp = RootScope::kPrivate;
  const struct {
    const char* what;
    RootScope scope;
    std::map<std::wstring, FakeRoots::Node> nodes;
    int result;
    // True also when a link or a file is found at the root, and false when a file above blocks the
    // way to it.
    bool existed;
    std::vector<std::wstring> made;  // what the sink was told
    bool ownerAsked;
  } cases[] = {
      {"missing root and a missing folder above: both made with the scope's DACL", all,
       {{L"C:", {kFolder, true}}}, kRootReady, false, {L"above C:/Apps", L"root C:/Apps/Prod"}, false},
      {"existing root of an administrator", all, {{L"C:", {kFolder, true}}, {L"C:/Apps", {kFolder, true}},
       {L"C:/Apps/Prod", {kFolder, true}}}, kRootReady, true, {}, true},
      {"existing root of another user, all users", all, {{L"C:", {kFolder, true}}, {L"C:/Apps", {kFolder, false}},
       {L"C:/Apps/Prod", {kFolder, false}}}, kRootForeignOwner, true, {}, true},
      {"existing root of another user below program files", below, {{L"C:", {kFolder, true}},
       {L"C:/Apps", {kFolder, true}}, {L"C:/Apps/Prod", {kFolder, false}}}, kRootForeignOwner, true, {}, true},
      {"existing root of another user, per user: no owner rule", user, {{L"C:", {kFolder, true}},
       {L"C:/Apps", {kFolder, true}}, {L"C:/Apps/Prod", {kFolder, false}}}, kRootReady, true, {}, false},
      {"root that is a link, all users", all, {{L"C:", {kFolder, true}}, {L"C:/Apps", {kFolder, true}},
       {L"C:/Apps/Prod", {kLink, true}}}, kRootIsLink, true, {}, false},
      {"root that is a link, per user", user, {{L"C:", {kFolder, true}}, {L"C:/Apps", {kFolder, true}},
       {L"C:/Apps/Prod", {kLink, true}}}, kRootIsLink, true, {}, false},
      {"temporary folder that is a link", temp, {{L"C:", {kFolder, true}}, {L"C:/Apps", {kFolder, true}},
       {L"C:/Apps/Prod", {kLink, true}}}, kRootIsLink, true, {}, false},
      {"a file at the root", all, {{L"C:", {kFolder, true}}, {L"C:/Apps", {kFolder, true}},
       {L"C:/Apps/Prod", {kFile, true}}}, kRootNotMade, true, {}, false},
      {"a file above the root: nothing made below it", all, {{L"C:", {kFolder, true}},
       {L"C:/Apps", {kFile, true}}}, kRootNotMade, false, {}, false},
      {"a link above the root (a mounted folder) is taken", all, {{L"C:", {kFolder, true}},
       {L"C:/Apps", {kLink, false}}}, kRootReady, false, {L"root C:/Apps/Prod"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRoots roots;
    roots.nodes = c.nodes;
    Sink sink;
    // Starts as the opposite of the expected value, so the check fails if prepareRoot leaves it
    // unwritten.
    bool existed = !c.existed;
    EXPECT_EQ(prepareRoot(L"C:/Apps/Prod", c.scope, roots, &sink, existed), c.result);
    EXPECT_EQ(existed, c.existed);
    EXPECT_EQ(sink.made, c.made);
    bool ownerAsked = false;
    for (const std::wstring& call : roots.calls) {
      // An owner question about a folder above counts as well, so the mounted-folder case shows
      // that the owner of C:/Apps goes unasked.
      if (call.rfind(L"owner ", 0) == 0) ownerAsked = true;
      EXPECT_EQ(call.rfind(L"protect ", 0), std::wstring::npos) << "an existing root keeps its security";
      if (call.rfind(L"create ", 0) == 0) {
        // Seven characters precede the scope's number and one digit is compared, so this holds
        // while the RootScope values stay below 10.
        EXPECT_EQ(call.substr(7, 1), scopeText(c.scope)) << utf8(call);
      }
    }
    EXPECT_EQ(ownerAsked, c.ownerAsked);
  }
}

// The root is missing at the first look, then createFolder fails and puts raceNode there.
// prepareRoot has to look again and apply the link and owner rules to what it finds, instead of
// reporting a plain failure.
TEST(PrepareRoot, AFolderMadeByAnotherMeanwhileIsJudgedAsOneFoundThere) {
  const struct {
    const char* what;
    FakeRoots::Node appeared;
    int result;
  } cases[] = {
      {"a link appeared", {kLink, true}, kRootIsLink},
      {"another user's folder appeared", {kFolder, false}, kRootForeignOwner},
      {"an administrator's folder appeared", {kFolder, true}, kRootReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRoots roots;
    roots.nodes = {{L"D:", {kFolder, true}}};
    roots.failCreate = L"D:\\Prod";
    roots.raced = true;
    roots.raceNode = c.appeared;
    Sink sink;
    bool existed = false;
    EXPECT_EQ(prepareRoot(L"D:\\Prod", RootScope::kAllUsers, roots, &sink, existed), c.result);
    EXPECT_TRUE(existed);
    // Even in the accepted case somebody else made the folder, so it must not be reported as made.
    EXPECT_TRUE(sink.made.empty());
  }
  // A creation that fails without anything there: not made, and said so.
  FakeRoots roots;
  roots.nodes = {{L"D:", {kFolder, true}}};
  roots.failCreate = L"D:\\Prod";
  bool existed = true;
  // Passing no sink is allowed. With raced left false nothing appears at the path, so prepareRoot
  // has to clear existed from its preset true.
  EXPECT_EQ(prepareRoot(L"D:\\Prod", RootScope::kAllUsers, roots, nullptr, existed), kRootNotMade);
  EXPECT_FALSE(existed);
}

TEST(PlatformRoots, EachScopesFolderIsMadeNewWithItsDaclReadBack) {
  const std::wstring folder = freshFolder(L"install_steps", L"roots");
  const std::wstring user = currentUserSid();
  const struct {
    const char* what;
    RootScope scope;
    std::wstring windowsDacl;  // exactly, on Windows: nothing of the parent's
  } cases[] = {
      {"all users", RootScope::kAllUsers, kAllUsersRootDacl},
      {"per user", RootScope::kPerUser, std::wstring(kPerUserRootDaclPrefix) + user + L")"},
  };
  PlatformRootFileSystem roots;
  // Made with default security: it is the comparison for the Wine check and later the existing
  // folder that protectFolder works on.
  const std::wstring plain = folder + L"\\plain";
  ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring made = folder + L"\\" + std::to_wstring(static_cast<int>(c.scope));
    bool alreadyThere = true;
    ASSERT_TRUE(roots.createFolder(made.c_str(), c.scope, alreadyThere));
    EXPECT_FALSE(alreadyThere);
    // Never an existing one.
    EXPECT_FALSE(roots.createFolder(made.c_str(), c.scope, alreadyThere));
    EXPECT_TRUE(alreadyThere);
    if (runsUnderWine()) {
      // Wine keeps of a DACL only what the Unix mode holds (SYSTEM, the owner, everyone):
      // here the owner stands for Administrators (and the user), and everyone, who may
      // read a folder made plainly, has no entry left.
      EXPECT_EQ(daclText(made), L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")");
      // Without this check, the missing entry for everyone on the made folder would prove nothing,
      // as Wine might not show one at all.
      EXPECT_NE(daclText(plain).find(L";;;WD)"), std::wstring::npos) << utf8(daclText(plain));
    } else {
      EXPECT_EQ(daclText(made), c.windowsDacl);
    }
  }
  // Below a program-files folder the entries are explicit and the parent's are kept.
  const std::wstring below = folder + L"\\below";
  bool alreadyThere = false;
  ASSERT_TRUE(roots.createFolder(below.c_str(), RootScope::kAllUsersBelowProgramFiles, alreadyThere));
  const std::wstring belowDacl = daclText(below);
  if (!runsUnderWine()) {
    // In SDDL the flags stand between D: and the first entry, with P for a protected DACL. An
    // opening bracket right after D: therefore means that the parent's entries can still be
    // inherited.
    EXPECT_EQ(belowDacl.rfind(L"D:(", 0), 0u) << "not protected: " << utf8(belowDacl);
    EXPECT_NE(belowDacl.find(L"(A;OICI;0x1200a9;;;BU)"), std::wstring::npos) << utf8(belowDacl);
  }
  // protectFolder gives an existing folder the all-users DACL.
  ASSERT_TRUE(roots.protectFolder(plain.c_str(), RootScope::kAllUsers));
  if (runsUnderWine()) {
    EXPECT_EQ(daclText(plain), L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")");
  } else {
    EXPECT_EQ(daclText(plain), kAllUsersRootDacl);
  }
}

// Windows only: the owner rule on folders Windows owns. Wine reports the Unix owner (the
// user) for every file.
TEST(PlatformRoots, OwnersOfSystemFoldersAreAdministrative) {
  if (runsUnderWine()) GTEST_SKIP() << "Wine reports every file's owner as the user";
  PlatformRootFileSystem roots;
  wchar_t windows[MAX_PATH];
  // GetSystemWindowsDirectoryW answers the shared Windows folder even in a terminal-server
  // session, where GetWindowsDirectoryW may answer a private one of the user.
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_TRUE(roots.ownedByAdministrators(windows));
}

// Without elevation the answer is per user, even below Program Files, as the last two cases show.
// With elevation, a folder below Program Files has a scope of its own, one in the user's profile
// stays per user, and the other folders are for all users. Both kinds of slash have to end the
// Program Files part of the path.
TEST(InstallFolderScope, ProgramFilesTheUsersProfileAndElevation) {
  wchar_t programFiles[MAX_PATH], profile[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH), 0u);
  ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
  const struct {
    std::wstring dir;
    bool elevated;
    RootScope scope;
  } cases[] = {
      {std::wstring(programFiles) + L"\\Prod", true, RootScope::kAllUsersBelowProgramFiles},
      {std::wstring(programFiles) + L"/Vendor/Prod", true, RootScope::kAllUsersBelowProgramFiles},
      {L"C:\\Apps\\Prod", true, RootScope::kAllUsers},
      {L"D:\\Prod", true, RootScope::kAllUsers},
      // "C:\Program Files Extra" is no program-files folder.
      {std::wstring(programFiles) + L" Extra\\Prod", true, RootScope::kAllUsers},
      {std::wstring(profile) + L"\\AppData\\Local\\Programs\\Prod", true, RootScope::kPerUser},
      {L"C:\\Apps\\Prod", false, RootScope::kPerUser},
      {std::wstring(programFiles) + L"\\Prod", false, RootScope::kPerUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.dir));
    // Compared as int so that a failure prints the scopes as numbers.
    EXPECT_EQ(static_cast<int>(installFolderScope(c.dir.c_str(), c.elevated)), static_cast<int>(c.scope));
  }
}

}  // namespace
