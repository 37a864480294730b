// The install journal: what InstallJournal writes, and what rollBackJournal takes back of a
// journal a killed run left: set-aside copies put back, created files and folders removed,
// the journal itself gone; lines naming what the product does not own are ignored.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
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

// The trusted side of a product "Notes" installed into dir, without shortcut or key values.
JournalOwner owner(const std::wstring& dir, const wchar_t* name = L"Notes") {
  return JournalOwner{dir.c_str(), kGuid, name, {nullptr, nullptr}, nullptr, 0};
}

const std::string kHead = "JOURNAL-1\nGUID " + utf8(kGuid) + "\nPRODUCT Notes\n";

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
  EXPECT_EQ(rollBackJournal(owner(dir), &steps), kJournalRolledBack);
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
  writeFile(journalPath(dir), kHead + "AP " + dirText + "\nPF bin/app.exe\nPF bin/kept.dll\nPF bin\n");
  DeleteFileW((dir + L"\\user.txt").c_str());
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalRolledBack);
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
  std::string journal = kHead;
  for (const std::string& line : lines) journal += line + "\n";
  journal += "PF ok.txt\n";
  writeFile(journalPath(dir), journal);
  Steps steps;
  EXPECT_EQ(rollBackJournal(owner(dir), &steps), kJournalRolledBack);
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
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalOtherProduct);
  EXPECT_EQ(readFile(dir + L"\\install.journal"), other);
  EXPECT_TRUE(pathExists(dir + L"\\a.txt"));
  // GUID must come first; a record's header is no journal's.
  writeFile(journalPath(dir), "JOURNAL-1\nPF a.txt\nGUID " + utf8(kGuid) + "\n");
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalOtherProduct);
  writeFile(journalPath(dir), "VERSION-1\nGUID " + utf8(kGuid) + "\nPF a.txt\n");
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalNone);
  EXPECT_TRUE(pathExists(dir + L"\\a.txt"));
  DeleteFileW((dir + L"\\install.journal").c_str());
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalNone);
}

}  // namespace

namespace {

const wchar_t kProductKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}";

// Removes the restart's deletions of paths below folder from PendingFileRenameOperations,
// so that what a test scheduled does not stay for the prefix's next restart.
void withdrawScheduled(const std::wstring& folder) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD size = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                     &size);
    std::vector<std::wstring> items;
    for (size_t at = 0; at < size / sizeof(wchar_t);) {
      std::wstring item(data.data() + at);
      items.push_back(item);
      at += item.size() + 1;
    }
    std::wstring kept;
    const std::wstring marker = forwardSlashes(folder);
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (forwardSlashes(items[i]).find(marker.substr(2)) != std::wstring::npos) continue;
      kept += items[i] + L'\0' + items[i + 1] + L'\0';
    }
    kept += L'\0';
    RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                   static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

std::wstring stringValue(HKEY key, const wchar_t* name) {
  wchar_t data[300] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
    return L"<absent>";
  return data;
}

TEST(InstallJournal, AJournalThatNamesAnotherProductIsIgnoredWhole) {
  // A journal planted in the product's folder with the product's (public) GUID, but another
  // product's name: its lines name that product's files in the known folders, folders of its
  // name in both temporary folders, another program's desktop shortcut.
  const std::wstring dir = freshFolder(L"install_journal", L"planted");
  writeFile(dir + L"\\notes.exe", "the product's");
  const std::wstring data = shellFolder(CSIDL_COMMON_APPDATA) + L"\\JournalOtherVendor";
  const std::wstring local = shellFolder(CSIDL_LOCAL_APPDATA) + L"\\JournalOtherVendor";
  const std::wstring userTemp = userTemporaryFolder() + L"\\JournalOtherVendor";
  const std::wstring systemTemp = systemTemporaryFolder() + L"\\JournalOtherVendor";
  const std::wstring link = shellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Journal Other Program.lnk";
  for (const std::wstring& folder : {data, local, userTemp, systemTemp}) {
    makeDirectories(folder);
    writeFile(folder + L"\\theirs.txt", "theirs");
  }
  writeFile(link, "their shortcut");
  const std::string lines = "PD theirs.txt\nUL theirs.txt\nPD \nUL \nTEMP " + utf8(userTemp) + "\nTEMP " +
                            utf8(systemTemp) + "\nAP " + utf8(forwardSlashes(link)) + "\nAP " +
                            utf8(forwardSlashes(data)) + "\nPF notes.exe\n";
  const std::string planted = "JOURNAL-1\nGUID " + utf8(kGuid) + "\nPRODUCT JournalOtherVendor\n" + lines;
  writeFile(journalPath(dir), planted);
  Steps steps;
  EXPECT_EQ(rollBackJournal(owner(dir), &steps), kJournalOtherProduct);
  EXPECT_EQ(readFile(journalPath(dir)), planted);
  EXPECT_EQ(readFile(dir + L"\\notes.exe"), "the product's");
  for (const std::wstring& folder : {data, local, userTemp, systemTemp})
    EXPECT_EQ(readFile(folder + L"\\theirs.txt"), "theirs") << utf8(folder);
  EXPECT_TRUE(pathExists(link));
  ASSERT_EQ(steps.lines.size(), 1u);
  EXPECT_EQ(steps.lines[0], "ignored, the journal of another product " + utf8(forwardSlashes(journalPath(dir))));

  // The same lines under the product's own name: the known-folder lines now name the
  // product's own folders, and the others are passed over. Without a PRODUCT line at all
  // (or with it out of place) the journal is not the product's either.
  writeFile(journalPath(dir), "JOURNAL-1\nGUID " + utf8(kGuid) + "\n" + lines);
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalOtherProduct);
  writeFile(journalPath(dir), kHead + lines);
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalRolledBack);
  EXPECT_FALSE(pathExists(dir + L"\\notes.exe"));
  for (const std::wstring& folder : {data, local, userTemp, systemTemp}) {
    EXPECT_EQ(readFile(folder + L"\\theirs.txt"), "theirs") << utf8(folder);
    removeTree(folder);
  }
  EXPECT_TRUE(pathExists(link));
  DeleteFileW(link.c_str());
}

