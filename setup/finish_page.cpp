#include "setup/finish_page.h"

#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"

namespace {

const PageControl kControls[] = {
    // Three lines for a long folder name.
    {kFinishText, 0, L"STATIC", kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop, kBodyWidth, 54},
    {kFinishDetails, 0, L"STATIC", kText | SS_EDITCONTROL, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 92},
    {kFinishRun, 0, L"BUTTON", kTab | BS_AUTOCHECKBOX, 0, kBodyLeft, kBodyTop + 62, kBodyWidth, 22},
    {kFinishHint, 0, L"STATIC", kText, IDS_FINISH_HINT, kBodyLeft, kHintTop, kBodyWidth, kHintHeight},
};

const ShownText kTexts[] = {
    {kHeaderTitle, IDS_FINISH_TITLE, ""},
    {kHeaderSubtitle, IDS_FINISH_SUBTITLE, "n"},
    {kHeaderTitle, IDS_FAILED_TITLE, ""},
    {kHeaderSubtitle, IDS_FAILED_SUBTITLE, "n"},
    {IDOK, IDS_WIZ_FINISH, ""},
    {kFinishText, IDS_FINISH_TEXT, "nvp"},
    {kFinishText, IDS_FAILED_TEXT, "n"},
    {kFinishRun, IDS_FINISH_RUN, "n"},
    {kFinishDetails, IDS_FAILED_ELEVATED, "u"},
    {kFinishDetails, IDS_FAIL_DETAILS_NO_LOG, "r"},
    {kFinishDetails, IDS_FAIL_DETAILS_LOG, "rp"},
};

// CreateProcessW of program in folder with an optional attribute list. A console program
// gets a console of its own, as it would from Explorer, not the standard handles setup.exe
// was given.
bool startProgram(const wchar_t* program, const wchar_t* folder, LPPROC_THREAD_ATTRIBUTE_LIST attributes) {
  wchar_t commandLine[kPathUnits + 2] = L"\"";
  boundedConcat(commandLine, kPathUnits + 2, program);
  boundedConcat(commandLine, kPathUnits + 2, L"\"");
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = attributes != nullptr ? sizeof(startup) : sizeof(startup.StartupInfo);
  startup.lpAttributeList = attributes;
  const DWORD flags = CREATE_NEW_CONSOLE | (attributes != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, flags, nullptr, folder, &startup.StartupInfo,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Starts program as a child of the shell's process, so that it gets the shell's token: from
// an elevated setup.exe, the person's own unelevated rights (PROC_THREAD_ATTRIBUTE_PARENT_
// PROCESS, Windows Vista and later). False when there is no shell or it cannot be a parent.
bool startAsShellChild(const wchar_t* program, const wchar_t* folder) {
  DWORD shellProcess = 0;
  HWND shell = GetShellWindow();
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shellProcess) == 0 || shellProcess == 0) return false;
  KernelHandle parent(OpenProcess(PROCESS_CREATE_PROCESS, FALSE, shellProcess));
  if (!parent.valid()) return false;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  HeapBlock<uint8_t> block(static_cast<uint8_t*>(memoryAlloc(size)));
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.get());
  if (attributes == nullptr || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  HANDLE parentHandle = parent.get();
  const bool started = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parentHandle,
                                                 sizeof(parentHandle), nullptr, nullptr) &&
                       startProgram(program, folder, attributes);
  DeleteProcThreadAttributeList(attributes);
  return started;
}

}  // namespace

ControlTable FinishPage::controls() const { return tableOf(kControls); }
TextTable FinishPage::shownTexts() const { return textsOf(kTexts); }

void FinishPage::enter() {
  const SetupProduct& product = state_.product;
  const bool installed = state_.result == kSetupInstalled;
  wchar_t text[kTextUnits];
  if (installed) {
    formatText(state_.texts, text, IDS_FINISH_TEXT, product.displayName, product.version, state_.choices.installDir);
    state_.setText(kFinishText, text);
    wchar_t name[kTextUnits];
    escapeMnemonics(product.displayName, name, kTextUnits);
    formatText(state_.texts, text, IDS_FINISH_RUN, name);
    state_.setText(kFinishRun, text);
    CheckDlgButton(state_.window, kFinishRun, BST_CHECKED);
    state_.setText(kFinishDetails, L"");
  } else {
    formatText(state_.texts, text, IDS_FAILED_TEXT, product.displayName);
    state_.setText(kFinishText, text);
    if (state_.elevatedRun) {
      formatText(state_.texts, text, IDS_FAILED_ELEVATED, static_cast<unsigned>(state_.result));
    } else {
      wchar_t details[520];
      state_.session.failureDetails(details);
      // The line may start in lower case (it is also a log line); on the page it is a sentence.
      CharUpperBuffW(details, 1);
      boundedCopy(text, kTextUnits, details);
    }
    state_.setText(kFinishDetails, text);
  }
  // One of the two: the run check box after a success, the reason after a failure.
  ShowWindow(state_.item(kFinishRun), installed && product.mainExe[0] != L'\0' ? SW_SHOWNA : SW_HIDE);
  ShowWindow(state_.item(kFinishDetails), installed ? SW_HIDE : SW_SHOWNA);
}

PageMove FinishPage::next() {
  if (state_.result == kSetupInstalled && state_.checked(kFinishRun)) runProduct();
  return PageMove::Close;
}

// Starts the installed main program from the install folder, with the person's own rights:
// a double-clicked setup.exe runs unelevated (the manifest asks for no elevation; an
// all-users install ran in the elevated copy); one started elevated hands the start to the
// shell's process, and starts the program itself only when that is not possible.
void FinishPage::runProduct() {
  wchar_t program[kPathUnits];
  const wchar_t* folder = state_.choices.installDir;
  if (!joinPath(program, folder, state_.product.mainExe)) return;
  if (state_.session.isElevated() && startAsShellChild(program, folder)) return;
  startProgram(program, folder, nullptr);
}

