// The sample product's post-install plug-in ("install-plugin.dll", unpacked into the
// installer's temporary folder). Its "postInstall" leaves a note in the installer's current
// directory, the folder that holds install.properties, saying that it ran and whether the
// product was already registered. It uses kernel32 and advapi32 only and no runtime.
#include <windows.h>

extern "C" BOOL WINAPI examplePluginEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace {

void append(HANDLE file, const char* text) {
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
}

// True when the sample product's key exists under the Uninstall key, for all users or for
// the current user. The plug-in is given nothing, so it knows its product's GUID itself.
bool productRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}",
                    0, KEY_READ, &key) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6F1C2B3A-5D4E-4F60-9A7B-8C9D0E1F2A3B}",
                    0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) void postInstall() {
  HANDLE file = CreateFileW(L"post-install.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  append(file, "postInstall of Sample Notes ran; the product was ");
  append(file, productRegistered() ? "already registered.\n" : "not registered yet.\n");
  CloseHandle(file);
}
