// run-marker: a stand-in for a product's main program. It writes "ran-<its file name>.txt"
// into the user's temporary folder: the folder it was started in, on a second line the file
// name of its parent process and on a third "32-bit" or "64-bit", so that a test sees that
// the wizard's "Run" check box or a shortcut started it, from where, through whom, and which
// build of it (the same source is built for both widths); on a fourth line its arguments
// (what the shell handed it, when it stands in for a browser).
#include <windows.h>
#include <tlhelp32.h>

namespace {

// The executable name of the parent of this process; "" when it is not found.
void parentName(wchar_t (&name)[MAX_PATH]) {
  name[0] = L'\0';
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent != 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) lstrcpynW(name, entry.szExeFile, MAX_PATH);
  }
  CloseHandle(snapshot);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t* arguments, int) {
  wchar_t self[MAX_PATH], temp[MAX_PATH], marker[MAX_PATH * 2], current[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0 || GetTempPathW(MAX_PATH, temp) == 0) return 1;
  const wchar_t* name = wcsrchr(self, L'\\') != nullptr ? wcsrchr(self, L'\\') + 1 : self;
  wsprintfW(marker, L"%sran-%s.txt", temp, name);
  GetCurrentDirectoryW(MAX_PATH, current);
  wchar_t parent[MAX_PATH];
  parentName(parent);
  wchar_t text[1024];  // wsprintfW's limit
  wsprintfW(text, L"%s\n%s\n%d-bit\n%.400s", current, parent, static_cast<int>(sizeof(void*) * 8), arguments);
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  char line[MAX_PATH * 8];
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, line, sizeof(line) - 1, nullptr, nullptr);
  DWORD written = 0;
  if (length > 1) WriteFile(file, line, static_cast<DWORD>(length - 1), &written, nullptr);
  CloseHandle(file);
  return 0;
}
