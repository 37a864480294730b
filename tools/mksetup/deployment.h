// What mksetup writes for deployment tools beside (or instead of) setup.exe: the Windows
// Installer package (--msi, msi_package.h) and the winget manifests (--winget,
// winget_manifest.h).
#pragma once
#include <functional>
#include <string>

class ProductProperties;

struct DeploymentRequest {
  std::wstring msi;         // --msi <file.msi>, or empty
  std::wstring winget;      // --winget <folder>, or empty
  std::wstring url;         // --url <address of the folder the files are published in>
  std::wstring action;      // setup-action.dll (default beside mksetup.exe)
  std::wstring setupExe;    // the setup.exe written (kept, or a work copy for --msi alone)
  bool setupKept = false;   // --setup named it: the manifests list it
  std::wstring workFolder;  // the run's own folder for intermediate files
};

// Checked before anything is written: the package's version and codes (msi_package.h), the
// winget identifier, the address (http:// or https://), the action DLL. Returns "" or the
// line that says what is wrong.
std::wstring checkDeployment(const DeploymentRequest& request, const ProductProperties& properties);

// Writes the package (signed with sign, when given, before it takes its place) and the
// manifests, once setup.exe is written; prints a line for each. Returns "" or what failed
// (the package is not left half-written; the manifests are written last).
std::wstring writeDeployment(const DeploymentRequest& request, const ProductProperties& properties,
                             const std::function<std::wstring(const std::wstring& file)>& sign);
