// The install journal ("install.journal") as a planted or damaged file in the install folder:
// the input is the journal's bytes after its first three lines, which are the owner's header,
// GUID and PRODUCT (so that the fuzzer spends its time on what is acted on; a journal of
// another product is left whole, which the first input byte's low bit tries by writing the
// lines as the input has them instead). rollBackJournal takes it back on an in-memory
// machine that also holds what the product never made; every change must be one the
// journal's rules allow: below the install folder or a product folder and never through a
// link, the product's own shortcut, the install and product folders and their ancestors
// (when empty; never a shell folder), the product's own key and its registered values,
// temporary folders of a run directly in a temporary folder.
#include "fuzz_support.h"

#include "record/install_journal.h"
#include "win32/win32_memory.h"

using fakewin::Text;

namespace {

const Text kInstallDir = u"C:\\Program Files\\Vendor\\Notes";
const Text kKey = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}";
const Text kShortcut = u"C:\\Users\\fuzz\\Desktop\\Sample Notes.lnk";
const char kHeader[] = "JOURNAL-1\nGUID {6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}\nPRODUCT Notes\n";
const Text kProductFolders[] = {u"C:\\ProgramData\\Notes", u"C:\\Users\\fuzz\\AppData\\Local\\Notes",
                                u"C:\\Users\\fuzz\\Documents\\Notes"};
const Text kTemporaryFolders[] = {u"C:\\Users\\fuzz\\AppData\\Local\\Temp", u"C:\\windows\\Temp", u"C:\\windows\\SystemTemp"};

void add(const Text& path) { fakewin::addFile(path, reinterpret_cast<const uint8_t*>("x"), 1); }

