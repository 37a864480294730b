// wizard_probe: reads setup.exe's windows from outside, as a screen reader would, for the
// wizard's end-to-end tests.
//   controls <caption>   one line per visible control of the top-level window with that
//                        caption: "<id>\t<state>\t<text>"; state is "on" or "off" for check
//                        boxes and radio buttons, "-" for other controls, with ",disabled"
//                        appended for a disabled one (exit 1: no such window)
//   items <caption> <id> one line per item of the list box with that identifier in the
//                        top-level window with that caption (exit 1: no such list)
//   focus <caption>      the identifier of the control that has the keyboard focus in the
//                        top-level window with that caption (exit 1: no such window)
//   layout <caption>     how the top-level window with that caption reads: "rtl" when it is
//                        mirrored (WS_EX_LAYOUTRTL), else "ltr"; then one line per visible
//                        control, "<id>\t<left>\t<right>\t<rtl or ltr>\t<top>\t<bottom>",
//                        its box on the screen (exit 1: no such window)
//   foreground           the caption of the foreground window
//   upper <caption> <caption>  of the two top-level windows, the caption of the one higher in
//                        the z-order (exit 1: neither is there)
//   cover <caption>      a window "Cover window" over the top-level window with that caption
//                        and a margin around it, made the foreground window; prints
//                        "covered" and keeps it until it is ended (exit 1: no such window)
//   selection <caption> <id>  of the edit control with that identifier (at any depth):
//                        "<start> <end> <first visible line>" (exit 1: no such control)
//   run-without-output <command line>  starts it as a shortcut or the Run box does, with no
//                        standard handles, waits and prints its exit code
//   hold-pipe <name>     creates the named pipe \\.\pipe\<name> as another setup of the
//                        product would, prints "held" and keeps it until it is ended
// Output is UTF-8.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "test_support.h"

namespace {

void print(const std::wstring& text) {
  std::string out = testsupport::utf8(text) + '\n';
  fwrite(out.data(), 1, out.size(), stdout);
}

std::wstring windowText(HWND window) {
  wchar_t text[1024] = L"";
  // WM_GETTEXT, unlike GetWindowTextW, reads the text of another process's controls.
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
  text[1023] = L'\0';
  return text;
}

BOOL CALLBACK printControl(HWND control, LPARAM) {
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t className[64] = L"";
  GetClassNameW(control, className, 64);
  std::wstring state = L"-";
  const LONG style = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  if (_wcsicmp(className, L"Button") == 0 &&
      (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX || style == BS_AUTORADIOBUTTON || style == BS_RADIOBUTTON)) {
    DWORD_PTR checked = 0;
    SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &checked);
    state = checked == BST_CHECKED ? L"on" : L"off";
  }
  if (!IsWindowEnabled(control)) state += L",disabled";
  // Line ends inside a text would split the record.
  std::wstring text = windowText(control);
  for (wchar_t& unit : text) {
    if (unit == L'\r' || unit == L'\n') unit = L' ';
  }
  print(std::to_wstring(GetDlgCtrlID(control)) + L"\t" + state + L"\t" + text);
  return TRUE;
}

int focus(const wchar_t* caption) {
  HWND window = FindWindowW(nullptr, caption);
  if (window == nullptr) return 1;
  // The focus belongs to the window's thread; GetGUIThreadInfo reads it from outside.
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return 1;
  print(std::to_wstring(info.hwndFocus != nullptr ? GetDlgCtrlID(info.hwndFocus) : 0));
  return 0;
}

const wchar_t* direction(HWND window) {
  return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0 ? L"rtl" : L"ltr";
}

BOOL CALLBACK printPlace(HWND control, LPARAM) {
  if (!IsWindowVisible(control)) return TRUE;
  RECT box = {};
  GetWindowRect(control, &box);
  print(std::to_wstring(GetDlgCtrlID(control)) + L"\t" + std::to_wstring(box.left) + L"\t" + std::to_wstring(box.right) +
        L"\t" + direction(control) + L"\t" + std::to_wstring(box.top) + L"\t" + std::to_wstring(box.bottom));
  return TRUE;
}

// The control with that identifier at any depth below the window (a page's control may
// stand in a host of its own).
struct Search {
  int id;
  HWND found;
};

BOOL CALLBACK matchId(HWND control, LPARAM context) {
  Search& search = *reinterpret_cast<Search*>(context);
  if (GetDlgCtrlID(control) != search.id) return TRUE;
  search.found = control;
  return FALSE;
}