TEST(InstallJournal, TakesBackOnlyTheProductsShortcutAndTheRunsOwnTemporaryFolders) {
  const std::wstring dir = freshFolder(L"install_journal", L"shortcut");
  const std::wstring desktop = shellFolder(CSIDL_DESKTOPDIRECTORY);
  const std::wstring own = desktop + L"\\Journal Notes.lnk";
  const std::wstring other = desktop + L"\\Journal Other.lnk";
  writeFile(own, "the product's shortcut");
  writeFile(other, "another program's");
  // Named as setup.exe's clean room, a private folder and GetTempFileNameW name theirs; the
  // product's own name; and names of the same look that are none of those.
  const std::wstring temp = userTemporaryFolder();
  const std::vector<std::wstring> runs = {temp + L"\\setup-00112233445566aa", temp + L"\\ffeeddccbbaa0099",
                                          temp + L"\\ins1A2B.tmp", temp + L"\\Notes"};
  const std::vector<std::wstring> others = {temp + L"\\setup-99112233445566AB", temp + L"\\setup-0011223344",
                                            temp + L"\\insider.tmp", temp + L"\\NotesBackup"};
  std::string journal = kHead + "AP " + utf8(forwardSlashes(own)) + "\nAP " + utf8(forwardSlashes(other)) + "\n";
  for (const std::wstring& folder : runs) {
    makeDirectories(folder + L"\\sub");
    writeFile(folder + L"\\sub\\file.txt", "the run's");
    journal += "TEMP " + utf8(folder) + "\n";
  }
  for (const std::wstring& folder : others) {
    makeDirectories(folder);
    writeFile(folder + L"\\file.txt", "not a run's");
    journal += "TEMP " + utf8(folder) + "\n";
  }
  writeFile(journalPath(dir), journal);
  JournalOwner notes = owner(dir);
  notes.shortcuts[1] = own.c_str();
  EXPECT_EQ(rollBackJournal(notes, nullptr), kJournalRolledBack);
  EXPECT_FALSE(pathExists(own));
  EXPECT_TRUE(pathExists(other));
  for (const std::wstring& folder : runs) EXPECT_FALSE(pathExists(folder)) << utf8(folder);
  for (const std::wstring& folder : others) {
    EXPECT_TRUE(pathExists(folder + L"\\file.txt")) << utf8(folder);
    removeTree(folder);
  }
  DeleteFileW(other.c_str());
}

