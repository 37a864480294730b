// The native mksetup's side of deployment.h: the Windows Installer package is written through
// msi.dll and the manifests' checksums through CryptoAPI, neither of which this build has, so
// --msi and --winget are refused up front with the way to get them.
#include "tools/mksetup/deployment.h"

std::wstring checkDeployment(const DeploymentRequest& request, const ProductProperties&) {
  if (!request.msi.empty() || !request.winget.empty())
    return L"--msi and --winget need mksetup.exe (on Windows, or under Wine); this mksetup writes setup.exe only";
  return L"";
}

std::wstring writeDeployment(const DeploymentRequest&, const ProductProperties&,
                             const std::function<std::wstring(const std::wstring& file)>&) {
  return L"";
}
