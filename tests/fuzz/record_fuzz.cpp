// The install record ("uninstall.info") as a planted or damaged file in the install folder:
// the input is the record's bytes. The record reader (RecordReader, folderHoldsOtherProduct)
// reads it as the installer does before an upgrade, and the uninstaller's record
// (UninstallRecord) loads it and, when it is whole, removes what it lists from an in-memory
// machine that also holds files, folders and keys the product never made. Every change the
// removal made must be one an uninstall may make: inside the install folder or the
// product's per-user folder, its desktop link, folders above the install folder when empty,
// and the product's own Uninstall key; never a shell folder, never another product's key.
#include "fuzz_support.h"

#include "record/record_owner.h"
#include "record/record_reader.h"
#include "uninstall/uninstall_record.h"
#include "win32/win32_memory.h"

using fakewin::Text;

namespace {

const Text kInstallDir = u"C:\\Program Files\\Vendor\\Notes";
const Text kUninstallKey = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const Text kGuid = u"{6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}";
const Text kOther = u"{00000000-1111-2222-3333-444444444444}";

void add(const Text& path, const char* content = "x") {
  fakewin::addFile(path, reinterpret_cast<const uint8_t*>(content), strlen(content));
}

void setString(const Text& key, const Text& name, const Text& value) {
  std::vector<uint8_t> data;
  for (char16_t unit : value) data.push_back(unit & 0xFF), data.push_back(unit >> 8);
  data.push_back(0), data.push_back(0);
  fakewin::setValue(key, name, REG_SZ, data.data(), data.size());
}

// The machine: the product installed, and what belongs to others.
void machine(const uint8_t* record, size_t size) {
  fakewin::reset();
  add(kInstallDir + u"\\notes.exe");
  add(kInstallDir + u"\\uninstall.exe");
  add(kInstallDir + u"\\data\\a.txt");
  fakewin::addFolder(kInstallDir + u"\\empty");
  fakewin::addFolder(kInstallDir + u"\\link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  add(u"C:\\Users\\fuzz\\AppData\\Local\\Notes\\settings.ini");
  add(u"C:\\Users\\fuzz\\Desktop\\Notes.lnk");
  add(u"C:\\Users\\fuzz\\Documents\\letter.txt");
  fakewin::addFolder(u"C:\\Users\\fuzz\\Documents\\Empty");
  fakewin::addFolder(u"C:\\Program Files\\Other");
  add(u"C:\\Program Files\\Other\\other.exe");
  add(u"C:\\windows\\system32\\kernel32.dll");
  fakewin::addFile(kInstallDir + u"\\uninstall.info", record, size);
  fakewin::addKey(kUninstallKey + kGuid);
  setString(kUninstallKey + kGuid, u"InstallLocation", kInstallDir);
  setString(kUninstallKey + kGuid, u"UninstallString", u"\"" + kInstallDir + u"\\uninstall.exe\"");
  fakewin::addKey(kUninstallKey + kOther);
  setString(kUninstallKey + kOther, u"InstallLocation", u"C:\\Program Files\\Other");
  fakewin::addKey(u"HKLM\\SOFTWARE\\Vendor");
}




bool isDesktopLinkPath(const Text& path) {
  const Text p = fakewin::pathKey(path);
  for (const Text& desktop : {Text(u"C:\\USERS\\FUZZ\\DESKTOP\\"), Text(u"C:\\USERS\\PUBLIC\\DESKTOP\\")}) {
    if (p.size() > desktop.size() + 4 && p.compare(0, desktop.size(), desktop) == 0 &&
        p.find(u'\\', desktop.size()) == Text::npos && p.compare(p.size() - 4, 4, u".LNK") == 0)
      return true;
  }
  return false;
}

void checkChange(const fakewin::Change& change, const std::vector<Text>& productNames) {
  const std::string what = change.kind + " " + fakewin::narrow(change.path) + " " + fakewin::narrow(change.target);
  if (change.kind == "reg-delete-key") {
    FUZZ_CHECK(fakewin::pathKey(change.path) == fakewin::pathKey(kUninstallKey + kGuid), "deleted a key not the product's: %s", what.c_str());
    return;
  }
  FUZZ_CHECK(change.kind.compare(0, 4, "reg-") != 0, "a registry change: %s", what.c_str());
  // The installer records UL paths below the bare folder when the properties give no
  // productName (the record's PRODUCT is then empty too).
  // UL lines are joined with the PRODUCT line read before them (the writer writes one).
  bool productFile = fakewin::atOrBelow(change.path, kInstallDir);
  bool productTarget = fakewin::atOrBelow(change.target, kInstallDir);
  for (const Text& productName : productNames) {
    const Text localRoot = u"C:\\Users\\fuzz\\AppData\\Local" + (productName.empty() ? Text() : u"\\" + productName);
    productFile = productFile || (fakewin::atOrBelow(change.path, localRoot) && !fakewin::isShellFolder(change.path));
    productTarget = productTarget || fakewin::atOrBelow(change.target, localRoot);
  }
  if (change.kind == "rmdir") {
    FUZZ_CHECK(!fakewin::isShellFolder(change.path), "removed a shell folder: %s", what.c_str());
    // Folders above the install folder go when the install made them (and they are empty).
    FUZZ_CHECK(productFile || fakewin::atOrBelow(kInstallDir, change.path), "removed a folder the product never made: %s", what.c_str());
    return;
  }
  FUZZ_CHECK(productFile || isDesktopLinkPath(change.path), "touched a file the product never made: %s", what.c_str());
  if (!change.target.empty())
    FUZZ_CHECK(productTarget || isDesktopLinkPath(change.target) ||
                   fakewin::pathKey(change.target).find(u".SETASIDE") != Text::npos,
               "moved a file to where the product has no files: %s", what.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  machine(data, size);
  std::vector<wchar_t> dir(kInstallDir.begin(), kInstallDir.end());
  dir.push_back(0);

  // The installer's reading: the lines and the folder's owner.
  std::vector<Text> productNames = {Text()};
  {
    const Text recordPath = kInstallDir + u"\\uninstall.info";
    std::vector<wchar_t> path(recordPath.begin(), recordPath.end());
    path.push_back(0);
    RecordReader reader(path.data());
    RecordTagIndex tag;
    wchar_t value[kRecordLineUnits];
    for (uint32_t lines = 0; reader.next(tag, value); ++lines) {
      FUZZ_CHECK(lines <= size, "more lines than bytes");
      FUZZ_CHECK(tag <= kRecordTagCount, "a tag outside the table");
      FUZZ_CHECK(unitCount(value) < kRecordLineUnits && unitCount(reader.word()) < 16, "past a buffer");
      if (tag == kTagPRODUCT) {
        Text name = fakewin::text(value);
        productNames.push_back(name.substr(0, kPathUnits - 1));
      }
    }
    std::vector<wchar_t> guid(kGuid.begin(), kGuid.end());
    guid.push_back(0);
    wchar_t holder[kRecordLineUnits];
    folderHoldsOtherProduct(dir.data(), guid.data(), holder);
    FUZZ_CHECK(unitCount(holder) < kRecordLineUnits, "past the holder's buffer");
  }

  // The uninstaller's: only a whole record is acted on.
  UninstallRecord record(dir.data());
  if (!record.load() || !record.complete()) {
    FUZZ_CHECK(fakewin::changes().empty(), "a change before the record was known to be whole");
    return 0;
  }
  record.checkRegistration();
  record.removeAll();
  if (getenv("FUZZ_VERBOSE") != nullptr) {
    for (const fakewin::Change& change : fakewin::changes())
      fprintf(stderr, "%s %s %s\n", change.kind.c_str(), fakewin::narrow(change.path).c_str(), fakewin::narrow(change.target).c_str());
  }
  for (const fakewin::Change& change : fakewin::changes()) checkChange(change, productNames);
  FUZZ_CHECK(fakewin::exists(u"C:\\windows\\system32\\kernel32.dll") && fakewin::exists(u"C:\\Users\\fuzz\\Documents\\letter.txt") &&
                 fakewin::exists(u"C:\\Program Files\\Other\\other.exe"),
             "removed another's file");
  return 0;
}
