// setup-action.dll: the custom action of the Windows Installer package that mksetup --msi
// writes (tools/mksetup/msi_package.h). It links no language runtime.
//
// SetupPrepare (immediate, in the execute sequence after RemoveExistingProducts): decides
// what this run of the package does and sets the CustomActionData of the deferred action
// that does it (tools/msi/package_names.h):
//   - an install (or a repair, REINSTALL): SetupInstall<Scope> runs the carried setup.exe /S; on
//     a fresh install SetupUndo<Scope>, the rollback scheduled after it, runs the product's
//     quiet uninstall when a later step of the transaction fails;
//   - a removal (REMOVE=ALL): SetupRemove<Scope> runs the product's quiet uninstall, except
//     when a newer package of the product removes this one (UPGRADINGPRODUCTCODE), or when
//     the product registered is no longer this package's version (a newer setup.exe has
//     upgraded it in place, as a newer package's does before RemoveExistingProducts; Wine's
//     msiexec removes the older package without UPGRADINGPRODUCTCODE): the product stays.
// The scope: per-machine when ALLUSERS is 1, or 2 without MSIINSTALLPERUSER=1; else per-user.
// Per-machine runs in the system's context, per-user as the installing user.
//
// SetupRun (deferred, rollback): install: extracts setup.exe, carried appended to this DLL's
// own file, into a new private folder (only SYSTEM and Administrators may write it when elevated),
// runs it with /S, the scope, the properties' switches, /LOG= into that folder and /D= last,
// copies its log into the Windows Installer log (msiexec /l*v), marks the product's own
// Uninstall key as a system component (the list of installed programs shows the package's
// entry, whose removal runs the product's uninstall), and removes the folder. remove, undo:
// the product's QuietUninstallString from its Uninstall key, with /LOG= as above.
// Exit codes: 0 success; 3010 success, and msiexec ends with 3010 (restart at the end);
// 1602 user exit; anything else failure (1603 from msiexec).
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/private_folder.h"
#include "tools/msi/msi_handle.h"
#include "tools/msi/package_names.h"

