// mksetup --winget: the multi-file winget manifest (version, default locale, installer;
// manifest schema 1.6.0) of the written setup.exe and, where built, the Windows Installer
// package.
#pragma once
#include <string>
#include <vector>

class ProductProperties;

// One installer file the manifest names.
struct WingetInstaller {
  bool msi = false;          // InstallerType msi (else exe, the setup.exe)
  std::wstring fileName;     // appended to the download address
  std::wstring sha256;       // upper-case hex of the file
  std::wstring productCode;  // exe: productGUID; msi: the package's ProductCode
  std::wstring upgradeCode;  // msi only
  std::wstring displayVersion;  // as the entry in the list of installed programs shows it
};

// The package identifier: companyName and productName, each without the characters winget
// refuses in a part (blanks, dots, \ / : * ? " < > | and control characters) and at most 32
// characters. Empty when either part has nothing left.
std::wstring wingetIdentifier(const ProductProperties& properties);

// The three manifests' names and texts (UTF-8 YAML): <id>.yaml, <id>.locale.en-US.yaml and
// <id>.installer.yaml. url is the address of the folder the files are published in; each
// InstallerUrl is it with the file's name. tool names the writing tool in a comment.
struct WingetFile {
  std::wstring name;
  std::string text;
};
std::vector<WingetFile> wingetManifests(const ProductProperties& properties, const std::wstring& url,
                                        const std::vector<WingetInstaller>& installers, const std::wstring& tool);

// Upper-case hex SHA-256 of a file; empty when it cannot be read.
std::wstring fileSha256(const std::wstring& path);
