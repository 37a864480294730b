/*
 * Checks and then writes the Windows Installer package and the winget manifests that accompany a
 * finished setup.exe. checkDeployment must come first: writeDeployment does not test the address,
 * the display version or the action DLL again. The package is completed, and signed if asked,
 * before the manifests, because they record the SHA-256 of the final files. Both functions derive
 * the package codes from the same properties and answer an empty string for success.
 */
#include "tools/mksetup/deployment.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/properties_file.h"
#include "project_version.h"
#include "tools/mksetup/msi_package.h"
#include "tools/mksetup/winget_manifest.h"

namespace {

// Two levels are needed: the outer macro expands PROJECT_VERSION_TEXT to its literal before the
// inner one pastes the L. A single level would paste L onto the macro's name.
#define DEPLOYMENT_WIDE2(text) L##text
#define DEPLOYMENT_WIDE(text) DEPLOYMENT_WIDE2(text)
const wchar_t kToolName[] = L"mksetup " DEPLOYMENT_WIDE(PROJECT_VERSION_TEXT);

std::wstring fileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  const size_t units = wcslen(prefix);
  return text.size() > units && _wcsnicmp(text.c_str(), prefix, units) == 0;
}

// Creates missing parents first by calling itself on the path up to the last slash. For C:\out\pkg
// it goes down to C:, where the length test ends the recursion, then makes C:\out and C:\out\pkg.
// An existing file in a folder's place answers false.
bool makeFolders(const std::wstring& folder) {
  if (folder.size() <= 3) return true;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = folder.find_last_of(L"\\/");
  if (slash != std::wstring::npos && !makeFolders(folder.substr(0, slash))) return false;
  // Another process may create the folder between the attribute test and this call; that counts as
  // success.
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Writes text as path through a temporary file beside it.
bool writeText(const std::wstring& path, const std::string& text) {
  // The process id keeps two runs that write the same path from sharing a temporary file.
  const std::wstring temporary = path + L".mksetup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  bool ok;
  {
    // The file is opened without sharing, so its handle has to be closed at the end of this block
    // before MoveFileExW can rename it.
    const FileHandle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    ok = WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  }
  ok = ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

}  // namespace

// Tests only what was asked for and answers the first problem found; with neither a package nor
// manifests requested, the result is empty.
std::wstring checkDeployment(const DeploymentRequest& request, const ProductProperties& properties) {
  if (!request.msi.empty()) {
    MsiPackageCodes codes;
    // The codes themselves are discarded here; the call serves to learn early whether they can be
    // derived.
    const std::wstring problem = msiPackageCodes(properties, codes);
    if (!problem.empty()) return problem;
    const DWORD attributes = GetFileAttributesW(request.action.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return L"--msi: cannot read the custom action '" + request.action + L"'";
  }
  if (!request.winget.empty()) {
    if (wingetIdentifier(properties).empty())
      return L"--winget: companyName and productName must each keep a character that winget takes in an identifier";
    if (!startsWith(request.url, L"https://") && !startsWith(request.url, L"http://"))
      return L"--winget needs --url <address>, the http:// or https:// address of the folder the files are published in";
    if (orEmpty(properties.displayVersion)[0] == L'\0') return L"--winget needs a displayVersion: the package's version";
    for (const wchar_t* c = orEmpty(properties.displayVersion); *c != L'\0'; ++c) {
      // Refuses control characters too: a version such as 1.0/2 stops at the slash.
      if (*c < 0x20 || wcschr(L"\\/:*?\"<>|", *c) != nullptr)
        return L"--winget: the displayVersion '" + std::wstring(orEmpty(properties.displayVersion)) +
               L"' holds a character winget refuses in a version (\\ / : * ? \" < > |)";
    }
  }
  return L"";
}

std::wstring writeDeployment(const DeploymentRequest& request, const ProductProperties& properties,
                             const std::function<std::wstring(const std::wstring& file)>& sign) {
  MsiPackageCodes codes;
  // Runs even when only manifests are wanted, but its problem matters only for a package, so it is
  // looked at inside the branch below.
  std::wstring problem = msiPackageCodes(properties, codes);
  if (!request.msi.empty()) {
    if (!problem.empty()) return problem;
    const size_t slash = request.msi.find_last_of(L"\\/");
    if (slash != std::wstring::npos && !makeFolders(request.msi.substr(0, slash)))
      return L"cannot make the folder of '" + request.msi + L"'";
    MsiPackageInput input{request.msi, request.setupExe, request.action, request.workFolder, kToolName};
    // Signed as a temporary package first: a failing sign command leaves nothing.
    const std::wstring unsigned_ = request.workFolder + L"\\" + fileNameOf(request.msi);
    // An empty sign function tests false, and the package is then written straight to its final
    // path.
    input.output = sign ? unsigned_ : request.msi;
    problem = writeMsiPackage(input, properties, codes);
    if (problem.empty() && sign) {
      problem = sign(unsigned_);
      // The work folder may be on another volume, where a plain rename fails;
      // MOVEFILE_COPY_ALLOWED lets the move copy instead.
      if (problem.empty() && !MoveFileExW(unsigned_.c_str(), request.msi.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        problem = L"cannot write '" + request.msi + L"': error " + std::to_wstring(GetLastError());
    }
    if (!problem.empty()) return problem;
    wprintf(L"mksetup: wrote %ls (ProductCode %ls, UpgradeCode %ls, ProductVersion %ls)\n", request.msi.c_str(),
            codes.productCode.c_str(), codes.upgradeCode.c_str(), codes.version.c_str());
  }
  if (request.winget.empty()) return L"";
  std::vector<WingetInstaller> installers;
  // With --msi alone setup.exe is just a copy in the work folder that nobody publishes, so it gets
  // no installer entry.
  if (request.setupKept) {
    WingetInstaller exe;
    exe.fileName = fileNameOf(request.setupExe);
    exe.sha256 = fileSha256(request.setupExe);
    exe.productCode = properties.productGUID;
    exe.displayVersion = orEmpty(properties.displayVersion);
    installers.push_back(exe);
  }
  if (!request.msi.empty()) {
    WingetInstaller msi;
    msi.msi = true;
    msi.fileName = fileNameOf(request.msi);
    msi.sha256 = fileSha256(request.msi);
    msi.productCode = codes.productCode;
    msi.upgradeCode = codes.upgradeCode;
    // Windows Installer registers the package's entry with its ProductVersion.
    msi.displayVersion = codes.version;
    installers.push_back(msi);
  }
  // All hashes are checked before the folder is made, so a file that cannot be hashed leaves no
  // manifest behind.
  for (const WingetInstaller& installer : installers) {
    if (installer.sha256.empty()) return L"--winget: cannot hash '" + installer.fileName + L"' (SHA-256)";
  }
  if (!makeFolders(request.winget)) return L"cannot make the folder '" + request.winget + L"'";
  // Each manifest replaces its predecessor whole, but the set is not one step: if a later one
  // fails, the earlier ones and the package stay in place.
  for (const WingetFile& file : wingetManifests(properties, request.url, installers, kToolName)) {
    const std::wstring path = request.winget + L"\\" + file.name;
    if (!writeText(path, file.text)) return L"cannot write '" + path + L"': error " + std::to_wstring(GetLastError());
    wprintf(L"mksetup: wrote %ls\n", path.c_str());
  }
  return L"";
}
