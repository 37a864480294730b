// The install journal: what InstallJournal writes, and what rollBackJournal takes back of a
// journal a killed run left: set-aside copies put back, created files and folders removed,
// the journal itself gone; lines naming what the product does not own are ignored.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "record/install_journal.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const wchar_t kGuid[] = L"{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}";

class Steps : public JournalReport {
 public:
  void rolledBack(const wchar_t* what, const wchar_t* path) override {
    lines.push_back(utf8(what) + " " + utf8(forwardSlashes(path)));
  }
  std::vector<std::string> lines;
};

std::wstring journalPath(const std::wstring& folder) { return folder + L"\\install.journal"; }

TEST(InstallJournal, WritesTheIdentityAndEveryLineBeforeTheChangeAndIsRemovedAtTheEnd) {
  const std::wstring folder = freshFolder(L"install_journal", L"writer");
  const std::wstring file = folder + L"\\install.journal";
  InstallJournal journal;
  journal.add(L"AP", L"C:/made/before/open");  // buffered until the folder can hold the file
  ASSERT_TRUE(journal.open(folder.c_str(), kGuid, L"Notes"));
  EXPECT_EQ(readFile(file), "JOURNAL-1\nGUID " + utf8(kGuid) + "\nPRODUCT Notes\nAP C:/made/before/open\n");
  journal.add(L"PF", L"bin/app.exe");
  journal.addSetAside(L"PF", L"bin/app.exe~1.setaside");
  journal.commit();
  EXPECT_EQ(readFile(file), "JOURNAL-1\nGUID " + utf8(kGuid) +
                                "\nPRODUCT Notes\nAP C:/made/before/open\nPF bin/app.exe\nSA PF bin/app.exe~1.setaside\n");
  journal.remove();
  EXPECT_FALSE(pathExists(file));
}

TEST(InstallJournal, RollBackPutsSetAsideFilesBackAndRemovesWhatTheRunCreated) {
  const std::wstring folder = freshFolder(L"install_journal", L"rollback");
  const std::wstring dir = folder + L"\\Product";
  makeDirectories(dir + L"\\bin");
  makeDirectories(dir + L"\\new");
  writeFile(dir + L"\\bin\\app.exe", "v2 partly written");
  writeFile(dir + L"\\bin\\app.exe~1.setaside", "v1 app");
  writeFile(dir + L"\\bin\\kept.dll", "v1, the run never got to move it");
  writeFile(dir + L"\\new\\a.txt", "v2");
  writeFile(dir + L"\\user.txt", "made by the user, not listed");
  const std::string dirText = utf8(forwardSlashes(dir));
  // The run's temporary folder, named as a private folder is.
  const std::wstring temporary = userTemporaryFolder() + L"\\0123456789abcdef";
  makeDirectories(temporary + L"\\sub");
  writeFile(temporary + L"\\sub\\install-plugin.dll", "plug-in");
  writeFile(journalPath(dir), "JOURNAL-1\nGUID " + utf8(kGuid) + "\nPRODUCT Notes\n"
                              "AP " + dirText + "\nTEMP " + utf8(temporary) + "\n"
                              "PF bin/app.exe\nSA PF bin/app.exe~1.setaside\n"
                              "PF bin/kept.dll\nSA PF bin/kept.dll~1.setaside\n"
                              "PF new\nPF new/a.txt\nPF new/b.txt\n");
  Steps steps;
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, &steps), kJournalRolledBack);
  EXPECT_EQ(readFile(dir + L"\\bin\\app.exe"), "v1 app");
  EXPECT_FALSE(pathExists(dir + L"\\bin\\app.exe~1.setaside"));
  EXPECT_EQ(readFile(dir + L"\\bin\\kept.dll"), "v1, the run never got to move it");
  EXPECT_FALSE(pathExists(dir + L"\\new"));
  EXPECT_FALSE(pathExists(dir + L"\\install.journal"));
  EXPECT_EQ(readFile(dir + L"\\user.txt"), "made by the user, not listed");
  EXPECT_FALSE(pathExists(temporary));
  const std::vector<std::string> expected = {
      "rolling back the journal " + dirText + "/install.journal",
      "put back " + dirText + "/bin/app.exe",
      "removed file " + dirText + "/new/a.txt",
      "removed folder " + dirText + "/new",
      "removed temporary folder " + utf8(forwardSlashes(temporary)),
      "removed journal " + dirText + "/install.journal",
  };
  EXPECT_EQ(steps.lines, expected);

  // With the user's file gone too, the folder the run made goes last.
  writeFile(journalPath(dir), "JOURNAL-1\nGUID " + utf8(kGuid) + "\nAP " + dirText + "\nPF bin/app.exe\nPF bin/kept.dll\nPF bin\n");
  DeleteFileW((dir + L"\\user.txt").c_str());
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, nullptr), kJournalRolledBack);
  EXPECT_FALSE(pathExists(dir));
}

