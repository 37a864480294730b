// showlink: prints what a shell link (.lnk) points at, for the demo and the tests.
//
//   showlink.exe <link-file>
//
// Prints "target: <path>" and "description: <text>" on two lines (UTF-8). Exit codes: 0
// printed, 1 the link cannot be read, 2 bad usage.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

void printLine(const std::wstring& text) {
  const std::wstring line = text + L"\n";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], bytes, nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: showlink.exe <link-file>\n");
    return 2;
  }
  CoInitialize(nullptr);
  int exitCode = 1;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(argv[1], STGM_READ))) {
        wchar_t target[MAX_PATH] = L"";
        wchar_t description[INFOTIPSIZE] = L"";
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        link->GetDescription(description, INFOTIPSIZE);
        printLine(std::wstring(L"target: ") + target);
        printLine(std::wstring(L"description: ") + description);
        exitCode = 0;
      }
      file->Release();
    }
    link->Release();
  }
  if (exitCode != 0) std::fwprintf(stderr, L"showlink: cannot read the link %ls\n", argv[1]);
  CoUninitialize();
  return exitCode;
}
