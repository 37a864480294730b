// Unit tests of the install steps that the end-to-end scripts cannot reach or cannot pin
// down: the resource list's growth and order, the progress arithmetic, the registration
// under HKEY_CURRENT_USER, the temporary directory choice, the shortcut's file name, the
// mapped-drive resolution and the rollback's bookkeeping.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/bounded_string.h"
#include "foundation/properties_file.h"
#include "installer/desktop_shortcut.h"
#include "installer/earlier_record.h"
#include "installer/install_job.h"
#include "installer/install_listener.h"
#include "package/archive_checksum.h"
#include "installer/install_rollback.h"
#include "installer/module_path.h"
#include "installer/package_resources.h"
#include "installer/temp_directory.h"
#include "installer/uninstall_registration.h"
#include "package/archive_format.h"
#include "record/install_record.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Writes text as install.properties into a fresh folder of its own; answers the file's path.
std::wstring propertiesFile(const wchar_t* name, const std::string& text) {
  // The name picks the folder, so two products given the same name share one path and the later
  // one rewrites the earlier one's file. Tests that need two descriptions side by side therefore
  // use different names, such as register-first and register-second.
  const std::wstring path = freshFolder(L"install_steps", name) + L"\\install.properties";
  writeFile(path, text);
  return path;
}

// A product description loaded as the installer loads it.
struct Product {
  Product(const wchar_t* name, const std::string& text) : path(propertiesFile(name, text)), properties(path.c_str()) {}
  // Must stay declared before properties: members are initialised in the order of their
  // declaration, and properties is loaded from path.c_str(). With the two swapped, the load would
  // read a string that has not been constructed yet.
  std::wstring path;
  ProductProperties properties;
};

// Copies the line into a std::wstring so that EXPECT_EQ compares text and can print it. A line
// carries its closing newline, which is why the expected texts below end in \n.
std::wstring lineText(const InstallRecord& record, uint32_t index) { return record.lineAt(index); }

// ---------------------------------------------------------------------------------------

TEST(PackageResourceList, GrowsByElevenSlotsKeepingItemsAndZeroFillingTheRest) {
  PackageResourceList list(nullptr);
  EXPECT_EQ(list.capacity, 0u);
  EXPECT_EQ(list.items, nullptr);
  const uint32_t expectedCapacity[] = {11, 22, 33};
  for (uint32_t i = 0; i < 23; ++i) {
    // The handles are made-up numbers that are never used as resources. Like the ids they start
    // above zero, so a filled slot cannot be mistaken for one of the zero-filled slots checked at
    // the end.
    PackageResource resource = {reinterpret_cast<HRSRC>(static_cast<uintptr_t>(0x1000 + i)), 100 + i, i + 1};
    ASSERT_TRUE(list.append(resource));
    // The capacity grows only when an append finds no free slot: i = 10 is the 11th item and still
    // fits 11, i = 11 needs 22, and i = 22 needs 33. So 23 items is the smallest number that
    // passes through all three sizes.
    EXPECT_EQ(list.capacity, expectedCapacity[i / 11]) << "after " << i + 1 << " items";
  }
  EXPECT_TRUE(list.complete());
  EXPECT_EQ(list.count, 23u);
  uint32_t total = 0;
  for (uint32_t i = 0; i < 23; ++i) {
    EXPECT_EQ(list.items[i].id, i + 1);
    EXPECT_EQ(list.items[i].size, 100 + i);
    // Adds up to 23 * 100 + (0 + 1 + ... + 22) = 2300 + 253 = 2553. An item lost or counted twice
    // while the list grows would change the total.
    total += 100 + i;
  }
  EXPECT_EQ(list.totalSize, total);
  // The ten slots from 23 to 32 are reserved but unused; they have to read as zero although the
  // array has grown twice by then.
  for (uint32_t i = 23; i < list.capacity; ++i) {
    EXPECT_EQ(list.items[i].id, 0u);
    EXPECT_EQ(list.items[i].size, 0u);
    EXPECT_EQ(list.items[i].handle, nullptr);
  }
  // A request below the present capacity must leave the list as it is: shrinking to 5 slots would
  // cut off 18 of the 23 items.
  list.reserve(5);
  EXPECT_EQ(list.capacity, 33u);
}

TEST(CollectPackageResource, TakesIntegerIdentifiersInAscendingOrderAndIgnoresNames) {
  const std::wstring folder = freshFolder(L"install_steps", L"collect");
  const std::wstring module = folder + L"\\module.dll";
  // Updating resources rewrites the file on disk, so the test works on a copy and leaves the built
  // setup-base.dll unchanged.
  ASSERT_TRUE(CopyFileW(binPath(L"setup-base.dll").c_str(), module.c_str(), FALSE));
  // FALSE keeps the resources the DLL already has; the new ones are added beside them.
  HANDLE update = BeginUpdateResourceW(module.c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  struct Added {
    const wchar_t* name;
    std::string bytes;
  };
  // The identifiers are added as 7, 2, 5 with a string name between them, so the ascending order
  // expected later cannot come from the order of adding. The sizes 7000, 3 and 50 all differ,
  // which shows up an identifier paired with another item's size.
  const Added added[] = {{MAKEINTRESOURCEW(7), std::string(7000, 'g')},
                         {MAKEINTRESOURCEW(2), "two"},
                         {L"NAMED", "a string name is no package"},
                         {MAKEINTRESOURCEW(5), std::string(50, 'e')}};
  for (const Added& item : added) {
    ASSERT_TRUE(UpdateResourceW(update, L"IPRT", item.name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char*>(item.bytes.data()), static_cast<DWORD>(item.bytes.size())));
  }
  // FALSE writes the collected changes to the file; TRUE would discard them. Nothing added above
  // is in the module before this call succeeds.
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  // Loading as a data file maps the module without running its entry point or resolving its
  // imports, which is enough for finding and reading resources.
  HMODULE loaded = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(loaded, nullptr);
  {
    // The inner scope ends the list before FreeLibrary, because the list's handles and the data
    // pointer read below refer to the mapped module and mean nothing once it is unloaded.
    PackageResourceList list(loaded);
    // The enumeration passes its last argument unchanged to the callback, which is how
    // collectPackageResource gets at the list. The result is not looked at here; the count checked
    // next tells whether the three packages arrived.
    EnumResourceNamesW(loaded, kPackageResourceType, collectPackageResource, reinterpret_cast<LONG_PTR>(&list));
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.items[0].id, 2u);
    EXPECT_EQ(list.items[0].size, 3u);
    EXPECT_EQ(list.items[1].id, 5u);
    EXPECT_EQ(list.items[1].size, 50u);
    EXPECT_EQ(list.items[2].id, 7u);
    EXPECT_EQ(list.items[2].size, 7000u);
    EXPECT_EQ(list.totalSize, 7053u);
    const char* data = static_cast<const char*>(LockResource(LoadResource(loaded, list.items[0].handle)));
    ASSERT_NE(data, nullptr);
    // Resource data has no terminator, so the length 3 is given explicitly; building the string
    // from the pointer alone would read on into whatever follows.
    EXPECT_EQ(std::string(data, 3), "two");
  }
  FreeLibrary(loaded);
}

// ---------------------------------------------------------------------------------------

