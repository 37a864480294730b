// setup_probe: reads a built setup.exe's resources from outside, as the installer and the
// shell read them, for the vendor's end-to-end test.
//   resource <module> <type> <id> <out-file>   writes the resource's bytes to out-file; type
//                                              is a number (3 RT_ICON, 14 RT_GROUP_ICON) or
//                                              a name (IPRT, SETUPBUNDLE); exit 1: absent
//   names <module> <type>                       one line per integer identifier of that type
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "test_support.h"

namespace {

LPCWSTR typeOf(const wchar_t* text) {
  return iswdigit(text[0]) ? MAKEINTRESOURCEW(_wtoi(text)) : text;
}

int resource(const wchar_t* module, const wchar_t* type, const wchar_t* id, const wchar_t* out) {
  HMODULE image = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return 2;
  HRSRC info = FindResourceW(image, MAKEINTRESOURCEW(_wtoi(id)), typeOf(type));
  int status = 1;
  if (info != nullptr) {
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, info)));
    testsupport::writeFile(out, std::string(data, SizeofResource(image, info)));
    status = 0;
  }
  FreeLibrary(image);
  return status;
}

BOOL CALLBACK printName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR) {
  if (IS_INTRESOURCE(name)) std::printf("%u\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

int names(const wchar_t* module, const wchar_t* type) {
  HMODULE image = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return 2;
  EnumResourceNamesW(image, typeOf(type), printName, 0);
  FreeLibrary(image);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"resource" && argc == 6) return resource(argv[2], argv[3], argv[4], argv[5]);
  if (command == L"names" && argc == 4) return names(argv[2], argv[3]);
  std::fputs("usage: setup_probe resource <module> <type> <id> <out-file> | names <module> <type>\n", stderr);
  return 2;
}