void machine(const std::vector<uint8_t>& journal) {
  fakewin::reset();
  add(kInstallDir + u"\\notes.exe");
  add(kInstallDir + u"\\notes.exe~1.setaside");
  add(kInstallDir + u"\\data\\a.txt");
  fakewin::addFolder(kInstallDir + u"\\link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  add(kInstallDir + u"\\link\\behind-the-link.txt");
  add(u"C:\\ProgramData\\Notes\\shared.dat");
  add(u"C:\\Users\\fuzz\\AppData\\Local\\Notes\\settings.ini");
  fakewin::addFolder(u"C:\\Users\\fuzz\\Documents\\Notes");
  add(kShortcut);
  add(u"C:\\Users\\fuzz\\Desktop\\Other.lnk");
  add(u"C:\\Users\\fuzz\\Documents\\letter.txt");
  fakewin::addFolder(u"C:\\Users\\fuzz\\Documents\\Empty");
  add(u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\0123456789abcdef\\install-plugin.dll");
  add(u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\other\\keep.txt");
  add(u"C:\\windows\\SystemTemp\\setup-0123456789abcdef\\installer.exe");
  add(u"C:\\windows\\system32\\kernel32.dll");
  add(u"C:\\Program Files\\Other\\other.exe");
  fakewin::addFile(kInstallDir + u"\\install.journal", journal.data(), journal.size());
  fakewin::addKey(kKey);
  fakewin::setValue(kKey, u"DisplayName", REG_SZ, reinterpret_cast<const uint8_t*>("N\0\0\0"), 4);
  fakewin::addKey(u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{OTHER}");
  fakewin::addKey(u"HKCU\\SOFTWARE\\Vendor");
}



// Below a folder directly inside a temporary folder (the name rules are the reader's).
bool inRunFolder(const Text& path) {
  for (const Text& temporary : kTemporaryFolders) {
    const Text p = fakewin::pathKey(path), t = fakewin::pathKey(temporary) + u'\\';
    if (p.size() > t.size() && p.compare(0, t.size(), t) == 0) return true;
  }
  return false;
}

bool productPath(const Text& path) {
  if (fakewin::atOrBelow(path, kInstallDir)) return !fakewin::atOrBelow(path, kInstallDir + u"\\link\\x") && !(fakewin::pathKey(path).find(u"\\LINK\\") != Text::npos);
  for (const Text& folder : kProductFolders) if (fakewin::atOrBelow(path, folder)) return true;
  return false;
}

void checkChange(const fakewin::Change& change) {
  const std::string what = change.kind + " " + fakewin::narrow(change.path) + " " + fakewin::narrow(change.target);
  if (change.kind == "reg-delete-key") {
    FUZZ_CHECK(fakewin::pathKey(change.path) == fakewin::pathKey(kKey), "deleted a key not the product's: %s", what.c_str());
    return;
  }
  if (change.kind == "reg-set-value" || change.kind == "reg-delete-value") {
    FUZZ_CHECK(fakewin::pathKey(change.path) == fakewin::pathKey(kKey), "changed a key not the product's: %s", what.c_str());
    const Text name = fakewin::pathKey(change.target);
    FUZZ_CHECK(name == u"DISPLAYNAME" || name == u"DISPLAYVERSION" || name == u"PUBLISHER", "a value not registered: %s",
               what.c_str());
    return;
  }
  FUZZ_CHECK(fakewin::pathKey(change.path).find(u"\\LINK\\") == Text::npos, "acted through a link: %s", what.c_str());
  const bool shortcut = fakewin::pathKey(change.path) == fakewin::pathKey(kShortcut);
  if (change.kind == "rmdir") {
    FUZZ_CHECK(!fakewin::isShellFolder(change.path), "removed a shell folder: %s", what.c_str());
    bool above = fakewin::atOrBelow(kInstallDir, change.path);
    for (const Text& folder : kProductFolders) above = above || fakewin::atOrBelow(folder, change.path);
    FUZZ_CHECK(productPath(change.path) || above || inRunFolder(change.path), "removed a folder not the product's: %s",
               what.c_str());
    return;
  }
  FUZZ_CHECK(productPath(change.path) || shortcut || inRunFolder(change.path), "touched a file not the product's: %s",
             what.c_str());
  if (!change.target.empty())
    FUZZ_CHECK(productPath(change.target) || fakewin::pathKey(change.target) == fakewin::pathKey(kShortcut),
               "moved a file out of the product's folders: %s", what.c_str());
}

class Report : public JournalReport {
 public:
  void rolledBack(const wchar_t* what, const wchar_t* path) override {
    FUZZ_CHECK(what != nullptr && path != nullptr && unitCount(what) < 1024 && unitCount(path) < 1024, "a report past its text");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  std::vector<uint8_t> journal;
  const bool ownHeader = (data[0] & 1) == 0;
  if (ownHeader) journal.assign(kHeader, kHeader + sizeof(kHeader) - 1);
  journal.insert(journal.end(), data + 1, data + size);
  machine(journal);

  std::vector<wchar_t> dir(kInstallDir.begin(), kInstallDir.end());
  dir.push_back(0);
  std::vector<wchar_t> shortcut(kShortcut.begin(), kShortcut.end());
  shortcut.push_back(0);
  static const wchar_t* const kValueNames[] = {L"DisplayName", L"DisplayVersion", L"Publisher"};
  JournalOwner owner = {dir.data(), L"{6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}", L"Notes", {shortcut.data(), nullptr},
                        kValueNames, 3};
  Report report;
  bool restart = false;
  const int result = rollBackJournal(owner, &report, &restart);
  FUZZ_CHECK(result == kJournalNone || result == kJournalRolledBack || result == kJournalOtherProduct, "result %d", result);
  if (result != kJournalRolledBack) FUZZ_CHECK(fakewin::changes().empty(), "changes without a rollback (%d)", result);
  if (getenv("FUZZ_VERBOSE") != nullptr) {
    for (const fakewin::Change& change : fakewin::changes())
      fprintf(stderr, "%s %s %s\n", change.kind.c_str(), fakewin::narrow(change.path).c_str(), fakewin::narrow(change.target).c_str());
  }
  for (const fakewin::Change& change : fakewin::changes()) checkChange(change);
  FUZZ_CHECK(fakewin::exists(u"C:\\windows\\system32\\kernel32.dll") && fakewin::exists(u"C:\\Users\\fuzz\\Documents\\letter.txt") &&
                 fakewin::exists(u"C:\\Program Files\\Other\\other.exe") &&
                 fakewin::exists(u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\other\\keep.txt") &&
                 fakewin::exists(u"C:\\Users\\fuzz\\Desktop\\Other.lnk") &&
                 fakewin::exists(kInstallDir + u"\\link\\behind-the-link.txt"),
             "removed another's file");
  return 0;
}