// Reads every 4-byte value waiting in an anonymous pipe.
std::vector<int32_t> drain(HANDLE readEnd, size_t count) {
  std::vector<int32_t> values;
  // Reads at most count values and stops early at a failed or short read. On an empty pipe whose
  // write end is still open, ReadFile waits, so count has to be the number of values that were
  // sent.
  for (size_t i = 0; i < count; ++i) {
    int32_t value = -1;
    DWORD got = 0;
    if (!ReadFile(readEnd, &value, sizeof(value), &got, nullptr) || got != sizeof(value)) break;
    values.push_back(value);
  }
  return values;
}

TEST(InstallListener, SendsEachTruncatedPercentageOnceNeverDecreasingNorReachingHundred) {
  Product product(L"listener", "productGUID = {E2E0A001-0000-4000-8000-000000000001}\nproductName = E2EListener\n");
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // The listener writes on the same thread that later drains the pipe, so everything sent must fit
  // into the buffer until then. With 4 bytes per value, 65536 leaves ample room; a full pipe would
  // block the write for ever.
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 65536));
  InstallJob job(product.properties, writeEnd);
  boundedCopy(job.installDir, kPathUnits, L"C:\\e2e-listener");
  InstallRecord record(job.installDir, product.properties);
  InstallRollback rollback(record);

  struct Step {
    bool newArchive;
    uint32_t done;
    int32_t expected;  // the percentage held after the step
    bool sent;         // whether it goes to the pipe: only when it differs from the last one
  };
  // grandTotal 3000: 1 unit of percentage per 30 bytes, truncated.
  const Step steps[] = {
      {true, 0, 0, true},        {false, 29, 0, false},  {false, 31, 1, true},  {false, 31, 1, false},
      {true, 1000, 34, true},    {false, 1500, 51, true},                        // 1031 + 500 bytes
      {false, 1400, 51, false},                                                  // a count going back adds nothing
      {true, 0xFFFFFFF0u, 99, true},                                             // a hostile count stops at 99
      {true, 10, 99, false},                                                     // and never goes below it again
  };
  // Bytes of finished archives are added to those of the current one. After 31 bytes of the first
  // archive, 1000 of the second give 1031 * 100 / 3000 = 34, and 1500 give 1531 * 100 / 3000 = 51.
  // The huge count of the third archive would exceed 32 bits once the 1531 are added, yet it has
  // to end at 99.
  InstallListener listener(record, job, rollback, 3000);
  std::vector<int32_t> expected;
  for (const Step& step : steps) {
    if (step.newArchive) listener.startArchive();
    // The second argument fits none of the archives in the table. The expected percentages follow
    // from the grand total 3000 alone, so a listener that divided by this number would fail here.
    listener.onProgress(step.done, 123456);
    EXPECT_EQ(listener.lastPercentage(), step.expected);
    // Collects 0, 1, 34, 51 and 99. The very first 0 is sent as well, so a fresh listener must not
    // take 0 for a value it has already reported.
    if (step.sent) expected.push_back(step.expected);
  }
  // Exactly the values sent wait in the pipe, nothing after them.
  EXPECT_EQ(drain(readEnd, expected.size()), expected);
  DWORD waiting = 0;
  // Peeking neither removes data nor waits, so it can show that the pipe is empty; a further read
  // would block here because the write end is still open.
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr));
  EXPECT_EQ(waiting, 0u);

  // A grand total of 0 must not lead to a division by zero. The first report still sends one
  // value, 0, whatever byte count comes with it.
  InstallListener empty(record, job, rollback, 0);
  empty.onProgress(500, 500);
  EXPECT_EQ(drain(readEnd, 1), std::vector<int32_t>{0});

  // A 1 GiB archive: bytes * 100 needs more than 32 bits.
  InstallListener large(record, job, rollback, 0x40000000u + 4096u);
  large.startArchive();
  // The extra 4096 bytes in the total decide the result: 0x20000000 * 100 / 0x40001000 is 49.9998,
  // truncated to 49, where a total of exactly 1 GiB would give 50. The second count comes to
  // 99.9996 and gives 99.
  large.onProgress(0x20000000u, 0x40000000u);
  large.onProgress(0x3FFFFFFFu, 0x40000000u);
  EXPECT_EQ(drain(readEnd, 2), (std::vector<int32_t>{49, 99}));

  // Paths go to the record under the root they were reported with.
  listener.onDirectoryCreated(L"C:/e2e-listener", L"docs");
  // The root is written with forward slashes while installDir has backslashes. The PF tag expected
  // below shows that both spellings count as the install directory.
  listener.onFileWritten(L"C:/e2e-listener", L"docs/a.txt");
  record.setRecording(false);
  listener.onFileWritten(L"C:/e2e-listener", L"dropped.txt");
  // A new record starts with three header lines, so entries begin at index 3. Two paths make five
  // lines; dropped.txt is missing because recording was off when it was reported.
  ASSERT_EQ(record.lineCount(), 5u);
  EXPECT_EQ(lineText(record, 3), L"PF docs\n");
  EXPECT_EQ(lineText(record, 4), L"PF docs/a.txt\n");
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

// ---------------------------------------------------------------------------------------

struct RegistryValue {
  // REG_NONE doubles as the answer for "not there": queryValue returns it when the key cannot be
  // opened, and tests compare with it to show that a value was never written or has been removed.
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

RegistryValue queryValue(HKEY hive, const std::wstring& key, const wchar_t* name) {
  RegistryValue value;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  // Asked twice: without a buffer the call reports only the type and the size in bytes, then the
  // vector is made that large and the second call fills it.
  if (RegQueryValueExW(opened, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    RegQueryValueExW(opened, name, nullptr, &value.type, value.data.data(), &size);
  }
  RegCloseKey(opened);
  return value;
}

// The size is asserted before the text is read, because building the string relies on the stored
// terminator. A failing ASSERT leaves only this helper; the calling test carries on with its next
// check.
void expectString(HKEY hive, const std::wstring& key, const wchar_t* name, const std::wstring& expected) {
  RegistryValue value = queryValue(hive, key, name);
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ)) << name;
  // Written with its terminator: (length + 1) * 2 bytes.
  ASSERT_EQ(value.data.size(), (expected.size() + 1) * 2) << name;
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(value.data.data())), expected) << name;
}

void expectNumber(HKEY hive, const std::wstring& key, const wchar_t* name, DWORD expected) {
  RegistryValue value = queryValue(hive, key, name);
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD)) << name;
  // Has to be an assertion: for a missing value the vector is empty, and the next line would read
  // four bytes through a pointer to nothing.
  ASSERT_EQ(value.data.size(), 4u) << name;
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(value.data.data()), expected) << name;
}

// Answers 0 for a key that does not exist as well as for one without values. Subkeys are not
// counted.
DWORD valueCount(HKEY hive, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(opened);
  return count;
}