TEST(InstallJournal, IgnoresLinesThatNameWhatTheProductDoesNotOwn) {
  const std::wstring folder = freshFolder(L"install_journal", L"outside");
  const std::wstring dir = folder + L"\\Product";
  const std::wstring outside = folder + L"\\Outside";
  makeDirectories(dir);
  makeDirectories(outside + L"\\empty");
  writeFile(outside + L"\\victim.txt", "not the product's");
  writeFile(outside + L"\\victim.txt~1.setaside", "would replace it");
  writeFile(dir + L"\\ok.txt", "the run's");
  const std::string out = utf8(forwardSlashes(outside));
  const std::wstring keep = userTemporaryFolder() + L"\\journal-test-keep";
  makeDirectories(keep);
  const std::string lines[] = {
      "PF ../Outside/victim.txt",                 // leaves the install folder
      "PF " + out + "/victim.txt",                // a full path as a path below it
      "AP " + out + "/victim.txt",                // a full path that is no desktop shortcut
      "AP " + out + "/empty",                     // a folder neither above nor of the product
      "SA AP " + out + "/victim.txt~1.setaside",  // a set-aside copy outside the product
      "SA PF ../Outside/victim.txt~1.setaside",
      "SA PF ok.txt~1.txt",                       // not a set-aside name
      "UL " + out,                                // below a known folder with no product name
      "TEMP " + out,                              // not in a temporary folder
      "TEMP " + utf8(forwardSlashes(keep)),       // in the temporary folder, but not a run's name
      "RK HKCU Software\\Classes",                // not an Uninstall key
      "RK HKCU SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{OTHER}",  // another product's
      "XX " + out + "/victim.txt",                // an unknown word
  };
  std::string journal = "JOURNAL-1\nGUID " + utf8(kGuid) + "\n";
  for (const std::string& line : lines) journal += line + "\n";
  journal += "PF ok.txt\n";
  writeFile(journalPath(dir), journal);
  Steps steps;
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, &steps), kJournalRolledBack);
  EXPECT_EQ(readFile(outside + L"\\victim.txt"), "not the product's");
  EXPECT_TRUE(pathExists(outside + L"\\victim.txt~1.setaside"));
  EXPECT_TRUE(pathExists(outside + L"\\empty"));
  EXPECT_TRUE(pathExists(keep));
  removeTree(keep);
  EXPECT_FALSE(pathExists(dir + L"\\ok.txt"));
  EXPECT_EQ(steps.lines.at(1), "ignored lines that name what the product does not own, in " +
                                   utf8(forwardSlashes(dir)) + "/install.journal");
}

TEST(InstallJournal, LeavesAnotherProductsJournalAndAnythingElseAlone) {
  const std::wstring dir = freshFolder(L"install_journal", L"other");
  writeFile(dir + L"\\a.txt", "theirs");
  const std::string other = "JOURNAL-1\nGUID {OTHER}\nPF a.txt\n";
  writeFile(journalPath(dir), other);
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, nullptr), kJournalOtherProduct);
  EXPECT_EQ(readFile(dir + L"\\install.journal"), other);
  EXPECT_TRUE(pathExists(dir + L"\\a.txt"));
  // GUID must come first; a record's header is no journal's.
  writeFile(journalPath(dir), "JOURNAL-1\nPF a.txt\nGUID " + utf8(kGuid) + "\n");
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, nullptr), kJournalOtherProduct);
  writeFile(journalPath(dir), "VERSION-1\nGUID " + utf8(kGuid) + "\nPF a.txt\n");
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, nullptr), kJournalNone);
  EXPECT_TRUE(pathExists(dir + L"\\a.txt"));
  DeleteFileW((dir + L"\\install.journal").c_str());
  EXPECT_EQ(rollBackJournal(dir.c_str(), kGuid, nullptr), kJournalNone);
}

}  // namespace
