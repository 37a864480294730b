/*
 * Builds the texts of a winget manifest in memory and computes the SHA-256 of a file; nothing here
 * writes to disk. wingetManifests derives the package identifier from the product's properties,
 * puts it into a head common to the three YAML files, then adds the locale fields and two entries
 * per installer. Free text passes through quoted and file names through addressOf before they
 * reach the YAML. The hashes come in with each WingetInstaller, so a caller needs them before it
 * asks for the manifests; fileSha256 gives them in the form printed here.
 */
#include "tools/mksetup/winget_manifest.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <memory>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/properties_file.h"

namespace {

// Converts in two calls: the first only measures, the second fills. The length is passed
// explicitly, so no terminator is counted, and empty text gives 0 bytes and an empty string.
std::string utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
  return out;
}

// A YAML scalar in single quotes (a quote inside doubled): no text is read as a number, a
// date or a key.
std::string quoted(const std::wstring& text) {
  std::string out = "'";
  // Working byte by byte is enough: in UTF-8 a quote's byte value never occurs inside a longer
  // sequence. O'Brien becomes 'O''Brien'.
  for (char c : utf8(text)) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The limit of 32 counts the units kept, not those read, so dropped characters use up none of it.
// "Acme Inc." gives "AcmeInc"; null gives an empty part.
std::wstring identifierPart(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* c = text; c != nullptr && *c != L'\0' && out.size() < 32; ++c) {
    if (*c <= 0x20 || *c == 0x7F || wcschr(L".\\/:*?\"<>|", *c) != nullptr) continue;
    out += *c;
  }
  return out;
}

