// mksetup's deployment outputs where they are plain functions: the package version taken
// from displayVersion, the name-based codes against a published vector, and the winget
// manifests' identifier, quoting and addresses.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/properties_file.h"
#include "tools/mksetup/msi_package.h"
#include "tools/mksetup/winget_manifest.h"

namespace {

TEST(MsiPackageVersion, TakesTwoToFourNumbersWithinTheInstallersLimits) {
  const struct {
    const wchar_t* display;
    const wchar_t* version;  // null: refused
  } cases[] = {
      {L"2.0.1", L"2.0.1"},       {L"1.4", L"1.4.0"},        {L"1.2.3.4", L"1.2.3"},    {L"255.255.65535", L"255.255.65535"},
      {L"010.2", L"10.2.0"},      {L"256.0", nullptr},       {L"1.256", nullptr},       {L"1.2.65536", nullptr},
      {L"1", nullptr},            {L"1.2.3.4.5", nullptr},   {L"1..2", nullptr},        {L"1.2 beta", nullptr},
      {L"", nullptr},             {L"-1.2", nullptr},        {L"1.2.", nullptr},        {L"123456.1", nullptr},
  };
  for (const auto& c : cases) {
    std::wstring version;
    const bool taken = msiPackageVersion(c.display, version);
    EXPECT_EQ(taken, c.version != nullptr) << c.display;
    if (taken && c.version != nullptr) {
      EXPECT_EQ(version, c.version) << c.display;
    }
  }
}

TEST(NameBasedGuid, IsVersion5OfTheNamespaceAndName) {
  // uuid5(NAMESPACE_DNS, "python.org"), as Python's documentation gives it.
  EXPECT_EQ(nameBasedGuid(L"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", L"python.org"),
            L"{886313E1-3B8A-5372-9B90-0C9AEE199E5D}");
  // The namespace's case does not matter; a malformed one gives nothing.
  EXPECT_EQ(nameBasedGuid(L"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", L"python.org"),
            L"{886313E1-3B8A-5372-9B90-0C9AEE199E5D}");
  EXPECT_EQ(nameBasedGuid(L"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", L"python.org"), L"");
  EXPECT_EQ(nameBasedGuid(L"{6BA7B810-9DAD-11D1-80B4-00C04FD430CG}", L"python.org"), L"");
}

// A properties file of the test's own.
struct PropertiesFile {
  std::wstring path;
  explicit PropertiesFile(const char* text) {
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"dpl", 0, file);
    path = file;
    FILE* out = _wfopen(file, L"wb");
    fputs(text, out);
    fclose(out);
  }
  ~PropertiesFile() { DeleteFileW(path.c_str()); }
};

TEST(WingetManifests, IdentifierQuotingAndAddresses) {
  PropertiesFile file(
      "companyName = Wizard Co.\ncompanyDisplayName = O'Neil & Sons\nproductName = Notes Pro\n"
      "productDisplayName = Notes: 'Pro'\nproductGUID = {1B3D5F7A-9C2E-4A6B-8D0F-2A4C6E8F0B1D}\n"
      "displayVersion = 1.0\n");
  ProductProperties properties(file.path.c_str());
  EXPECT_EQ(wingetIdentifier(properties), L"WizardCo.NotesPro");
  WingetInstaller exe;
  exe.fileName = L"Notes Setup #1.exe";
  exe.sha256 = L"AB";
  exe.productCode = properties.productGUID;
  exe.displayVersion = L"1.0";
  const auto files = wingetManifests(properties, L"https://example.com/a b/", {exe}, L"mksetup test");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, L"WizardCo.NotesPro.yaml");
  EXPECT_EQ(files[1].name, L"WizardCo.NotesPro.locale.en-US.yaml");
  EXPECT_EQ(files[2].name, L"WizardCo.NotesPro.installer.yaml");
  // Single quotes doubled inside a quoted scalar; the address keeps the vendor's part and
  // encodes the file's name.
  EXPECT_NE(files[1].text.find("Publisher: 'O''Neil & Sons'\n"), std::string::npos) << files[1].text;
  EXPECT_NE(files[1].text.find("PackageName: 'Notes: ''Pro'''\n"), std::string::npos) << files[1].text;
  EXPECT_NE(files[2].text.find("InstallerUrl: 'https://example.com/a b/Notes%20Setup%20%231.exe'\n"), std::string::npos)
      << files[2].text;
  EXPECT_NE(files[2].text.find("      Silent: /S /ALLUSERS\n"), std::string::npos);
  EXPECT_NE(files[2].text.find("      Silent: /S /CURRENTUSER\n"), std::string::npos);
}

TEST(WingetManifests, NoIdentifierWithoutCompanyOrProduct) {
  PropertiesFile file("companyName = ...\nproductName = Notes\n");
  ProductProperties properties(file.path.c_str());
  EXPECT_EQ(wingetIdentifier(properties), L"");
}

}  // namespace
