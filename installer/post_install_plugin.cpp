#include "installer/post_install_plugin.h"

#include <windows.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/com_handles.h"
#include "foundation/handles.h"

namespace {

// The plug-in's entry: no arguments, and its result is not used, so the calling
// conventions cdecl and stdcall meet here.
typedef void(WINAPI* PostInstallEntry)();

}  // namespace

void runPostInstallPlugin(const wchar_t* temporaryDirectory, ComApartment& apartment) {
  if (temporaryDirectory == nullptr || temporaryDirectory[0] == L'\0') return;
  wchar_t pluginPath[kPathUnits];
  if (PathCombineW(pluginPath, temporaryDirectory, L"install-plugin.dll") == nullptr) return;

  // Modules the plug-in imports are found beside it or in the system folder only.
  ModuleHandle plugin(
      LoadLibraryExW(pluginPath, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!plugin.valid() && GetLastError() == ERROR_INVALID_PARAMETER) {
    // The loader does not know the search flags: the full path, with its folder searched
    // before the current directory.
    SetDllDirectoryW(temporaryDirectory);
    plugin.reset(LoadLibraryW(pluginPath));
  }
  if (!plugin.valid()) return;
  PostInstallEntry entry = reinterpret_cast<PostInstallEntry>(
      reinterpret_cast<void*>(GetProcAddress(plugin.get(), "postInstall")));
  if (entry == nullptr) return;
  // The plug-in may use COM: it runs in the single-threaded apartment of the install's thread.
  apartment.enter();
  entry();
}