// The address of a file in the folder url: url, a slash, the name with the characters an
// address cannot hold percent-encoded (UTF-8).
std::wstring addressOf(const std::wstring& url, const std::wstring& name) {
  std::wstring out = url;
  // The test for empty comes first because back() must not be called on an empty string.
  if (out.empty() || out.back() != L'/') out += L'/';
  // The bytes are taken as unsigned: a negative char would be widened with its sign and print more
  // than two digits. A blank becomes %20, and é, two bytes in UTF-8, becomes %C3%A9.
  for (unsigned char c : utf8(name)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      wchar_t escaped[4];
      swprintf(escaped, 4, L"%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// An absent key reads as empty text, so callers may look at the first unit or build a string
// without testing for null.
const wchar_t* valueOf(const ProductProperties& properties, const wchar_t* key) {
  const wchar_t* value = properties.properties.getValue(key, nullptr);
  return value != nullptr ? value : L"";
}

// The exit codes of setup.exe and of msiexec that winget tells apart, with its names.
const char kReturnCodes[] =
    "    ExpectedReturnCodes:\n"
    "      - InstallerReturnCode: 1602\n"
    "        ReturnResponse: cancelledByUser\n"
    "      - InstallerReturnCode: 1618\n"
    "        ReturnResponse: installInProgress\n"
    "      - InstallerReturnCode: 1633\n"
    "        ReturnResponse: systemNotSupported\n"
    "      - InstallerReturnCode: 1639\n"
    "        ReturnResponse: invalidParameter\n"
    "      - InstallerReturnCode: 3010\n"
    "        ReturnResponse: rebootRequiredToFinish\n";

}  // namespace

// The dot separates the two parts, which is why identifierPart drops dots inside them: "Acme Inc."
// and "My App" give AcmeInc.MyApp.
std::wstring wingetIdentifier(const ProductProperties& properties) {
  const std::wstring company = identifierPart(properties.companyName);
  const std::wstring product = identifierPart(properties.productName);
  if (company.empty() || product.empty()) return L"";
  return company + L"." + product;
}

std::vector<WingetFile> wingetManifests(const ProductProperties& properties, const std::wstring& url,
                                        const std::vector<WingetInstaller>& installers, const std::wstring& tool) {
  const std::wstring id = wingetIdentifier(properties);
  // All three files start with this text, since winget needs the same identifier and version in
  // each. The tool's name stands in a YAML comment without quoting, so it must not hold a line
  // break.
  const std::string head = "# Written by " + utf8(tool) + "\nPackageIdentifier: " + quoted(id) +
                           "\nPackageVersion: " + quoted(orEmpty(properties.displayVersion)) + "\n";
  const std::string tail = "ManifestVersion: 1.6.0\n";
  std::vector<WingetFile> files;
  files.push_back({id + L".yaml", head + "DefaultLocale: en-US\nManifestType: version\n" + tail});

  std::string locale = head + "PackageLocale: en-US\nPublisher: " + quoted(orEmpty(properties.companyDisplayName)) + "\n";
  const std::pair<const char*, const wchar_t*> addresses[] = {{"PublisherUrl", L"publisherURL"},
                                                              {"PublisherSupportUrl", L"supportURL"}};
  for (const auto& address : addresses) {
    // An address that is absent or empty leaves its key out instead of writing an empty value.
    if (valueOf(properties, address.second)[0] != L'\0')
      locale += std::string(address.first) + ": " + quoted(valueOf(properties, address.second)) + "\n";
  }
  const std::wstring copyright = valueOf(properties, L"copyright");
  const std::wstring packageName =
      orEmpty(properties.productDisplayName)[0] != L'\0' ? orEmpty(properties.productDisplayName) : orEmpty(properties.productName);
  locale += "PackageName: " + quoted(packageName) + "\n";
  locale += "License: " + quoted(copyright.empty() ? L"Proprietary" : copyright) + "\n";
  if (!copyright.empty()) locale += "Copyright: " + quoted(copyright) + "\n";
  locale += "ShortDescription: " + quoted(packageName + L" " + orEmpty(properties.displayVersion)) + "\n";
  files.push_back({id + L".locale.en-US.yaml", locale + "ManifestType: defaultLocale\n" + tail});

  std::string installer = head + "MinimumOSVersion: 10.0.0.0\nInstallModes:\n  - silent\n  - silentWithProgress\n"
                                 "UpgradeBehavior: install\nInstallers:\n";
  for (const WingetInstaller& file : installers) {
    // One file serves both scopes, so it is listed twice with the same address and hash; a
    // setup.exe and an msi together give four entries.
    for (const bool machine : {true, false}) {
      installer += "  - Architecture: x86\n";
      installer += std::string("    InstallerType: ") + (file.msi ? "msi" : "exe") + "\n";
      installer += std::string("    Scope: ") + (machine ? "machine" : "user") + "\n";
      installer += "    InstallerUrl: " + quoted(addressOf(url, file.fileName)) + "\n";
      installer += "    InstallerSha256: " + utf8(file.sha256) + "\n";
      if (machine) installer += "    ElevationRequirement: elevatesSelf\n";
      installer += "    InstallerSwitches:\n";
      if (file.msi) {
        installer += "      Silent: '/quiet /norestart'\n      SilentWithProgress: '/passive /norestart'\n"
                     "      InstallLocation: 'INSTALLDIR=\"<INSTALLPATH>\"'\n      Log: '/l*v \"<LOGPATH>\"'\n";
        // The package's SetupPrepare action takes ALLUSERS=1 as per-machine and an empty ALLUSERS
        // as per-user.
        installer += machine ? "      Custom: 'ALLUSERS=1'\n" : "      Custom: 'ALLUSERS=\"\"'\n";
      } else {
        // The scope rides with the mode: /D= takes the rest of setup.exe's line, and winget puts
        // Custom after the location.
        const char* scope = machine ? " /ALLUSERS" : " /CURRENTUSER";
        installer += std::string("      Silent: /S") + scope + "\n      SilentWithProgress: /P" + scope +
                     "\n      InstallLocation: /D=<INSTALLPATH>\n      Log: '/LOG=\"<LOGPATH>\"'\n";
      }
      installer += "    InstallerSuccessCodes:\n      - 0\n";
      installer += kReturnCodes;
      installer += "    ProductCode: " + quoted(file.productCode) + "\n";
      // winget compares these values with the list of installed programs to recognise the product.
      // The version is therefore the one the file itself registers, not the manifest's
      // PackageVersion.
      installer += "    AppsAndFeaturesEntries:\n";
      installer += "      - DisplayName: " + quoted(orEmpty(properties.productDisplayName)) + "\n";
      installer += "        Publisher: " + quoted(orEmpty(properties.companyDisplayName)) + "\n";
      installer += "        DisplayVersion: " + quoted(file.displayVersion) + "\n";
      installer += "        ProductCode: " + quoted(file.productCode) + "\n";
      if (file.msi) installer += "        UpgradeCode: " + quoted(file.upgradeCode) + "\n";
      installer += std::string("        InstallerType: ") + (file.msi ? "msi" : "exe") + "\n";
    }
  }
  files.push_back({id + L".installer.yaml", installer + "ManifestType: installer\n" + tail});
  return files;
}

std::wstring fileSha256(const std::wstring& path) {
  // Sharing for reading only keeps other programs from changing the file while it is hashed.
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return L"";
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  // PROV_RSA_AES is the provider type that offers SHA-256, and CRYPT_VERIFYCONTEXT avoids the need
  // for a stored key container.
  bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
  constexpr DWORD kPiece = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  DWORD got = 0;
  while (ok && ReadFile(file.get(), buffer.get(), kPiece, &got, nullptr) && got > 0)
    ok = CryptHashData(hash, buffer.get(), got, 0) != FALSE;
  unsigned char digest[32];
  DWORD size = sizeof digest;
  ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest;
  // The hash belongs to the provider's context, so it is destroyed before that context is
  // released.
  if (hash != 0) CryptDestroyHash(hash);
  if (provider != 0) CryptReleaseContext(provider, 0);
  if (!ok) return L"";
  std::wstring hex;
  for (unsigned char byte : digest) {
    wchar_t two[3];
    // Two digits per byte keep leading zeros (10 gives 0A), so the result has 64 characters.
    swprintf(two, 3, L"%02X", byte);
    hex += two;
  }
  return hex;
}