// Today's local date as YYYYMMDD.
std::wstring localDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t text[16];
  swprintf(text, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

const std::wstring kParent = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

TEST(RegisterUninstall, CurrentUserHiveGetsTheThirteenValuesAndAnRkLine) {
  const std::wstring guid = L"{E2E0B001-0000-4000-8000-000000000002}";
  const std::wstring key = kParent + L"\\" + guid;
  // Clears what an aborted earlier run may have left, since the value counts below assume a key
  // that starts empty. The result is ignored because the key is normally absent.
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());

  Product first(L"register-first",
                "productGUID = {E2E0B001-0000-4000-8000-000000000002}\nproductName = E2EReg\n"
                "productDisplayName = E2E Registered\ncompanyDisplayName = E2E Company\ndisplayVersion = 3.1 beta\n"
                "mainExe = bin\\app.exe\nuninstallExe = uninstall.exe\nversionMajor = 3\n");
  InstallJob job(first.properties, INVALID_HANDLE_VALUE);
  boundedCopy(job.installDir, kPathUnits, L"C:\\Program Files\\E2E Registered");
  // Taken before the registration. The stored date must equal this one or the one read at the
  // comparison, so the test also holds when midnight falls between them.
  const std::wstring dateBefore = localDate();
  {
    InstallRecord record(job.installDir, first.properties);
    ASSERT_TRUE(registerUninstall(HKEY_CURRENT_USER, record, job, 1024, first.properties));
    // Three header lines and the RK line: the registration adds exactly one line to the record,
    // naming the hive, then the key's full path below it.
    ASSERT_EQ(record.lineCount(), 4u);
    EXPECT_EQ(lineText(record, 3), L"RK HKCU " + key + L"\n");
  }
  expectString(HKEY_CURRENT_USER, key, L"DisplayName", L"E2E Registered");
  // The command is quoted because its path contains blanks and would otherwise be split at
  // "C:\Program". DisplayIcon and InstallLocation are plain paths and carry no quotes.
  expectString(HKEY_CURRENT_USER, key, L"UninstallString", L"\"C:\\Program Files\\E2E Registered\\uninstall.exe\"");
  expectString(HKEY_CURRENT_USER, key, L"DisplayIcon", L"C:\\Program Files\\E2E Registered\\bin\\app.exe");
  expectString(HKEY_CURRENT_USER, key, L"InstallLocation", L"C:\\Program Files\\E2E Registered");
  expectString(HKEY_CURRENT_USER, key, L"Publisher", L"E2E Company");
  expectString(HKEY_CURRENT_USER, key, L"DisplayVersion", L"3.1 beta");
  expectNumber(HKEY_CURRENT_USER, key, L"EstimatedSize", 1024);
  expectNumber(HKEY_CURRENT_USER, key, L"VersionMajor", 3);
  // The description has no versionMinor; an absent number is written as 0 and the value is not
  // left out.
  expectNumber(HKEY_CURRENT_USER, key, L"VersionMinor", 0);
  expectNumber(HKEY_CURRENT_USER, key, L"NoModify", 1);
  expectNumber(HKEY_CURRENT_USER, key, L"NoRepair", 1);
  expectString(HKEY_CURRENT_USER, key, L"QuietUninstallString",
               L"\"C:\\Program Files\\E2E Registered\\uninstall.exe\" /S");
  // The local date of the call, as eight digits (either side of a midnight the test spans).
  const RegistryValue date = queryValue(HKEY_CURRENT_USER, key, L"InstallDate");
  EXPECT_EQ(date.type, static_cast<DWORD>(REG_SZ));
  // The size is checked first, so that a missing value gives an empty string and a failed
  // expectation, not a read through an empty vector.
  const std::wstring installDate = date.data.size() >= 2 ? reinterpret_cast<const wchar_t*>(date.data.data()) : L"";
  EXPECT_TRUE(installDate == dateBefore || installDate == localDate()) << utf8(installDate);
  // Eight digits and the terminator at two bytes each: (8 + 1) * 2 = 18.
  EXPECT_EQ(date.data.size(), 18u);
  // The twelve values checked one by one above and InstallDate. The count catches an additional
  // value that none of the named checks would notice.
  EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key), 13u);

  // The same product again, with the display texts absent: the key's values are replaced,
  // absent texts become empty strings.
  Product second(L"register-second",
                 "productGUID = {E2E0B001-0000-4000-8000-000000000002}\nmainExe = app.exe\n"
                 "uninstallExe = uninstall.exe\nversionMajor = -2\nversionMinor = 12abc\n");
  InstallJob again(second.properties, INVALID_HANDLE_VALUE);
  boundedCopy(again.installDir, kPathUnits, L"D:\\Other");
  {
    InstallRecord record(again.installDir, second.properties);
    // The record is a new one, but the registry key is the one filled above, so this call shows
    // what happens to values that already exist.
    ASSERT_TRUE(registerUninstall(HKEY_CURRENT_USER, record, again, 7, second.properties));
  }
  expectString(HKEY_CURRENT_USER, key, L"DisplayName", L"");
  expectString(HKEY_CURRENT_USER, key, L"Publisher", L"");
  expectString(HKEY_CURRENT_USER, key, L"DisplayVersion", L"");
  expectString(HKEY_CURRENT_USER, key, L"InstallLocation", L"D:\\Other");
  expectString(HKEY_CURRENT_USER, key, L"UninstallString", L"\"D:\\Other\\uninstall.exe\"");
  expectString(HKEY_CURRENT_USER, key, L"QuietUninstallString", L"\"D:\\Other\\uninstall.exe\" /S");
  expectNumber(HKEY_CURRENT_USER, key, L"EstimatedSize", 7);
  // Numbers are stored as unsigned 32-bit values, so -2 becomes 0xFFFFFFFE. The next line shows
  // that reading a number stops at the first character that is no digit: "12abc" gives 12.
  expectNumber(HKEY_CURRENT_USER, key, L"VersionMajor", static_cast<DWORD>(-2));
  expectNumber(HKEY_CURRENT_USER, key, L"VersionMinor", 12);
  EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key), 13u);

  // With the setup kept for repairs: Modify and Repair offered, ModifyPath its command with
  // the bits installed; an install that keeps none again takes them back to 1 and the
  // command away.
  again.keptForRepair = true;
  again.is64Bit = true;
  {
    InstallRecord record(again.installDir, second.properties);
    ASSERT_TRUE(registerUninstall(HKEY_CURRENT_USER, record, again, 7, second.properties));
  }
  expectNumber(HKEY_CURRENT_USER, key, L"NoModify", 0);
  expectNumber(HKEY_CURRENT_USER, key, L"NoRepair", 0);
  expectString(HKEY_CURRENT_USER, key, L"ModifyPath", L"\"D:\\Other\\repair-setup.exe\" /REPAIR /64");
  // The usual thirteen and ModifyPath, which exists only while a setup is kept for repairs.
  EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key), 14u);
  again.keptForRepair = false;
  {
    InstallRecord record(again.installDir, second.properties);
    ASSERT_TRUE(registerUninstall(HKEY_CURRENT_USER, record, again, 7, second.properties));
  }
  expectNumber(HKEY_CURRENT_USER, key, L"NoModify", 1);
  expectNumber(HKEY_CURRENT_USER, key, L"NoRepair", 1);
  // The value has to be gone altogether. An empty ModifyPath would have the type REG_SZ here and
  // would also raise the count to 14.
  EXPECT_EQ(queryValue(HKEY_CURRENT_USER, key, L"ModifyPath").type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key), 13u);
  // Cleans up and checks at the same time: RegDeleteKeyW refuses a key that has subkeys, so
  // success also means that the registration made none.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()), ERROR_SUCCESS);
}

