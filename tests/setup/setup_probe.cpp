// setup_probe: reads a built setup.exe's resources from outside, as the installer and the
// shell read them, for the vendor's end-to-end test.
//   resource <module> <type> <id> <out-file>   writes the resource's bytes to out-file; type
//                                              is a number (3 RT_ICON, 14 RT_GROUP_ICON) or
//                                              a name (IPRT, SETUPBUNDLE); exit 1: absent
//   names <module> <type>                       one line per integer identifier of that type
//   version <module>                            the version resource as the shell reads it
//                                               (GetFileVersionInfoW, VerQueryValueW), one
//                                               "<field>\t<value>" line each: language (of
//                                               the resource), translation, fixed, then each
//                                               text present; exit 1: none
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

BOOL CALLBACK printLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR) {
  std::printf("language\t%04x\n", language);
  return TRUE;
}

int version(const wchar_t* module) {
  HMODULE image = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return 2;
  EnumResourceLanguagesW(image, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), printLanguage, 0);
  FreeLibrary(image);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(module, &handle);
  if (size == 0) return 1;
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(module, 0, size, &block[0])) return 1;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation", &value, &length) || length < 4) return 1;
  const WORD* translation = static_cast<const WORD*>(value);
  wchar_t table[16];
  swprintf(table, 16, L"%04x%04x", translation[0], translation[1]);
  std::printf("translation\t%ls\n", table);
  if (VerQueryValueW(&block[0], L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("fixed\tfile %u.%u.%u.%u product %u.%u.%u.%u type %lu os 0x%lx\n", HIWORD(fixed.dwFileVersionMS),
                LOWORD(fixed.dwFileVersionMS), HIWORD(fixed.dwFileVersionLS), LOWORD(fixed.dwFileVersionLS),
                HIWORD(fixed.dwProductVersionMS), LOWORD(fixed.dwProductVersionMS), HIWORD(fixed.dwProductVersionLS),
                LOWORD(fixed.dwProductVersionLS), fixed.dwFileType, fixed.dwFileOS);
  }
  for (const wchar_t* field : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
                               L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + field;
    if (VerQueryValueW(&block[0], path.c_str(), &value, &length) && length > 0) {
      std::printf("%s\t%s\n", testsupport::utf8(field).c_str(), testsupport::utf8(static_cast<const wchar_t*>(value)).c_str());
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"resource" && argc == 6) return resource(argv[2], argv[3], argv[4], argv[5]);
  if (command == L"names" && argc == 4) return names(argv[2], argv[3]);
  if (command == L"version" && argc == 3) return version(argv[2]);
  std::fputs("usage: setup_probe resource <module> <type> <id> <out-file> | names <module> <type> | version <module>\n",
             stderr);
  return 2;
}