TEST(InstallJournal, PutsBackTheEarlierValuesOfAnExistingProductKey) {
  // An upgrade journals the values of the key the earlier install registered, then changes
  // them; killed after that, the rollback puts the earlier ones back.
  static const wchar_t* const kNames[] = {L"DisplayName", L"DisplayVersion", L"EstimatedSize", L"NoModify",
                                          L"Publisher"};
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const auto setText = [key](const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  };
  setText(L"DisplayName", L"Notes 1.5");
  setText(L"DisplayVersion", L"1.5");
  const DWORD size = 1234;
  RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof(size));

  const std::wstring dir = freshFolder(L"install_journal", L"values");
  {
    InstallJournal journal;
    ASSERT_TRUE(journal.open(dir.c_str(), kGuid, L"Notes"));
    for (const wchar_t* name : kNames) {
      BYTE data[600];
      DWORD type = REG_NONE;
      DWORD bytes = sizeof(data);
      const bool present = RegQueryValueExW(key, name, nullptr, &type, data, &bytes) == ERROR_SUCCESS;
      EXPECT_TRUE(journal.addEarlierValue(L"HKCU", name, present, type, present ? data : nullptr, bytes));
    }
    // A form the registration never writes is not journaled.
    const BYTE binary[3] = {1, 2, 3};
    EXPECT_FALSE(journal.addEarlierValue(L"HKCU", L"Publisher", true, REG_BINARY, binary, sizeof(binary)));
    const wchar_t broken[] = L"two\nlines";
    EXPECT_FALSE(journal.addEarlierValue(L"HKCU", L"Publisher", true, REG_SZ, reinterpret_cast<const BYTE*>(broken),
                                         sizeof(broken)));
    journal.commit();
  }  // killed: the journal stays
  // The run's registration, then lines a reader must pass over: a name the registration
  // does not write, a type it does not write.
  setText(L"DisplayName", L"Notes 2.0");
  setText(L"DisplayVersion", L"2.0");
  setText(L"Publisher", L"Notes Inc.");
  const DWORD newSize = 99;
  RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&newSize), sizeof(newSize));
  const DWORD one = 1;
  RegSetValueExW(key, L"NoModify", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  std::string written = readFile(journalPath(dir));
  EXPECT_NE(written.find("RV HKCU DisplayVersion 1 1.5\n"), std::string::npos) << written;
  EXPECT_NE(written.find("RV HKCU EstimatedSize 4 1234\n"), std::string::npos) << written;
  EXPECT_NE(written.find("RV HKCU NoModify\n"), std::string::npos) << written;
  writeFile(journalPath(dir), written + "RV HKCU UninstallString 1 planted.exe\nRV HKCU DisplayName 3 x\n");

  JournalOwner notes = owner(dir);
  notes.valueNames = kNames;
  notes.valueCount = 5;
  Steps steps;
  EXPECT_EQ(rollBackJournal(notes, &steps), kJournalRolledBack);
  EXPECT_EQ(stringValue(key, L"DisplayName"), L"Notes 1.5");
  EXPECT_EQ(stringValue(key, L"DisplayVersion"), L"1.5");
  EXPECT_EQ(stringValue(key, L"Publisher"), L"<absent>");
  EXPECT_EQ(stringValue(key, L"NoModify"), L"<absent>");
  EXPECT_EQ(stringValue(key, L"UninstallString"), L"<absent>");
  DWORD restored = 0;
  DWORD bytes = sizeof(restored);
  EXPECT_EQ(RegQueryValueExW(key, L"EstimatedSize", nullptr, nullptr, reinterpret_cast<BYTE*>(&restored), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(restored, 1234u);
  EXPECT_NE(std::find(steps.lines.begin(), steps.lines.end(),
                      "put back the earlier values of HKCU " + utf8(forwardSlashes(kProductKey))),
            steps.lines.end());

  // A key the run created has no earlier values: it goes, whatever RV lines say. Journals of
  // readers that do not know RV (no names given) leave the values as they are.
  writeFile(journalPath(dir), kHead + "RV HKCU DisplayVersion 1 0.9\n");
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr), kJournalRolledBack);
  EXPECT_EQ(stringValue(key, L"DisplayVersion"), L"1.5");
  writeFile(journalPath(dir), kHead + "RV HKCU DisplayVersion 1 0.9\nRK HKCU " + utf8(kProductKey) + "\n");
  EXPECT_EQ(rollBackJournal(notes, nullptr), kJournalRolledBack);
  RegCloseKey(key);
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(InstallJournal, ARollbackThatCanOnlyScheduleAStepAsksForARestart) {
  const std::wstring dir = freshFolder(L"install_journal", L"schedule");
  writeFile(dir + L"\\made.txt", "the killed run's");
  writeFile(dir + L"\\free.txt", "the killed run's");
  writeFile(journalPath(dir), kHead + "PF free.txt\n");
  bool restart = false;
  EXPECT_EQ(rollBackJournal(owner(dir), nullptr, &restart), kJournalRolledBack);
  EXPECT_FALSE(restart);

  // A file the killed run made that is held open (no delete sharing) goes at the restart.
  writeFile(journalPath(dir), kHead + "PF made.txt\n");
  HANDLE held = CreateFileW((dir + L"\\made.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Steps steps;
  EXPECT_EQ(rollBackJournal(owner(dir), &steps, &restart), kJournalRolledBack);
  CloseHandle(held);
  EXPECT_TRUE(restart);
  EXPECT_NE(std::find(steps.lines.begin(), steps.lines.end(),
                      "in use, removed at the next restart " + utf8(forwardSlashes(dir)) + "/made.txt"),
            steps.lines.end());
  withdrawScheduled(dir);
}

}  // namespace