TEST(FormatInstallDate, WritesEightDigitsYearMonthDay) {
  struct Row {
    WORD year, month, day;
    const wchar_t* expected;
  };
  // The rows cover what needs padding: month 1 and day 5 become 01 and 05, and the year 999
  // becomes 0999, so the text is eight digits in each case.
  const Row rows[] = {{2026, 12, 21, L"20261221"}, {2027, 1, 5, L"20270105"}, {999, 10, 31, L"09991031"}};
  for (const Row& row : rows) {
    SYSTEMTIME date = {};
    date.wYear = row.year;
    date.wMonth = row.month;
    date.wDay = row.day;
    wchar_t text[16];
    // Filling the buffer with # makes a missing terminator visible: the text would then run on
    // past the eighth digit into the filler and differ from the expected one.
    for (wchar_t& unit : text) unit = L'#';
    formatInstallDate(date, text);
    EXPECT_STREQ(text, row.expected);
  }
}

TEST(RegisterUninstall, RefusesGuidsThatNameNoProductKey) {
  // With an empty GUID the key path would end at the Uninstall key itself, and the product's
  // values would land there. The others are dot names or contain a path separator, so they do not
  // name one key directly below it.
  const char* guids[] = {"", "..", ".", "..\\Run", "a/b"};
  for (const char* guid : guids) {
    Product product(L"register-refused", std::string("productGUID = ") + guid + "\nproductDisplayName = E2E Refused\n");
    InstallJob job(product.properties, INVALID_HANDLE_VALUE);
    boundedCopy(job.installDir, kPathUnits, L"C:\\e2e-refused");
    InstallRecord record(job.installDir, product.properties);
    EXPECT_FALSE(registerUninstall(HKEY_CURRENT_USER, record, job, 1, product.properties)) << guid;
    // Still only the three header lines: a refused registration must not leave an RK line, which
    // would name a key that this run never made.
    EXPECT_EQ(record.lineCount(), 3u) << guid;
  }
  // Neither the Uninstall key nor its parent got the product's values.
  EXPECT_EQ(queryValue(HKEY_CURRENT_USER, kParent, L"DisplayName").type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(queryValue(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"DisplayName").type,
            static_cast<DWORD>(REG_NONE));
}

// ---------------------------------------------------------------------------------------

TEST(TemporaryDirectory, ANamedProductGetsItsSubfolderWithLeftOversDeleted) {
  const std::wstring expected = userTemporaryFolder() + L"\\E2EStepsTemp";
  // Creates the missing parent folders too, so one call makes both the product's folder and a
  // subfolder in it. The left-over file lies one level down, which means that emptying the folder
  // has to go into subfolders.
  SHCreateDirectoryExW(nullptr, (expected + L"\\old").c_str(), nullptr);
  writeFile(expected + L"\\old\\left-over.txt", "from an earlier run");
  wchar_t directory[kPathUnits];
  ASSERT_TRUE(prepareTemporaryDirectory(L"E2EStepsTemp", false, directory));
  EXPECT_EQ(std::wstring(directory), expected);
  // Made again, empty, so that it can be registered for removal at the next restart.
  EXPECT_TRUE(pathExists(expected));
  EXPECT_TRUE(folderNames(expected).empty());
  removeTree(expected);
}

TEST(TemporaryDirectory, NoUsableProductNameGetsAFreshFolderAndNeverTheTemporaryFolder) {
  // The closing backslash belongs to the prefix compared below, so that a sibling folder whose
  // name merely begins like the temporary folder's does not pass as lying inside it.
  const std::wstring temporary = userTemporaryFolder() + L"\\";
  // Lies directly in the temporary folder. Names such as "." or "E2E\.." lead back to that folder,
  // and treating them as a product's subfolder would delete this file with everything else there.
  writeFile(temporary + L"e2e-steps-sentinel.txt", "must survive");
  const wchar_t* names[] = {nullptr, L"", L".", L"..", L"..\\..", L"E2E\\..", L"C:\\Windows"};
  for (const wchar_t* name : names) {
    const std::wstring label = name != nullptr ? name : L"(null)";
    wchar_t directory[kPathUnits];
    ASSERT_TRUE(prepareTemporaryDirectory(name, false, directory)) << label;
    const std::wstring made = directory;
    // Longer than the temporary folder's own path with its backslash, so together with the prefix
    // check the result must lie strictly below that folder and cannot be the folder itself.
    EXPECT_GT(made.size(), temporary.size()) << label;
    EXPECT_EQ(made.compare(0, temporary.size(), temporary), 0) << label;
    EXPECT_TRUE(PathIsDirectoryEmptyW(directory)) << label;
    deleteTree(directory);
    EXPECT_FALSE(pathExists(made)) << label;
  }
  EXPECT_TRUE(pathExists(temporary + L"e2e-steps-sentinel.txt"));
  DeleteFileW((temporary + L"e2e-steps-sentinel.txt").c_str());
}

TEST(TemporaryDirectory, AnElevatedRunGetsANewFolderUnderTheSystemTemporaryFolder) {
  const std::wstring systemTemp = systemTemporaryFolder();
  // Whatever the user's temporary folder holds under the product's name stays untouched.
  const std::wstring named = userTemporaryFolder() + L"\\E2EStepsElevated";
  writeFile(named + L"-sentinel.txt", "the user's");
  wchar_t first[kPathUnits];
  wchar_t second[kPathUnits];
  // Each held, as a run holds its folder: the second run's sweep leaves the first alone.
  FileHandle firstLock;
  FileHandle secondLock;
  // Both runs give the same product name while the first folder is still held, so the second call
  // must neither return that folder again nor delete it.
  ASSERT_TRUE(prepareTemporaryDirectory(L"E2EStepsElevated", true, first, &firstLock));
  ASSERT_TRUE(prepareTemporaryDirectory(L"E2EStepsElevated", true, second, &secondLock));
  for (const std::wstring& made : {std::wstring(first), std::wstring(second)}) {
    // Compares one character more than the system folder's length, to take in the backslash that
    // follows it. The check after it makes sure that the product's name does not appear in the
    // path.
    EXPECT_EQ(made.compare(0, systemTemp.size() + 1, systemTemp + L"\\"), 0) << utf8(made);
    EXPECT_EQ(made.find(L"E2EStepsElevated"), std::wstring::npos) << utf8(made);
    EXPECT_TRUE(PathIsDirectoryEmptyW(made.c_str())) << utf8(made);
  }
  EXPECT_NE(std::wstring(first), std::wstring(second));
  removeTemporaryDirectory(first, firstLock);
  removeTemporaryDirectory(second, secondLock);
  EXPECT_FALSE(pathExists(first));
  EXPECT_FALSE(pathExists(second));
  EXPECT_TRUE(pathExists(named + L"-sentinel.txt"));
  DeleteFileW((named + L"-sentinel.txt").c_str());
}

// ---------------------------------------------------------------------------------------

TEST(DesktopShortcutPath, IsTheDisplayNameWithLnkOnTheDesktop) {
  const std::wstring desktop = shellFolder(CSIDL_DESKTOPDIRECTORY);
  Product product(L"shortcut-name", "productDisplayName = Two Words\n");
  wchar_t path[kPathUnits];
  ASSERT_TRUE(desktopShortcutPath(product.properties, path));
  EXPECT_EQ(std::wstring(path), desktop + L"\\Two Words.lnk");

  // A display name becomes a file name, so an empty one and those containing a separator or a
  // colon are refused: with "..\..\Windows\evil" the link would be created outside the desktop.
  const char* refused[] = {"", "..\\..\\Windows\\evil", "a/b", "x:y"};
  for (const char* name : refused) {
    Product other(L"shortcut-refused", std::string("productDisplayName = ") + name + "\n");
    EXPECT_FALSE(desktopShortcutPath(other.properties, path)) << name;
    // The buffer still holds the path of the successful call at first, so this shows that a
    // refusal clears it. A caller that overlooked the result would get no stale path.
    EXPECT_EQ(path[0], L'\0') << name;
  }
  Product absent(L"shortcut-absent", "productName = NoDisplayName\n");
  EXPECT_FALSE(desktopShortcutPath(absent.properties, path));
}

TEST(ResolveMappedDrive, LeavesUncPathsAndUnmappedDrivesAlone) {
  const wchar_t* paths[] = {L"\\\\server\\share\\setup.dll", L"C:\\setup\\module.dll"};
  for (const wchar_t* received : paths) {
    wchar_t path[kPathUnits];
    boundedCopy(path, kPathUnits, received);
    // The buffer already holds the received path when the function is called. For a path with
    // nothing to resolve, the function has to leave it exactly as it was.
    resolveMappedDrive(path, received);
    EXPECT_EQ(std::wstring(path), received);
  }
}

TEST(JoinRecordPath, JoinsWithOneSlashAndRefusesWhatDoesNotFit) {
  wchar_t path[kPathUnits];
  // Backslashes in the relative part are turned into forward slashes as well, the form that record
  // lines use.
  ASSERT_TRUE(joinRecordPath(L"C:/inst", L"docs\\a.txt", path));
  EXPECT_EQ(std::wstring(path), L"C:/inst/docs/a.txt");
  // A root that already ends in a separator gets no second one.
  ASSERT_TRUE(joinRecordPath(L"C:\\inst\\", L"a", path));
  EXPECT_EQ(std::wstring(path), L"C:/inst/a");
  // With an empty root no slash is put in front, so an absolute path comes through as it stands
  // and does not turn into /C:/abs/link.lnk.
  ASSERT_TRUE(joinRecordPath(L"", L"C:/abs/link.lnk", path));
  EXPECT_EQ(std::wstring(path), L"C:/abs/link.lnk");
  // 250 characters, the slash and 10 more make 261, which is too long for the buffer. The path is
  // refused and the buffer emptied; a shortened path could name a different file.
  EXPECT_FALSE(joinRecordPath(std::wstring(250, L'r').c_str(), L"0123456789", path));
  EXPECT_EQ(path[0], L'\0');
}

// ---------------------------------------------------------------------------------------

// Whether prepareDestination made path now (as a per-user root, which has no owner to check).
bool madeNew(InstallListener& listener, const std::wstring& path) {
  // Starts as true so that a call which fails without setting it does not count as having made the
  // folder. A false answer therefore means either "was there already" or "could not be prepared".
  bool existed = true;
  return listener.prepareDestination(path.c_str(), RootScope::kPerUser, &existed) == kRootReady && !existed;
}

TEST(InstallRollback, RemovesWhatTheRunMadeDeepestFirstAndKeepsWhatExisted) {
  const std::wstring folder = freshFolder(L"install_steps", L"rollback");
  Product product(L"rollback-product", "productGUID = {E2E0C001-0000-4000-8000-000000000003}\nproductName = E2ERollback\n");

  // A destination with two missing ancestors, and one that exists with a file of its own.
  const std::wstring made = folder + L"\\new\\deeper\\inst";
  const std::wstring existing = folder + L"\\existing";
  // This root exists before the run and is never handed to prepareDestination, so nothing in it
  // belongs to the run.
  CreateDirectoryW(existing.c_str(), nullptr);
  writeFile(existing + L"\\kept.txt", "was there before");
  writeFile(existing + L"\\overwritten.txt", "was there before");

  InstallJob job(product.properties, INVALID_HANDLE_VALUE);
  boundedCopy(job.installDir, kPathUnits, made.c_str());
  InstallRecord record(job.installDir, product.properties);
  InstallRollback rollback(record);
  InstallListener listener(record, job, rollback, 1);

  // The destination and its two ancestors are made and recorded, the ancestors as AP lines.
  EXPECT_TRUE(madeNew(listener, made));
  // Three header lines, one AP line for each missing ancestor and one PF line. Ancestors are
  // recorded from the outside in, and the PF line with an empty path stands for the install
  // directory itself.
  ASSERT_EQ(record.lineCount(), 6u);
  const std::wstring forward = forwardSlashes(folder);
  EXPECT_EQ(lineText(record, 3), L"AP " + forward + L"/new\n");
  EXPECT_EQ(lineText(record, 4), L"AP " + forward + L"/new/deeper\n");
  EXPECT_EQ(lineText(record, 5), L"PF \n");
  EXPECT_FALSE(madeNew(listener, made));
  // Preparing the same destination again finds it present and must add no second set of lines.
  EXPECT_EQ(record.lineCount(), 6u);

  // The files are made by hand and recorded separately, since the rollback goes by the record.
  // Folders are recorded before their contents, so the undo has to work backwards: subsub can be
  // removed only after file.txt, and sub only after subsub.
  SHCreateDirectoryExW(nullptr, (made + L"\\sub\\subsub").c_str(), nullptr);
  writeFile(made + L"\\sub\\subsub\\file.txt", "new");
  writeFile(made + L"\\top.txt", "new");
  record.addPath(job.installDir, L"sub");
  record.addPath(job.installDir, L"sub/subsub");
  record.addPath(job.installDir, L"sub/subsub/file.txt");
  record.addPath(job.installDir, L"top.txt");

  // A second root that is not the install directory: unknown to the record (NA), so the
  // rollback leaves its paths alone, as it leaves the existing folder's own files.
  rollback.notePreexistingBelow(existing.c_str(), L"overwritten.txt");
  record.addPath(existing.c_str(), L"overwritten.txt");
  // Has to come before the file is written, because it notes what exists at the moment of the
  // call. The file is not there yet, so the undo may delete it; were it noted after finish, it
  // would be kept and would hold all three new folders in place.
  rollback.notePreexistingBelow(job.installDir, L"uninstall.info");
  record.finish(job.installDir, L"uninstall.info");
  ASSERT_TRUE(pathExists(made + L"\\uninstall.info"));

  rollback.undo();
  // Covers the whole chain at once: the outermost new folder can disappear only when deeper, inst
  // and everything in them, including uninstall.info, are gone.
  EXPECT_FALSE(pathExists(folder + L"\\new"));
  EXPECT_TRUE(pathExists(existing + L"\\kept.txt"));
  EXPECT_TRUE(pathExists(existing + L"\\overwritten.txt"));
  EXPECT_TRUE(pathExists(folder));
}

TEST(InstallRollback, LeavesFilesThatExistedAndFoldersThatAreNotEmpty) {
  const std::wstring folder = freshFolder(L"install_steps", L"rollback-existing");
  Product product(L"rollback-existing-product", "productGUID = {E2E0C002-0000-4000-8000-000000000004}\n");
  const std::wstring inst = folder + L"\\inst";
  CreateDirectoryW(inst.c_str(), nullptr);
  writeFile(inst + L"\\before.txt", "old");

  InstallJob job(product.properties, INVALID_HANDLE_VALUE);
  boundedCopy(job.installDir, kPathUnits, inst.c_str());
  InstallRecord record(job.installDir, product.properties);
  InstallRollback rollback(record);
  InstallListener listener(record, job, rollback, 1);
  EXPECT_FALSE(madeNew(listener, inst));
  // Noted while the old file is still in place and before it is overwritten, the order a real
  // write needs. The undo then leaves the file alone although the record lists it.
  rollback.notePreexistingBelow(job.installDir, L"before.txt");
  writeFile(inst + L"\\before.txt", "overwritten");
  CreateDirectoryW((inst + L"\\made").c_str(), nullptr);
  writeFile(inst + L"\\made\\foreign.txt", "someone else's, not in the record");
  record.addPath(job.installDir, L"before.txt");
  // The folder is recorded but foreign.txt inside it is not. The undo may remove the folder only
  // when it is empty, so the unrecorded file keeps both in place.
  record.addPath(job.installDir, L"made");

  rollback.undo();
  EXPECT_TRUE(pathExists(inst + L"\\before.txt"));
  EXPECT_TRUE(pathExists(inst + L"\\made\\foreign.txt"));
  EXPECT_TRUE(pathExists(inst));
}

// An archive image whose directory lists the given entries (names ending in "/" are
// directories, "/" alone the destination itself), every data field 0, the directory's
// checksum right: enough for what reads only the directory.
std::vector<uint8_t> directoryOnlyArchive(const std::vector<std::wstring>& names) {
  // The header takes 16 bytes: four letters at the start, the directory's checksum at 8 and its
  // length at 12. Bytes 4 to 7 stay zero. The directory entries follow directly from byte 16.
  std::vector<uint8_t> image(16, 0);
  image[0] = 'Z';
  image[1] = 'E';
  image[2] = 'P';
  image[3] = 'K';
  uint32_t directoryLength = 0;
  for (const std::wstring& name : names) {
    // The emptiness test comes first because back() on an empty string is undefined. Below, the
    // closing slash is cut off, so "/" becomes an entry with an empty name that is marked as a
    // directory.
    const bool directory = !name.empty() && name.back() == L'/';
    ArchiveEntry entry(directory ? name.substr(0, name.size() - 1).c_str() : name.c_str(), directory, 0, 0, 0, 0,
                       false);
    std::vector<uint8_t> bytes(directoryEntrySize(entry));
    encodeDirectoryEntry(entry, bytes.data());
    image.insert(image.end(), bytes.begin(), bytes.end());
    directoryLength += static_cast<uint32_t>(bytes.size());
  }
  writeLe32(image.data() + 12, directoryLength);
  // The checksum covers only the entries and not the header, so it is calculated after the last
  // entry has been appended. Taking image.data() here also matters, because the insertions above
  // may have moved the buffer.
  writeLe32(image.data() + 8, archiveChecksum(image.data() + 16, directoryLength));
  return image;
}

std::vector<std::wstring> setAsideNames(const std::wstring& folder) {
  std::vector<std::wstring> found;
  for (const std::wstring& name : folderNames(folder)) {
    // ".setaside" has nine characters. The length test demands something in front of it and keeps
    // size() - 9 from wrapping round for shorter names.
    if (name.size() > 9 && name.compare(name.size() - 9, 9, L".setaside") == 0) found.push_back(name);
  }
  return found;
}

TEST(InstallRollback, PutsBackTheFilesAnArchiveOverwroteAndCommitDropsTheKeptCopies) {
  // Both passes build the same state in folders of their own and differ only at the end: the first
  // undoes the run, the second commits it.
  for (const bool fail : {true, false}) {
    const std::wstring folder = freshFolder(L"install_steps", fail ? L"set-aside-undo" : L"set-aside-commit");
    Product product(L"set-aside-product", "productGUID = {E2E0C003-0000-4000-8000-000000000007}\n");
    CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
    writeFile(folder + L"\\a.txt", "old a");
    writeFile(folder + L"\\sub\\b.txt", "old b");
    writeFile(folder + L"\\held.txt", "old held");
    writeFile(folder + L"\\earlier-archive.txt", "this run's own");

    InstallJob job(product.properties, INVALID_HANDLE_VALUE);
    boundedCopy(job.installDir, kPathUnits, folder.c_str());
    InstallRecord record(job.installDir, product.properties);
    InstallRollback rollback(record);
    // A file an earlier archive of this run wrote is not set aside.
    rollback.noteCreated(job.installDir, L"earlier-archive.txt");
    record.addPath(job.installDir, L"earlier-archive.txt");

    // Held open without delete sharing, the file cannot be renamed: a copy is kept beside it.
    HANDLE held = CreateFileW((folder + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Of these seven entries three are to be set aside: a.txt, sub/b.txt and held.txt. "/" and
    // "sub/" are folders, new.txt does not exist yet, and earlier-archive.txt was noted as this
    // run's own.
    const std::vector<uint8_t> archive =
        directoryOnlyArchive({L"/", L"a.txt", L"sub/", L"sub/b.txt", L"held.txt", L"new.txt", L"earlier-archive.txt"});
    const std::wstring destination = forwardSlashes(folder);
    rollback.setAsideTargets(archive.data(), static_cast<uint32_t>(archive.size()), destination.c_str());
    // Closed only after the set-aside, which needed the file to be locked, and before the new
    // content is written, which the handle would otherwise prevent: it does not share writing in a
    // way this test depends on beyond this point.
    CloseHandle(held);

    EXPECT_FALSE(pathExists(folder + L"\\a.txt"));
    EXPECT_FALSE(pathExists(folder + L"\\sub\\b.txt"));
    EXPECT_EQ(readFile(folder + L"\\held.txt"), "old held");
    // The renamed a.txt and the copy of held.txt. A third name here would mean that
    // earlier-archive.txt had been set aside too. Kept files stay in the folder of the original,
    // so the one for b.txt is found in sub.
    EXPECT_EQ(setAsideNames(folder).size(), 2u);
    EXPECT_EQ(setAsideNames(folder + L"\\sub").size(), 1u);

    // What the extraction then writes.
    for (const wchar_t* name : {L"a.txt", L"sub\\b.txt", L"held.txt", L"new.txt", L"earlier-archive.txt"}) {
      writeFile(folder + L"\\" + name, "new content");
      // Stands in for what is reported after each file is written. For new.txt and
      // earlier-archive.txt there is no kept copy, so the undo can only delete them; the other
      // three get their old content back.
      rollback.noteCreated(job.installDir, name);
      record.addPath(job.installDir, name);
    }

    if (fail) {
      rollback.undo();
      EXPECT_EQ(readFile(folder + L"\\a.txt"), "old a");
      EXPECT_EQ(readFile(folder + L"\\sub\\b.txt"), "old b");
      EXPECT_EQ(readFile(folder + L"\\held.txt"), "old held");
      EXPECT_FALSE(pathExists(folder + L"\\new.txt"));
      EXPECT_FALSE(pathExists(folder + L"\\earlier-archive.txt"));
    } else {
      rollback.commit();
      EXPECT_EQ(readFile(folder + L"\\a.txt"), "new content");
      EXPECT_EQ(readFile(folder + L"\\held.txt"), "new content");
    }
    // Both endings must leave no kept file behind: the undo moves them back into place, and the
    // commit deletes them.
    EXPECT_EQ(setAsideNames(folder), std::vector<std::wstring>{});
    EXPECT_EQ(setAsideNames(folder + L"\\sub"), std::vector<std::wstring>{});
  }
}

// ---------------------------------------------------------------------------------------

// A folder of the install that is a link to a folder elsewhere: the rollback sets nothing
// aside through it and deletes nothing through it, even when the record names files there
// (made before the folder was swapped for the link).
TEST(InstallRollback, NothingIsSetAsideOrDeletedThroughAFolderThatIsALink) {
  const std::wstring folder = freshFolder(L"install_steps", L"rollback-link");
  const std::wstring elsewhere = freshFolder(L"install_steps", L"rollback-link-elsewhere");
  writeFile(elsewhere + L"\\system.dll", "a file of the system");
  writeFile(elsewhere + L"\\made.txt", "named by the record");
  // Making symbolic links on Windows needs a privilege or a system setting that a test machine may
  // lack, so the test is skipped there and does not count as failed.
  if (!makeFolderLink(folder + L"\\sub", elsewhere)) GTEST_SKIP() << "no symbolic links can be made here";
  Product product(L"rollback-link-product", "productGUID = {E2E0C003-0000-4000-8000-000000000009}\n");
  InstallJob job(product.properties, INVALID_HANDLE_VALUE);
  boundedCopy(job.installDir, kPathUnits, folder.c_str());
  InstallRecord record(job.installDir, product.properties);
  InstallRollback rollback(record);
  // Through the link, sub/system.dll names an existing file in the other folder, so a check for
  // existence alone would set it aside. top.txt lies beside the link and shows that ordinary files
  // are still handled.
  const std::vector<uint8_t> archive = directoryOnlyArchive({L"sub/system.dll", L"top.txt"});
  writeFile(folder + L"\\top.txt", "old top");
  rollback.setAsideTargets(archive.data(), static_cast<uint32_t>(archive.size()), forwardSlashes(folder).c_str());
  EXPECT_EQ(readFile(elsewhere + L"\\system.dll"), "a file of the system");
  EXPECT_EQ(setAsideNames(elsewhere), std::vector<std::wstring>{});
  EXPECT_EQ(setAsideNames(folder).size(), 1u) << "the file beside the link is set aside as ever";
  writeFile(folder + L"\\top.txt", "new top");
  for (const wchar_t* name : {L"sub/made.txt", L"top.txt"}) {
    // made.txt is noted as created and is also in the record, so by the bookkeeping alone the undo
    // would delete it. Only looking at the folder on the way to it can show that it now lies
    // elsewhere.
    rollback.noteCreated(job.installDir, name);
    record.addPath(job.installDir, name);
  }
  rollback.undo();
  EXPECT_EQ(readFile(elsewhere + L"\\made.txt"), "named by the record");
  EXPECT_EQ(readFile(elsewhere + L"\\system.dll"), "a file of the system");
  EXPECT_EQ(readFile(folder + L"\\top.txt"), "old top");
}

TEST(EarlierRecord, KeepsWhatTheUninstallerWouldActOnAndNothingThatReachesOutside) {
  const std::wstring folder = freshFolder(L"install_steps", L"earlier");
  Product product(L"earlier-product",
                  "productGUID = {E2E0D001-0000-4000-8000-000000000005}\nproductName = E2EEarlier\n");
  const std::wstring desktop = forwardSlashes(shellFolder(CSIDL_DESKTOPDIRECTORY));
  const std::wstring commonDesktop = forwardSlashes(shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY));
  // The name contains blanks, which shows that everything after the tag counts as the path and
  // that the line is not cut at the next blank.
  const std::wstring existingFolder = folder + L"\\an existing folder";
  CreateDirectoryW(existingFolder.c_str(), nullptr);
  const std::wstring existing = forwardSlashes(existingFolder);
  const std::wstring parent = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

  struct Row {
    std::wstring line;
    bool kept;
  };
  // "..env" and "..cache" only begin with dots and are ordinary names, whereas ".." as a whole
  // component climbs out. NUL and con.txt are device names on Windows whatever the folder or
  // extension. Link extensions and the registry path are compared without regard to case.
  const Row rows[] = {
      {L"PF ", true},
      {L"PF bin/app.exe", true},
      {L"PF ..env", true},
      {L"PF app/..cache/x", true},
      {L"PF uninstall.info", false},
      {L"PF ../outside.txt", false},
      {L"PF a/../../outside.txt", false},
      {L"PF . ./x", false},
      {L"PF /rooted", false},
      {L"PF \\\\server\\share", false},
      {L"PF C:/Windows/win.ini", false},
      {L"PF c:relative", false},
      {L"PF NUL", false},
      {L"PF bin/con.txt", false},
      {L"UL settings.ini", true},
      {L"UD docs/readme.txt", true},
      {L"PD shared.ini", true},
      {L"UL ../other product/x", false},
      {L"AP " + desktop + L"/E2E Earlier.lnk", true},
      {L"AP " + commonDesktop + L"/E2E Earlier.LNK", true},
      {L"AP " + desktop + L"/sub/E2E Earlier.lnk", false},
      {L"AP " + desktop + L"/notes.txt", false},
      {L"AP " + existing, true},
      {L"AP " + existing + L"/missing folder", false},
      {L"AP relative/folder", false},
      {L"RK HKLM " + parent + L"{E2E0D001-0000-4000-8000-000000000005}", true},
      {L"RK HKCU " + parent + L"Other Product", true},
      {L"RK HKLM software\\microsoft\\windows\\currentversion\\uninstall\\X", true},
      {L"RK HKLM " + parent + L"a\\b", false},
      {L"RK HKLM " + parent, false},
      {L"RK HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {L"RK HKCR " + parent + L"X", false},
      {L"NA elsewhere.txt", false},
      {L"RV reserved", false},
      {L"NAME Another Name", false},
  };
  std::wstring text = L"VERSION-1\nGUID {E2E0D001-0000-4000-8000-000000000005}\nPRODUCT E2EEarlier\n";
  for (const Row& row : rows) text += row.line + L"\n";
  writeFile(folder + L"\\uninstall.info", utf8(text));

  EarlierRecord earlier(folder.c_str(), product.properties);
  std::vector<std::wstring> expected;
  for (const Row& row : rows) {
    if (row.kept) expected.push_back(row.line + L"\n");
  }
  std::vector<std::wstring> kept;
  for (uint32_t i = 0; i < earlier.count(); ++i) kept.emplace_back(earlier.lineAt(i));
  // Compares the order as well as the content: the kept lines must appear in the same sequence as
  // in the file.
  EXPECT_EQ(kept, expected);
  // lists answers for exactly the kept lines (an upgrade's replaced files are its own).
  for (const Row& row : rows) {
    // Splits at the first blank only, so the value of an RK line still includes its hive, and "PF
    // " gives an empty value, the install directory itself.
    const size_t blank = row.line.find(L' ');
    const std::wstring tag = row.line.substr(0, blank), value = row.line.substr(blank + 1);
    EXPECT_EQ(earlier.lists(tag.c_str(), value.c_str()), row.kept) << utf8(row.line);
  }
  // The record holds bin/app.exe under PF. A different case in the path, or the same path under
  // another tag, is not a match.
  EXPECT_FALSE(earlier.lists(L"PF", L"bin/App.exe"));
  EXPECT_FALSE(earlier.lists(L"UL", L"bin/app.exe"));

  // Another GUID, or another product name for the known-folder paths, keeps nothing of them.
  Product other(L"earlier-other", "productGUID = {E2E0D001-0000-4000-8000-0000000000FF}\nproductName = E2EEarlier\n");
  EXPECT_EQ(EarlierRecord(folder.c_str(), other.properties).count(), 0u);
  Product renamed(L"earlier-renamed",
                  "productGUID = {E2E0D001-0000-4000-8000-000000000005}\nproductName = E2ERenamed\n");
  EarlierRecord renamedRecord(folder.c_str(), renamed.properties);
  // The GUID still matches, so the record is not refused as a whole; only UL, UD and PD lines are
  // ruled out here, since they depend on the product's name.
  for (uint32_t i = 0; i < renamedRecord.count(); ++i) {
    const std::wstring line = renamedRecord.lineAt(i);
    EXPECT_TRUE(line.compare(0, 3, L"UL ") != 0 && line.compare(0, 3, L"UD ") != 0 && line.compare(0, 3, L"PD ") != 0)
        << utf8(line);
  }
  // A folder without a record is the normal case of a first install and gives an empty list.
  EXPECT_EQ(EarlierRecord((folder + L"\\none").c_str(), product.properties).count(), 0u);
}

TEST(EarlierRecord, CarriesOnlyWhatTheNewRecordLacksAndARollbackLeavesItAlone) {
  const std::wstring folder = freshFolder(L"install_steps", L"carry");
  Product product(L"carry-product", "productGUID = {E2E0D002-0000-4000-8000-000000000006}\nproductName = E2ECarry\n");
  writeFile(folder + L"\\uninstall.info",
            "VERSION-1\nGUID {E2E0D002-0000-4000-8000-000000000006}\nPRODUCT E2ECarry\nNAME\n"
            "PF kept.txt\nPF dropped.txt\nPF uninstall.info\n");
  writeFile(folder + L"\\kept.txt", "in both versions");
  writeFile(folder + L"\\dropped.txt", "only in the earlier version");
  EarlierRecord earlier(folder.c_str(), product.properties);

  InstallJob job(product.properties, INVALID_HANDLE_VALUE);
  boundedCopy(job.installDir, kPathUnits, folder.c_str());
  InstallRecord record(job.installDir, product.properties);
  InstallRollback rollback(record);
  record.addPath(job.installDir, L"kept.txt");
  writeFile(folder + L"\\new.txt", "only in the new version");
  record.addPath(job.installDir, L"new.txt");

  const uint32_t first = record.lineCount();
  // Of the three PF lines one is carried: kept.txt is already in the new record, and
  // uninstall.info was left out when the earlier record was read.
  EXPECT_EQ(earlier.carryInto(record), 1u);
  ASSERT_EQ(record.lineCount(), first + 1);
  EXPECT_EQ(lineText(record, first), L"PF dropped.txt\n");
  rollback.noteCarriedLines(first, record.lineCount());

  rollback.undo();
  EXPECT_TRUE(pathExists(folder + L"\\dropped.txt"));
  EXPECT_FALSE(pathExists(folder + L"\\new.txt"));
}

}  // namespace

// A record's time stamps, as read back for an upgrade: only well-formed stamps of known-folder
// paths of this product count; the new record keeps an earlier stamp it has none of itself.
TEST(EarlierRecord, TimeStampsOfKnownFolderFiles) {
  const std::wstring folder = freshFolder(L"install_steps", L"stamps");
  Product product(L"stamps-product", "productGUID = {E2E0D003-0000-4000-8000-000000000007}\nproductName = E2EStamps\n");
  writeFile(folder + L"\\uninstall.info",
            "VERSION-1\nGUID {E2E0D003-0000-4000-8000-000000000007}\nPRODUCT E2EStamps\n"
            "ST UL 01D9A1B2C3D4E5F6 settings.ini\n"
            "ST PD 00000000000000ff shared/data.bin\n"
            "ST PF 01D9A1B2C3D4E5F6 app.exe\n"          // the install folder is replaced as ever
            "ST UL 01D9A1B2C3D4E5 short.ini\n"          // not 16 digits
            "ST UL 01D9A1B2C3D4E5FX bad.ini\n"          // not hex
            "ST UD 0000000000000001 ../outside.txt\n"  // climbs out
            "ST UL 0000000000000002 settings.ini\n"     // a second stamp of the same file: the first counts
            "PF uninstall.info\n");
  EarlierRecord earlier(folder.c_str(), product.properties);
  uint64_t time = 0;
  // The file has two stamps for this path, and the first one wins: the value checked next is not
  // the 2 of the later line.
  EXPECT_TRUE(earlier.stampOf(kTagUL, L"settings.ini", &time));
  EXPECT_EQ(time, 0x01D9A1B2C3D4E5F6ull);
  EXPECT_TRUE(earlier.stampOf(kTagPD, L"shared/data.bin", &time));
  EXPECT_EQ(time, 0xFFull);
  for (const wchar_t* path : {L"app.exe", L"short.ini", L"bad.ini", L"../outside.txt", L"missing.ini"}) {
    // Each path is tried under both tags, so a stamp that was wrongly accepted under either one is
    // found. ../outside.txt was written with the tag UD and is checked under that tag separately
    // below.
    EXPECT_FALSE(earlier.stampOf(kTagUL, path, &time)) << utf8(path);
    EXPECT_FALSE(earlier.stampOf(kTagPF, path, &time)) << utf8(path);
  }
  EXPECT_FALSE(earlier.stampOf(kTagUD, L"../outside.txt", &time));
  // The stamp exists under PD only. The tag is part of the lookup, since the same relative path
  // can exist in several known folders.
  EXPECT_FALSE(earlier.stampOf(kTagUL, L"shared/data.bin", &time));

  // Another product name: no stamp counts.
  Product renamed(L"stamps-renamed", "productGUID = {E2E0D003-0000-4000-8000-000000000007}\nproductName = Other\n");
  EXPECT_FALSE(EarlierRecord(folder.c_str(), renamed.properties).stampOf(kTagUL, L"settings.ini", &time));

  InstallRecord record(folder.c_str(), product.properties);
  record.addStamp(kTagPD, 0x10, L"shared\\data.bin");
  record.addStamp(kTagPF, 0x10, L"app.exe");  // recorded for known folders only
  // Only settings.ini is carried over. For shared/data.bin the new record already has a stamp of
  // its own, and that one stays at 0x10 instead of going back to the earlier 0xFF.
  EXPECT_EQ(earlier.carryStampsInto(record), 1u);
  // The path was given with a backslash and is stored with a forward slash, which is also what
  // lets it match the earlier record's spelling. The time is written as 16 hexadecimal digits with
  // leading zeros, the only length the reader accepts.
  EXPECT_EQ(std::wstring(record.lineAt(record.lineCount() - 2)), L"ST PD 0000000000000010 shared/data.bin\n");
  EXPECT_EQ(std::wstring(record.lineAt(record.lineCount() - 1)), L"ST UL 01D9A1B2C3D4E5F6 settings.ini\n");
}