HWND descendant(HWND window, int id) {
  Search search = {id, nullptr};
  if (window != nullptr) EnumChildWindows(window, matchId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// EnumWindows goes through the top-level windows from the top of the z-order.
struct Pair {
  const wchar_t* first;
  const wchar_t* second;
  const wchar_t* upper;
};

BOOL CALLBACK findUpper(HWND window, LPARAM context) {
  Pair& pair = *reinterpret_cast<Pair*>(context);
  wchar_t caption[512] = L"";
  GetWindowTextW(window, caption, 512);
  if (wcscmp(caption, pair.first) == 0) pair.upper = pair.first;
  if (wcscmp(caption, pair.second) == 0) pair.upper = pair.second;
  return pair.upper == nullptr;
}

int upper(const wchar_t* first, const wchar_t* second) {
  Pair pair = {first, second, nullptr};
  EnumWindows(findUpper, reinterpret_cast<LPARAM>(&pair));
  if (pair.upper == nullptr) return 1;
  print(pair.upper);
  return 0;
}

LRESULT CALLBACK coverProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

int cover(const wchar_t* caption) {
  HWND covered = FindWindowW(nullptr, caption);
  RECT box = {};
  if (covered == nullptr || !GetWindowRect(covered, &box)) return 1;
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = coverProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  windowClass.lpszClassName = L"WizardProbeCover";
  if (!RegisterClassW(&windowClass)) return 1;
  const int margin = 40;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Cover window", WS_OVERLAPPEDWINDOW, box.left - margin,
                                box.top - margin, box.right - box.left + 2 * margin, box.bottom - box.top + 2 * margin,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  print(L"covered");
  fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

int layout(const wchar_t* caption) {
  HWND window = FindWindowW(nullptr, caption);
  if (window == nullptr || !IsWindowVisible(window)) return 1;
  print(direction(window));
  EnumChildWindows(window, printPlace, 0);
  return 0;
}

int items(const wchar_t* caption, int id) {
  HWND window = FindWindowW(nullptr, caption);
  HWND list = window != nullptr ? GetDlgItem(window, id) : nullptr;
  if (list == nullptr) return 1;
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count)) return 1;
  for (DWORD_PTR i = 0; i < count; ++i) {
    wchar_t text[1024] = L"";
    DWORD_PTR units = 0;
    SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &units);
    if (units < 1024) SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    print(text);
  }
  return 0;
}

int selection(const wchar_t* caption, int id) {
  HWND window = FindWindowW(nullptr, caption);
  HWND edit = descendant(window, id);
  if (edit == nullptr) return 1;
  DWORD_PTR range = 0, line = 0;
  if (!SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &range) ||
      !SendMessageTimeoutW(edit, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_ABORTIFHUNG, 5000, &line)) {
    return 1;
  }
  print(std::to_wstring(LOWORD(range)) + L" " + std::to_wstring(HIWORD(range)) + L" " + std::to_wstring(line));
  return 0;
}

int runWithoutOutput(const wchar_t* commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;  // every standard handle null
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup, &child)) {
    return 1;
  }
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 255;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  print(std::to_wstring(code));
  return 0;
}

int holdPipe(const wchar_t* name) {
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
  HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  print(L"held");
  fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"controls" && argc == 3) {
    HWND window = FindWindowW(nullptr, argv[2]);
    if (window == nullptr || !IsWindowVisible(window)) return 1;
    EnumChildWindows(window, printControl, 0);
    return 0;
  }
  if (command == L"focus" && argc == 3) return focus(argv[2]);
  if (command == L"layout" && argc == 3) return layout(argv[2]);
  if (command == L"items" && argc == 4) return items(argv[2], _wtoi(argv[3]));
  if (command == L"foreground" && argc == 2) {
    wchar_t caption[512] = L"";
    GetWindowTextW(GetForegroundWindow(), caption, 512);
    print(caption);
    return 0;
  }
  if (command == L"cover" && argc == 3) return cover(argv[2]);
  if (command == L"upper" && argc == 4) return upper(argv[2], argv[3]);
  if (command == L"selection" && argc == 4) return selection(argv[2], _wtoi(argv[3]));
  if (command == L"run-without-output" && argc == 3) return runWithoutOutput(argv[2]);
  if (command == L"hold-pipe" && argc == 3) return holdPipe(argv[2]);
  fputs("usage: wizard_probe controls <caption> | items <caption> <id> | focus <caption> | layout <caption> | foreground | upper <caption> <caption> | cover <caption> | selection <caption> <id> | "
        "run-without-output <command line> | hold-pipe <name>\n",
        stderr);
  return 2;
}
