// mksetup: builds a setup module, a copy of the project's base DLL carrying each package
// archive as a resource of type "IPRT" under the integer identifier given.
//
//   mksetup.exe <module-out> [<id>=<archive> ...]
//
// Exit codes: 0 the module was written; 2 bad command line (usage, identifier, duplicate);
// 1 an archive could not be read or the module could not be built or written. On failure
// no module is left at <module-out>: the work is done on a temporary file beside it, which
// replaces the output only once it is complete and verified.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const wchar_t kResourceType[] = L"IPRT";
const wchar_t kBaseModuleName[] = L"setup-base.dll";

struct Payload {
  unsigned id;
  std::wstring archivePath;
  std::vector<unsigned char> bytes;
};

std::wstring lastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = text != nullptr ? text : L"";
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
    result.pop_back();
  wchar_t number[32];
  swprintf(number, 32, L"error %lu", static_cast<unsigned long>(code));
  return result.empty() ? number : result + L" (" + number + L")";
}

void fail(const std::wstring& message) { fwprintf(stderr, L"mksetup: %ls\n", message.c_str()); }

// A whole decimal number from 1 to 65535, digits only: no sign, no blanks, no hex.
bool parseIdentifier(const std::wstring& text, unsigned& id) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  if (value < 1 || value > 65535) return false;
  id = value;
  return true;
}

bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) != FALSE && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                           done == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

std::wstring directoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring baseModulePath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return directoryOf(std::wstring(buffer.data(), length)) + kBaseModuleName;
}

// Loads the finished module the way the installer does and compares every payload.
bool verifyModule(const std::wstring& path, const std::vector<Payload>& payloads, std::wstring& problem) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    problem = L"the built module cannot be loaded as a data file: " + lastErrorText();
    return false;
  }
  bool ok = true;
  for (const Payload& payload : payloads) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(payload.id), kResourceType);
    const void* data = info != nullptr ? LockResource(LoadResource(module, info)) : nullptr;
    if (data == nullptr || SizeofResource(module, info) != payload.bytes.size() ||
        memcmp(data, payload.bytes.data(), payload.bytes.size()) != 0) {
      problem = L"resource " + std::to_wstring(payload.id) + L" does not read back as written";
      ok = false;
      break;
    }
  }
  FreeLibrary(module);
  return ok;
}

// Copies the base module to temporary (beside output), adds the resources and checks them. Answers an
// empty string on success, else what went wrong.
std::wstring buildModule(const std::wstring& output, const std::wstring& temporary,
                         const std::vector<Payload>& payloads) {
  const std::wstring base = baseModulePath();
  if (GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES)
    return L"base module '" + base + L"' is missing: " + lastErrorText();
  if (!CopyFileW(base.c_str(), temporary.c_str(), FALSE))
    return L"cannot write the module '" + output + L"': " + lastErrorText();
  std::wstring problem;
  if (payloads.empty()) return verifyModule(temporary, payloads, problem) ? L"" : problem;

  HANDLE update = BeginUpdateResourceW(temporary.c_str(), FALSE);
  if (update == nullptr) return L"cannot open '" + temporary + L"' for resource update: " + lastErrorText();
  for (const Payload& payload : payloads) {
    if (!UpdateResourceW(update, kResourceType, MAKEINTRESOURCEW(payload.id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         const_cast<unsigned char*>(payload.bytes.data()), static_cast<DWORD>(payload.bytes.size()))) {
      problem = L"cannot add resource " + std::to_wstring(payload.id) + L": " + lastErrorText();
      EndUpdateResourceW(update, TRUE);
      return problem;
    }
  }
  if (!EndUpdateResourceW(update, FALSE)) return L"cannot write the resources into '" + temporary + L"': " + lastErrorText();
  if (!verifyModule(temporary, payloads, problem)) return problem;
  return L"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: mksetup.exe <module-out> [<id>=<archive> ...]\n"
                     L"  id: resource identifier, a whole number from 1 to 65535\n");
    return kExitUsage;
  }
  const std::wstring output = argv[1];

  std::vector<Payload> payloads;
  for (int i = 2; i < argc; ++i) {
    const std::wstring argument = argv[i];
    const size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos) {
      fail(L"'" + argument + L"' is not of the form <id>=<archive>");
      return kExitUsage;
    }
    Payload payload;
    if (!parseIdentifier(argument.substr(0, equals), payload.id)) {
      fail(L"bad resource identifier '" + argument.substr(0, equals) + L"' in '" + argument +
           L"': expected a whole number from 1 to 65535");
      return kExitUsage;
    }
    for (const Payload& earlier : payloads) {
      if (earlier.id == payload.id) {
        fail(L"resource identifier " + std::to_wstring(payload.id) + L" is given twice");
        return kExitUsage;
      }
    }
    payload.archivePath = argument.substr(equals + 1);
    if (payload.archivePath.empty()) {
      fail(L"no archive named for resource identifier " + std::to_wstring(payload.id));
      return kExitUsage;
    }
    payloads.push_back(std::move(payload));
  }

  for (Payload& payload : payloads) {
    if (!readWholeFile(payload.archivePath, payload.bytes)) {
      fail(L"cannot read archive '" + payload.archivePath + L"': " + lastErrorText());
      return kExitFailed;
    }
    // A resource update with no data deletes the resource instead of adding one.
    if (payload.bytes.empty()) {
      fail(L"archive '" + payload.archivePath + L"' is empty");
      return kExitFailed;
    }
  }

  const std::wstring temporary = output + L".mksetup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  std::wstring problem = buildModule(output, temporary, payloads);
  if (problem.empty() && !MoveFileExW(temporary.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING))
    problem = L"cannot write '" + output + L"': " + lastErrorText();
  if (!problem.empty()) {
    DeleteFileW(temporary.c_str());
    fail(problem);
    return kExitFailed;
  }
  wprintf(L"mksetup: wrote %ls with %u package archive(s)\n", output.c_str(), static_cast<unsigned>(payloads.size()));
  for (const Payload& payload : payloads)
    wprintf(L"  IPRT %5u  %8u bytes  %ls\n", payload.id, static_cast<unsigned>(payload.bytes.size()),
            payload.archivePath.c_str());
  return kExitOk;
}
