// window-program: a stand-in for a product's program that a person keeps open. It shows one
// top-level window titled "<file name without extension> window" and appends a line "<process
// id> <size of its file in bytes> <full path>" to "started-<file name>.txt" in the user's
// temporary folder, so that a test sees each start and which build ran (builds of a test
// differ in size). A copy whose file name begins with
// "stubborn" ignores WM_CLOSE, as a program that refuses to close does.
#include <windows.h>

namespace {

bool stubborn = false;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (stubborn) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void noteStart(const wchar_t* self, const wchar_t* name) {
  wchar_t temp[MAX_PATH], marker[MAX_PATH * 2];
  if (GetTempPathW(MAX_PATH, temp) == 0) return;
  wsprintfW(marker, L"%sstarted-%s.txt", temp, name);
  HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  if (!GetFileAttributesExW(self, GetFileExInfoStandard, &attributes)) attributes.nFileSizeLow = 0;
  wchar_t text[MAX_PATH + 48];
  wsprintfW(text, L"%lu %lu %s\n", GetCurrentProcessId(), attributes.nFileSizeLow, self);
  char line[MAX_PATH * 4 + 64];
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, line, sizeof(line), nullptr, nullptr);
  DWORD written = 0;
  if (length > 1) WriteFile(file, line, static_cast<DWORD>(length - 1), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int show) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 1;
  const wchar_t* name = wcsrchr(self, L'\\') != nullptr ? wcsrchr(self, L'\\') + 1 : self;
  stubborn = _wcsnicmp(name, L"stubborn", 8) == 0;
  wchar_t title[MAX_PATH];
  lstrcpynW(title, name, MAX_PATH);
  wchar_t* dot = wcsrchr(title, L'.');
  if (dot != nullptr) *dot = L'\0';
  lstrcatW(title, L" window");

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"WindowProgram";
  if (!RegisterClassW(&windowClass)) return 1;
  HWND window = CreateWindowExW(0, L"WindowProgram", title, WS_OVERLAPPEDWINDOW, 40, 40, 320, 160, nullptr, nullptr,
                                instance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, show == SW_HIDE ? SW_SHOWNORMAL : show);
  noteStart(self, name);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
