// The test plug-in "install-plugin.dll". It appends to "plugin-ran.txt" in the installer's
// current directory (the folder that holds install.properties, outside the temporary
// folder that the installer deletes) one line when it is loaded ("attach"), one when it is
// freed ("detach") and, when postInstall is called, what it found at that moment:
//
//   postInstall key=<HKLM|HKCU|none> record=<present|absent> leftover=<present|absent>
//               apartment=<sta|none|other> module=<its own path>
//
// key: which hive held the product's Uninstall key (GUID from install.properties); record:
// whether "uninstall.info" existed in the key's InstallLocation; leftover: whether a file
// "leftover.txt" lay beside the plug-in (a test puts one there before the run); apartment:
// whether the calling thread was in a single-threaded COM apartment (sta), in none, or in
// another kind (other). Built without the export
// (PLUGIN_WITHOUT_EXPORT) it exports "somethingElse" instead, which nobody calls. Built with
// PLUGIN_WITH_DEPENDENCY it imports "plugin-helper.dll" (plugin_helper.cpp), so that it
// loads only where the loader finds that DLL, and its postInstall line ends with
// " helper=<the helper's text>".
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/properties_file.h"

namespace {

constexpr size_t kLineUnits = 1024;

void appendLine(const wchar_t* text) {
  char bytes[kLineUnits * 3];
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, static_cast<int>(sizeof(bytes)) - 1, nullptr, nullptr);
  if (size <= 0) return;
  bytes[size - 1] = '\n';
  HANDLE file = CreateFileW(L"plugin-ran.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

#ifdef PLUGIN_WITH_DEPENDENCY
extern "C" __declspec(dllimport) const wchar_t* pluginHelperText();
#endif

#ifndef PLUGIN_WITHOUT_EXPORT
// Opens the product key under hive for reading; null when it does not exist.
HKEY openProductKey(HKEY hive, const wchar_t* guid) {
  wchar_t path[kPathUnits];
  boundedCopy(path, kPathUnits, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
  boundedConcat(path, kPathUnits, guid);
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}
#endif

}  // namespace

extern "C" BOOL WINAPI testPluginEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) appendLine(L"attach");
  if (reason == DLL_PROCESS_DETACH) appendLine(L"detach");
  return TRUE;
}

#ifndef PLUGIN_WITHOUT_EXPORT
extern "C" __declspec(dllexport) void postInstall() {
  ProductProperties properties(L"install.properties");
  const wchar_t* hiveName = L"none";
  HKEY key = openProductKey(HKEY_LOCAL_MACHINE, properties.productGUID);
  if (key != nullptr) {
    hiveName = L"HKLM";
  } else if ((key = openProductKey(HKEY_CURRENT_USER, properties.productGUID)) != nullptr) {
    hiveName = L"HKCU";
  }

  bool recordPresent = false;
  if (key != nullptr) {
    wchar_t location[kPathUnits];
    DWORD size = sizeof(location) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &size) ==
            ERROR_SUCCESS && type == REG_SZ) {
      location[size / sizeof(wchar_t)] = L'\0';
      wchar_t record[kPathUnits];
      if (PathCombineW(record, location, L"uninstall.info") != nullptr)
        recordPresent = GetFileAttributesW(record) != INVALID_FILE_ATTRIBUTES;
    }
    RegCloseKey(key);
  }

  wchar_t modulePath[kPathUnits];
  modulePath[0] = L'\0';
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&postInstall), &self)) {
    GetModuleFileNameW(self, modulePath, kPathUnits);
    modulePath[kPathUnits - 1] = L'\0';
  }

  wchar_t leftover[kPathUnits];
  boundedCopy(leftover, kPathUnits, modulePath);
  PathRemoveFileSpecW(leftover);
  const bool leftoverPresent = PathAppendW(leftover, L"leftover.txt") &&
                               GetFileAttributesW(leftover) != INVALID_FILE_ATTRIBUTES;

  // S_FALSE: the thread already was in a single-threaded apartment; S_OK: it was in none
  // (this call made one, undone at once).
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(com)) CoUninitialize();
  const wchar_t* apartment = com == S_FALSE ? L"sta" : com == S_OK ? L"none" : L"other";

  wchar_t line[kLineUnits];
  boundedCopy(line, kLineUnits, L"postInstall key=");
  boundedConcat(line, kLineUnits, hiveName);
  boundedConcat(line, kLineUnits, recordPresent ? L" record=present" : L" record=absent");
  boundedConcat(line, kLineUnits, leftoverPresent ? L" leftover=present" : L" leftover=absent");
  boundedConcat(line, kLineUnits, L" apartment=");
  boundedConcat(line, kLineUnits, apartment);
  boundedConcat(line, kLineUnits, L" module=");
  boundedConcat(line, kLineUnits, modulePath);
#ifdef PLUGIN_WITH_DEPENDENCY
  boundedConcat(line, kLineUnits, L" helper=");
  boundedConcat(line, kLineUnits, pluginHelperText());
#endif
  appendLine(line);
}
#else
extern "C" __declspec(dllexport) void somethingElse() { appendLine(L"somethingElse"); }
#endif