namespace {

constexpr size_t kDataUnits = 2048;  // CustomActionData and command lines
constexpr size_t kValueUnits = 520;
constexpr DWORD kLargestLog = 64u << 20;
const wchar_t kUninstallParent[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";


// A text in a fixed buffer that knows whether anything was cut.
template <size_t Units>
class Text {
 public:
  Text() { text_[0] = L'\0'; }
  bool add(const wchar_t* part) {
    if (boundedConcat(text_, Units, part) != kBoundedOk) ok_ = false;
    return ok_;
  }
  bool ok() const { return ok_; }
  wchar_t* get() { return text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t text_[Units];
  bool ok_ = true;
};

bool same(const wchar_t* a, const wchar_t* b) { return lstrcmpW(a, b) == 0; }

// One line of the Windows Installer log ("SetupAction: " and text), as msiexec /l*v keeps
// it; field 0 formats field 1, so brackets in the text stay as they are.
void logLine(MSIHANDLE install, const wchar_t* text) {
  MsiHandle record;
  *record.out() = MsiCreateRecord(1);
  if (record.get() == 0) return;
  MsiRecordSetStringW(record.get(), 0, L"SetupAction: [1]");
  MsiRecordSetStringW(record.get(), 1, text);
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
}

void logTwo(MSIHANDLE install, const wchar_t* first, const wchar_t* second) {
  Text<kDataUnits> line;
  line.add(first);
  line.add(second);
  logLine(install, line.get());
}

// A property into value (capacity units); false when it does not fit.
bool property(MSIHANDLE install, const wchar_t* name, wchar_t* value, DWORD capacity) {
  DWORD units = capacity;
  value[0] = L'\0';
  return MsiGetPropertyW(install, name, value, &units) == ERROR_SUCCESS;
}

// The value of field in data (lines "<field>=<value>\n") into value; false when absent or
// too long.
bool field(const wchar_t* data, const wchar_t* name, wchar_t* value, size_t capacity) {
  const size_t nameUnits = stringLength(name);
  for (const wchar_t* line = data; *line != L'\0';) {
    const wchar_t* end = line;
    while (*end != L'\0' && *end != L'\n') ++end;
    if (static_cast<size_t>(end - line) > nameUnits && line[nameUnits] == L'=' &&
        CompareStringOrdinal(line, static_cast<int>(nameUnits), name, static_cast<int>(nameUnits), FALSE) == CSTR_EQUAL) {
      const size_t units = static_cast<size_t>(end - line) - nameUnits - 1;
      if (units + 1 > capacity) return false;
      for (size_t i = 0; i < units; ++i) value[i] = line[nameUnits + 1 + i];
      value[units] = L'\0';
      return true;
    }
    line = *end == L'\n' ? end + 1 : end;
  }
  return false;
}

// Appends "<name>=<value>\n"; false when value holds a line feed or the data is full.
template <size_t Units>
bool addField(Text<Units>& data, const wchar_t* name, const wchar_t* value) {
  for (const wchar_t* unit = value; *unit != L'\0'; ++unit) {
    if (*unit == L'\n' || *unit == L'\r') return false;
  }
  return data.add(name) && data.add(L"=") && data.add(value) && data.add(L"\n");
}

// The product's Uninstall key path for productGUID: false for a GUID that could name another
// key (a separator in it, or empty).
bool productKey(const wchar_t* guid, Text<kValueUnits>& path) {
  if (guid[0] != L'{') return false;
  for (const wchar_t* unit = guid; *unit != L'\0'; ++unit) {
    if (*unit == L'\\' || *unit == L'/') return false;
  }
  return path.add(kUninstallParent) && path.add(guid);
}

// The hive of a scope's registration ("machine": HKLM, else HKCU); the installer is a 32-bit
// program, and so is this DLL: both see the same view.
HKEY hiveOf(const wchar_t* scope) { return same(scope, L"machine") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// --- SetupPrepare ------------------------------------------------------------------------

// The switches the public properties give: /SHORTCUT or /NOSHORTCUT, /NOCLOSEAPPLICATIONS,
// /NORESTARTAPPLICATIONS, /32 or /64. False, after a log line, for a value the property does
// not take.
bool switchesOf(MSIHANDLE install, Text<kValueUnits>& switches) {
  wchar_t value[16];
  struct Choice {
    const wchar_t* property;
    const wchar_t* value;
    const wchar_t* switchText;
  };
  static const Choice kChoices[] = {
      {SETUP_MSI_SHORTCUT, L"1", L" /SHORTCUT"},
      {SETUP_MSI_SHORTCUT, L"0", L" /NOSHORTCUT"},
      {SETUP_MSI_CLOSE_APPLICATIONS, L"0", L" /NOCLOSEAPPLICATIONS"},
      {SETUP_MSI_CLOSE_APPLICATIONS, L"1", L""},
      {SETUP_MSI_RESTART_APPLICATIONS, L"0", L" /NORESTARTAPPLICATIONS"},
      {SETUP_MSI_RESTART_APPLICATIONS, L"1", L""},
      {SETUP_MSI_PAYLOAD_BITS, L"32", L" /32"},
      {SETUP_MSI_PAYLOAD_BITS, L"64", L" /64"},
  };
  const wchar_t* properties[] = {SETUP_MSI_SHORTCUT, SETUP_MSI_CLOSE_APPLICATIONS, SETUP_MSI_RESTART_APPLICATIONS,
                                 SETUP_MSI_PAYLOAD_BITS};
  for (const wchar_t* name : properties) {
    if (!property(install, name, value, 16)) value[0] = L'?';
    if (value[0] == L'\0') continue;
    bool known = false;
    for (const Choice& choice : kChoices) {
      if (same(choice.property, name) && same(choice.value, value)) {
        switches.add(choice.switchText);
        known = true;
      }
    }
    if (!known) {
      logTwo(install, name, L": a value this package does not take (see the vendor's guide)");
      return false;
    }
  }
  return switches.ok();
}

bool productRegistered(const wchar_t* scope, const wchar_t* guid) {
  Text<kValueUnits> path;
  RegistryKey key;
  return productKey(guid, path) &&
         RegOpenKeyExW(hiveOf(scope), path.get(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.out()) == ERROR_SUCCESS;
}

UINT prepare(MSIHANDLE install) {
  wchar_t remove[16], upgrading[64], allUsers[16], perUser[16], guid[64], version[kValueUnits];
  if (!property(install, L"REMOVE", remove, 16)) remove[0] = L'?';
  if (!property(install, L"UPGRADINGPRODUCTCODE", upgrading, 64)) upgrading[0] = L'?';
  if (!property(install, L"ALLUSERS", allUsers, 16)) allUsers[0] = L'\0';
  if (!property(install, L"MSIINSTALLPERUSER", perUser, 16)) perUser[0] = L'\0';
  if (!property(install, SETUP_MSI_PRODUCT_GUID, guid, 64) || guid[0] != L'{') {
    logLine(install, L"the package names no product (" SETUP_MSI_PRODUCT_GUID L")");
    return ERROR_INSTALL_FAILURE;
  }
  if (!property(install, SETUP_MSI_DISPLAY_VERSION, version, kValueUnits)) version[0] = L'\0';
  bool machine = same(allUsers, L"1") || (same(allUsers, L"2") && !same(perUser, L"1"));
  const bool removing = same(remove, L"ALL");
  // A removal by product code may not say the scope it was installed in: the product's key
  // does.
  if (removing && !productRegistered(machine ? L"machine" : L"user", guid) &&
      productRegistered(machine ? L"user" : L"machine", guid))
    machine = !machine;
  const wchar_t* scope = machine ? L"machine" : L"user";
  logTwo(install, L"scope: ", machine ? L"per-machine" : L"per-user");

  Text<kDataUnits> data;
  if (removing) {
    if (upgrading[0] != L'\0') {
      logTwo(install, L"removed by the upgrade to ", upgrading);
      logLine(install, L"the product stays: the new package's setup.exe upgrades it in place");
      return ERROR_SUCCESS;
    }
    if (!addField(data, SETUP_MSI_FIELD_ACTION, L"remove") || !addField(data, SETUP_MSI_FIELD_SCOPE, scope) ||
        !addField(data, SETUP_MSI_FIELD_PRODUCT, guid) || !addField(data, SETUP_MSI_FIELD_VERSION, version))
      return ERROR_INSTALL_FAILURE;
    MsiSetPropertyW(install, machine ? SETUP_MSI_REMOVE_MACHINE : SETUP_MSI_REMOVE_USER, data.get());
    logLine(install, L"removal: the product's quiet uninstall runs");
    return ERROR_SUCCESS;
  }
  if (remove[0] != L'\0') {
    logTwo(install, L"REMOVE names single features; this package removes only as a whole: ", remove);
    return ERROR_INSTALL_FAILURE;
  }
  // The package run again on an installed product changes nothing unless a repair asks for
  // it (msiexec /f sets REINSTALL): setup.exe then runs again over the product.
  wchar_t installed[16], reinstall[64];
  if (!property(install, L"Installed", installed, 16)) installed[0] = L'?';
  if (!property(install, L"REINSTALL", reinstall, 64)) reinstall[0] = L'?';
  if (installed[0] != L'\0' && reinstall[0] == L'\0') {
    logLine(install, L"the package is installed already and no repair is asked for: nothing to do");
    return ERROR_SUCCESS;
  }

  wchar_t folder[kValueUnits];
  if (!property(install, SETUP_MSI_INSTALLDIR, folder, kValueUnits) || stringLength(folder) >= MAX_PATH) {
    logLine(install, SETUP_MSI_INSTALLDIR L" is longer than 259 characters");
    return ERROR_INSTALL_FAILURE;
  }
  Text<kValueUnits> switches;
  if (!switchesOf(install, switches)) return ERROR_INSTALL_FAILURE;
  if (!addField(data, SETUP_MSI_FIELD_ACTION, L"install") || !addField(data, SETUP_MSI_FIELD_SCOPE, scope) ||
      !addField(data, SETUP_MSI_FIELD_PRODUCT, guid) ||
      !addField(data, SETUP_MSI_FIELD_SWITCHES, switches.get()) || !addField(data, SETUP_MSI_FIELD_FOLDER, folder)) {
    logLine(install, L"a property holds a line break, or they are too long together");
    return ERROR_INSTALL_FAILURE;
  }
  MsiSetPropertyW(install, machine ? SETUP_MSI_INSTALL_MACHINE : SETUP_MSI_INSTALL_USER, data.get());
  // A fresh install is taken back whole when a later step fails; an upgrade or repair of an
  // installed product is not (setup.exe has replaced the earlier version by then).
  if (productRegistered(scope, guid)) {
    logLine(install, L"the product is installed already: setup.exe upgrades or repairs it, no rollback uninstalls it");
    return ERROR_SUCCESS;
  }
  Text<kDataUnits> undo;
  if (addField(undo, SETUP_MSI_FIELD_ACTION, L"undo") && addField(undo, SETUP_MSI_FIELD_SCOPE, scope) &&
      addField(undo, SETUP_MSI_FIELD_PRODUCT, guid))
    MsiSetPropertyW(install, machine ? SETUP_MSI_UNDO_MACHINE : SETUP_MSI_UNDO_USER, undo.get());
  return ERROR_SUCCESS;
}

// --- SetupRun ----------------------------------------------------------------------------

// The private folder of one run, removed with what it holds on every path.
class RunFolder {
 public:
  bool make() { return createPrivateFolder(isProcessElevated(), path_, L"setup-", &hold_) == kPrivateFolderOk; }
  ~RunFolder() {
    if (path_[0] == L'\0') return;
    hold_.reset();
    deleteTree(path_);
  }
  const wchar_t* path() const { return path_; }

 private:
  wchar_t path_[kPathUnits] = {};
  FileHandle hold_;
};

// Writes the setup.exe appended to this DLL's file (package_names.h) into file; false
// after a log line.
bool extractSetup(MSIHANDLE install, const wchar_t* file) {
  HMODULE self = nullptr;
  wchar_t path[kValueUnits];
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&extractSetup), &self) ||
      GetModuleFileNameW(self, path, kValueUnits) - 1u >= kValueUnits - 1u) {
    logLine(install, L"cannot find the action's own file");
    return false;
  }
  FileHandle in(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  unsigned char trailer[kSetupMsiTrailerBytes];
  DWORD got = 0;
  LARGE_INTEGER at;
  at.QuadPart = -static_cast<LONGLONG>(kSetupMsiTrailerBytes);
  if (!in.valid() || !GetFileSizeEx(in.get(), &size) || size.QuadPart < kSetupMsiTrailerBytes ||
      !SetFilePointerEx(in.get(), at, nullptr, FILE_END) || !ReadFile(in.get(), trailer, sizeof trailer, &got, nullptr) ||
      got != sizeof trailer) {
    logTwo(install, L"cannot read ", path);
    return false;
  }
  uint64_t bytes = 0;
  for (int i = 7; i >= 0; --i) bytes = bytes << 8 | trailer[i];
  const char magic[] = SETUP_MSI_TRAILER_MAGIC;
  bool carried = bytes > 0 && bytes <= static_cast<uint64_t>(size.QuadPart) - kSetupMsiTrailerBytes;
  for (int i = 0; i < 8; ++i) carried = carried && trailer[8 + i] == static_cast<unsigned char>(magic[i]);
  at.QuadPart = size.QuadPart - static_cast<LONGLONG>(kSetupMsiTrailerBytes) - static_cast<LONGLONG>(bytes);
  if (!carried || !SetFilePointerEx(in.get(), at, nullptr, FILE_BEGIN)) {
    logLine(install, L"the action carries no setup.exe");
    return false;
  }
  FileHandle out(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) {
    logTwo(install, L"cannot write ", file);
    return false;
  }
  HeapBlock<char> buffer(static_cast<char*>(memoryAlloc(1u << 20)));
  if (buffer.get() == nullptr) return false;
  while (bytes > 0) {
    const DWORD part = bytes > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes);
    DWORD written = 0;
    if (!ReadFile(in.get(), buffer.get(), part, &got, nullptr) || got != part ||
        !WriteFile(out.get(), buffer.get(), part, &written, nullptr) || written != part) {
      logTwo(install, L"cannot write ", file);
      return false;
    }
    bytes -= part;
  }
  return true;
}

// Copies the UTF-8 log file into the Windows Installer log, a line at a time, after the
// heading; a missing or empty log gives one line saying so.
void attachLog(MSIHANDLE install, const wchar_t* path, const wchar_t* heading) {
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart == 0) {
    logTwo(install, heading, L" (no log was written)");
    return;
  }
  const DWORD bytes = size.QuadPart > kLargestLog ? kLargestLog : static_cast<DWORD>(size.QuadPart);
  HeapBlock<char> text(static_cast<char*>(memoryAlloc(bytes)));
  DWORD got = 0;
  if (text.get() == nullptr || !ReadFile(file.get(), text.get(), bytes, &got, nullptr)) return;
  logLine(install, heading);
  wchar_t line[kDataUnits];
  const char* at = text.get();
  const char* end = text.get() + got;
  if (got >= 3 && static_cast<unsigned char>(at[0]) == 0xEF && static_cast<unsigned char>(at[1]) == 0xBB &&
      static_cast<unsigned char>(at[2]) == 0xBF)
    at += 3;
  while (at < end) {
    const char* stop = at;
    while (stop < end && *stop != '\n') ++stop;
    int length = static_cast<int>(stop - at);
    if (length > 0 && at[length - 1] == '\r') --length;
    int units = MultiByteToWideChar(CP_UTF8, 0, at, length, line, static_cast<int>(kDataUnits) - 1);
    if (units == 0 && length > 0) {
      // Longer than a line of the buffer: its start.
      units = MultiByteToWideChar(CP_UTF8, 0, at, static_cast<int>(kDataUnits / 3), line, static_cast<int>(kDataUnits) - 1);
    }
    line[units > 0 ? units : 0] = L'\0';
    if (units > 0) logLine(install, line);
    at = stop + 1;
  }
}

// Runs command (in folder) and waits for it; answers its exit code, or ~0u when it cannot
// start.
DWORD runAndWait(wchar_t* command, const wchar_t* folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) return ~0u;
  KernelHandle processHandle(process.hProcess), thread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = ~0u;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

// The Windows Installer result of a setup.exe or uninstaller exit code.
UINT resultOf(MSIHANDLE install, DWORD code, const wchar_t* program) {
  wchar_t digits[kDecimalUnits];
  Text<kValueUnits> line;
  line.add(program);
  line.add(L" exited with ");
  line.add(decimalText(code, digits));
  logLine(install, line.get());
  if (code == ERROR_SUCCESS) return ERROR_SUCCESS;
  if (code == ERROR_SUCCESS_REBOOT_REQUIRED) {
    logLine(install, L"a restart completes it: the installation ends with 3010");
    MsiSetMode(install, MSIRUNMODE_REBOOTATEND, TRUE);
    return ERROR_SUCCESS;
  }
  if (code == ERROR_INSTALL_USEREXIT) return ERROR_INSTALL_USEREXIT;
  return ERROR_INSTALL_FAILURE;
}

// The list of installed programs shows the package's entry only: the product's own key
// becomes a system component.
void hideProductEntry(MSIHANDLE install, const wchar_t* scope, const wchar_t* guid) {
  Text<kValueUnits> path;
  RegistryKey key;
  if (!productKey(guid, path) ||
      RegOpenKeyExW(hiveOf(scope), path.get(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, key.out()) != ERROR_SUCCESS) {
    logLine(install, L"the product's Uninstall key is missing after its setup");
    return;
  }
  const DWORD one = 1;
  RegSetValueExW(key.get(), L"SystemComponent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
}

UINT runSetup(MSIHANDLE install, const wchar_t* data, const wchar_t* scope, const wchar_t* guid) {
  wchar_t switches[kValueUnits], folder[kValueUnits];
  if (!field(data, SETUP_MSI_FIELD_SWITCHES, switches, kValueUnits) ||
      !field(data, SETUP_MSI_FIELD_FOLDER, folder, kValueUnits)) {
    logLine(install, L"the action's data is incomplete");
    return ERROR_INSTALL_FAILURE;
  }
  RunFolder run;
  if (!run.make()) {
    logLine(install, L"cannot make a private folder for setup.exe");
    return ERROR_INSTALL_FAILURE;
  }
  Text<kValueUnits> setup, log;
  if (!setup.add(run.path()) || !setup.add(L"\\setup.exe") || !log.add(run.path()) || !log.add(L"\\setup.log"))
    return ERROR_INSTALL_FAILURE;
  if (!extractSetup(install, setup.get())) return ERROR_INSTALL_FAILURE;
  Text<kDataUnits> command;
  command.add(L"\"");
  command.add(setup.get());
  command.add(same(scope, L"machine") ? L"\" /S /ALLUSERS" : L"\" /S /CURRENTUSER");
  command.add(switches);
  command.add(L" /LOG=\"");
  command.add(log.get());
  command.add(L"\"");
  if (folder[0] != L'\0') {
    command.add(L" /D=");
    command.add(folder);
  }
  if (!command.ok()) return ERROR_INSTALL_FAILURE;
  logTwo(install, L"running ", command.get());
  const DWORD code = runAndWait(command.get(), run.path());
  if (code == ~0u) {
    logTwo(install, L"cannot start ", setup.get());
    return ERROR_INSTALL_FAILURE;
  }
  attachLog(install, log.get(), L"setup.exe's log:");
  const UINT result = resultOf(install, code, L"setup.exe");
  if (result == ERROR_SUCCESS) hideProductEntry(install, scope, guid);
  return result;
}

// A text value of key into value (capacity units); false when absent, not text or too long.
bool readText(HKEY key, const wchar_t* name, wchar_t* value, DWORD capacity) {
  DWORD type = 0, bytes = (capacity - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  value[bytes / sizeof(wchar_t)] = L'\0';
  return true;
}

// The product's quiet uninstall, as its Uninstall key names it (QuietUninstallString, else
// UninstallString with /S). Nothing registered: nothing to remove. A removal (not a
// rollback) leaves a product whose registered version is not version, the package's own.
UINT runUninstall(MSIHANDLE install, const wchar_t* data, const wchar_t* scope, const wchar_t* guid, bool rollback) {
  Text<kValueUnits> path;
  RegistryKey key;
  if (!productKey(guid, path) ||
      RegOpenKeyExW(hiveOf(scope), path.get(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.out()) != ERROR_SUCCESS) {
    logLine(install, L"the product is not registered any more: nothing to uninstall");
    return ERROR_SUCCESS;
  }
  wchar_t value[kValueUnits], version[kValueUnits], registered[kValueUnits] = L"";
  if (!rollback && field(data, SETUP_MSI_FIELD_VERSION, version, kValueUnits) &&
      (!readText(key.get(), L"DisplayVersion", registered, kValueUnits) || !same(registered, version))) {
    logTwo(install, L"the product registered is not this package's version any more: it stays, at ", registered);
    return ERROR_SUCCESS;
  }
  bool quiet = readText(key.get(), L"QuietUninstallString", value, kValueUnits);
  if (!quiet && !readText(key.get(), L"UninstallString", value, kValueUnits)) {
    logLine(install, L"the product's Uninstall key names no uninstaller");
    return rollback ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
  }
  RunFolder run;
  if (!run.make()) {
    logLine(install, L"cannot make a private folder for the uninstall's log");
    return ERROR_INSTALL_FAILURE;
  }
  Text<kValueUnits> log;
  log.add(run.path());
  log.add(L"\\uninstall.log");
  Text<kDataUnits> command;
  command.add(value);
  if (!quiet) command.add(L" /S");
  command.add(L" /LOG=\"");
  command.add(log.get());
  command.add(L"\"");
  if (!log.ok() || !command.ok()) return ERROR_INSTALL_FAILURE;
  logTwo(install, L"running ", command.get());
  const DWORD code = runAndWait(command.get(), run.path());
  if (code == ~0u) {
    logTwo(install, L"cannot start ", value);
    return rollback ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
  }
  attachLog(install, log.get(), L"the uninstall's log:");
  const UINT result = resultOf(install, code, L"the uninstall");
  return rollback ? ERROR_SUCCESS : result;
}

UINT run(MSIHANDLE install) {
  wchar_t data[kDataUnits], action[16], scope[16], guid[64];
  if (!property(install, L"CustomActionData", data, kDataUnits) || !field(data, SETUP_MSI_FIELD_ACTION, action, 16) ||
      !field(data, SETUP_MSI_FIELD_SCOPE, scope, 16) || !field(data, SETUP_MSI_FIELD_PRODUCT, guid, 64)) {
    logLine(install, L"the action's data is missing or incomplete");
    return ERROR_INSTALL_FAILURE;
  }
  if (same(action, L"install")) return runSetup(install, data, scope, guid);
  if (same(action, L"remove")) return runUninstall(install, data, scope, guid, false);
  if (same(action, L"undo")) return runUninstall(install, data, scope, guid, true);
  logTwo(install, L"unknown action ", action);
  return ERROR_INSTALL_FAILURE;
}

}  // namespace

extern "C" __declspec(dllexport) UINT WINAPI SetupPrepare(MSIHANDLE install) { return prepare(install); }
extern "C" __declspec(dllexport) UINT WINAPI SetupRun(MSIHANDLE install) { return run(install); }

extern "C" BOOL WINAPI setupActionEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
