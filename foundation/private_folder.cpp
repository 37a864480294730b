#include "foundation/private_folder.h"

#include <windows.h>
#include <shellapi.h>
#include <sddl.h>

#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/path.h"

namespace {

// The platform's random generator, RtlGenRandom (advapi32's SystemFunction036). Looked up
// when first needed, never imported: newer systems forward it to cryptbase.dll, which is no
// KnownDLL, so a static import would have the loader look for cryptbase.dll beside the
// program before restrictDllSearch runs. By now the search is restricted, and the forwarder
// resolves from the system folder.
bool randomBytes(void* bytes, ULONG count) {
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  if (advapi == nullptr) return false;
  typedef BOOLEAN(WINAPI * RandomFunction)(PVOID, ULONG);
  RandomFunction generate =
      reinterpret_cast<RandomFunction>(reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
  return generate != nullptr && generate(bytes, count) != FALSE;
}

// Draws a new name, prefix and 16 hex digits, into name.
bool randomName(const wchar_t* prefix, wchar_t (&name)[kPathUnits]) {
  unsigned char bytes[8];
  if (!randomBytes(bytes, sizeof(bytes))) return false;
  static const wchar_t kHex[] = L"0123456789abcdef";
  wchar_t digits[17];
  for (int i = 0; i < 8; ++i) {
    digits[2 * i] = kHex[bytes[i] >> 4];
    digits[2 * i + 1] = kHex[bytes[i] & 15];
  }
  digits[16] = L'\0';
  boundedCopy(name, kPathUnits, prefix);
  boundedConcat(name, kPathUnits, digits);
  return true;
}

// Calls visit(path, isFolder) for each entry of folder but "." and "..". A link to a folder
// counts as no folder: it is removed as itself, never followed.
template <typename Visit>
void visitEntries(const wchar_t* folder, Visit visit) {
  wchar_t pattern[kPathUnits];
  if (!joinPath(pattern, folder, L"*")) return;
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(pattern, &found));
  if (!find.valid()) return;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    wchar_t path[kPathUnits];
    if (!joinPath(path, folder, name)) continue;
    visit(static_cast<const wchar_t*>(path), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                                 (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
  } while (FindNextFileW(find.get(), &found));
}

// Registers what lies below folder, deepest first (see removeAtRestart).
void registerContent(const wchar_t* folder, int depth) {
  if (depth > 8) return;
  visitEntries(folder, [depth](const wchar_t* path, bool isFolder) {
    if (isFolder) registerContent(path, depth + 1);
    MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  });
}

// The folder's lock (see createPrivateFolder): opened for listing, so that the open takes part
// in the sharing checks, and shared for reading and writing but not for deleting, so that
// nobody can open the folder to delete or rename it while this handle lives.
HANDLE openLock(const wchar_t* folder, bool inheritable) {
  // Filled field by field: an initialized copy would be writable data of its own.
  SECURITY_ATTRIBUTES inherit;
  inherit.nLength = sizeof(inherit);
  inherit.lpSecurityDescriptor = nullptr;
  inherit.bInheritHandle = TRUE;
  return CreateFileW(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     inheritable ? &inherit : nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Creates a new randomly named folder in base with security (null: inherited) and takes its
// lock into hold (when given). Answers a result code; out is empty unless kPrivateFolderOk.
int createIn(const wchar_t* base, const wchar_t* prefix, SECURITY_ATTRIBUTES* security, FileHandle* hold,
             bool inheritable, wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  if (base[0] == L'\0') return kPrivateFolderNoBase;
  // A handful of draws: 64 random bits collide only when something else plants names.
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t name[kPathUnits];
    if (!randomName(prefix, name)) return kPrivateFolderNotCreated;
    if (!joinPath(out, base, name)) return kPrivateFolderNoBase;
    // The descriptor applies from the folder's creation on: there is no moment in which
    // another process could add or replace a file.
    if (!CreateDirectoryW(out, security)) {
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
      continue;
    }
    // Another run's sweep may take the new, still unlocked folder for a killed run's; the
    // lock then fails and another name is drawn.
    FileHandle lock(openLock(out, inheritable));
    if (!lock.valid()) continue;
    // Set once more, explicitly: Wine ignores the descriptor CreateDirectoryW is given and
    // keeps only what the folder's Unix mode can express of a DACL set later. A folder
    // without its DACL is no private folder.
    if (security != nullptr && !SetFileSecurityW(out, DACL_SECURITY_INFORMATION, security->lpSecurityDescriptor)) {
      lock.reset();
      RemoveDirectoryW(out);
      break;
    }
    if (hold != nullptr) hold->reset(lock.release());
    return kPrivateFolderOk;
  }
  out[0] = L'\0';
  return kPrivateFolderNotCreated;
}

// The system's own Windows folder (GetWindowsDirectoryW names a per-user one on terminal
// servers) joined with sub; false when it does not fit.
bool systemFolder(const wchar_t* sub, wchar_t (&out)[kPathUnits]) {
  wchar_t windows[kPathUnits];
  const UINT units = GetSystemWindowsDirectoryW(windows, kPathUnits);
  if (units == 0 || units >= kPathUnits) return false;
  return joinPath(out, windows, sub);
}

int createElevated(const wchar_t* prefix, FileHandle* hold, bool inheritable, wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  wchar_t systemTemp[kPathUnits];
  wchar_t temp[kPathUnits];
  if (!systemFolder(L"SystemTemp", systemTemp) || !systemFolder(L"Temp", temp)) return kPrivateFolderNoBase;

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderDacl, SDDL_REVISION_1, &descriptor, nullptr))
    return kPrivateFolderNotCreated;
  LocalBlock descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};

  // SystemTemp (newer systems) is writable by SYSTEM and Administrators only to begin with.
  if (directoryExists(systemTemp)) {
    const int result = createIn(systemTemp, prefix, &security, hold, inheritable, out);
    if (result == kPrivateFolderOk) return result;
  }
  return createIn(temp, prefix, &security, hold, inheritable, out);
}

// True when name is prefix followed by exactly 16 lower-case hex digits, as randomName draws.
bool isDrawnName(const wchar_t* name, const wchar_t* prefix) {
  const size_t prefixLength = stringLength(prefix);
  for (size_t i = 0; i < prefixLength; ++i) {
    if (name[i] != prefix[i]) return false;
  }
  const wchar_t* digits = name + prefixLength;
  for (int i = 0; i < 16; ++i) {
    const wchar_t unit = digits[i];
    if (!((unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f'))) return false;
  }
  return digits[16] == L'\0';
}

// Opens path itself (a link as the link) for deleting it through the handle; shared for
// reading and writing but not deleting, so that it cannot be renamed while held. The open
// fails while another process holds path's lock.
HANDLE openForRemoval(const wchar_t* path) {
  return CreateFileW(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Marks the opened file or empty folder for deletion when its handle closes; a read-only
// file first loses that attribute.
bool markForDeletion(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// Deletes what the held folder (path, handle) holds, up to 8 levels deep, each entry through
// a handle of its own; a link is deleted as itself, a real folder held while it is emptied.
void removeContent(HANDLE folder, const wchar_t* path, int depth) {
  if (depth > 8) return;
  // The listing comes from the held handle; entries are opened by the held folder's path,
  // which nobody can rename while it is held.
  const DWORD kListingBytes = 8192;
  HeapBlock<unsigned char> listing(memoryAllocArray<unsigned char>(kListingBytes));
  if (listing.get() == nullptr) return;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, listing.get(), kListingBytes)) {
    kind = FileIdBothDirectoryInfo;
    DWORD offset = 0;
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.get() + offset);
      wchar_t name[kPathUnits];
      const DWORD units = entry->FileNameLength / sizeof(wchar_t);
      if (units < kPathUnits) {
        for (DWORD i = 0; i < units; ++i) name[i] = entry->FileName[i];
        name[units] = L'\0';
        const bool dots = name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
        wchar_t child[kPathUnits];
        if (!dots && joinPath(child, path, name)) {
          FileHandle held(openForRemoval(child));
          BY_HANDLE_FILE_INFORMATION facts;
          if (held.valid() && GetFileInformationByHandle(held.get(), &facts)) {
            if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
              removeContent(held.get(), child, depth + 1);
            markForDeletion(held.get(), facts.dwFileAttributes);
          }
        }
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
      if (offset >= kListingBytes) break;
    }
  }
}

// Removes one candidate folder of a killed run; false when it is in use (locked) or no
// real folder.
bool removeStaleFolder(const wchar_t* path) {
  FileHandle held(openForRemoval(path));
  if (!held.valid()) return false;
  BY_HANDLE_FILE_INFORMATION facts;
  if (!GetFileInformationByHandle(held.get(), &facts) || (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  removeContent(held.get(), path, 1);
  markForDeletion(held.get(), facts.dwFileAttributes);
  held.reset();
  return !fileExists(path);
}

// Sweeps base for folders whose names isCandidate accepts.
template <typename Candidate>
uint32_t sweepBase(const wchar_t* base, bool withdraw, Candidate isCandidate) {
  if (base[0] == L'\0' || !directoryExists(base)) return 0;
  wchar_t pattern[kPathUnits];
  if (!joinPath(pattern, base, L"*")) return 0;
  uint32_t removed = 0;
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(pattern, &found));
  if (!find.valid()) return 0;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !isCandidate(found.cFileName))
      continue;
    wchar_t path[kPathUnits];
    if (!joinPath(path, base, found.cFileName) || !removeStaleFolder(path)) continue;
    if (withdraw) withdrawRestartRemoval(path);
    ++removed;
  } while (FindNextFileW(find.get(), &found));
  return removed;
}

}  // namespace

int createPrivateFolder(bool elevated, wchar_t (&out)[kPathUnits], const wchar_t* prefix, FileHandle* hold,
                        bool inheritable) {
  if (prefix == nullptr) prefix = L"";
  if (elevated) return createElevated(prefix, hold, inheritable, out);
  wchar_t temp[kPathUnits];
  DWORD units = GetTempPathW(kPathUnits, temp);
  if (units == 0 || units >= kPathUnits) temp[0] = L'\0';
  return createIn(temp, prefix, nullptr, hold, inheritable, out);
}

bool isProcessElevated() {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD length = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &length)) return false;
  return elevation.TokenIsElevated != 0;
}

namespace {

// True when path lies strictly inside %SystemRoot%\SystemTemp (case ignored).
bool isInSystemTemp(const wchar_t* path) {
  wchar_t systemTemp[kPathUnits];
  if (!systemFolder(L"SystemTemp", systemTemp) || boundedConcat(systemTemp, kPathUnits, L"\\") != kBoundedOk)
    return false;
  const size_t length = stringLength(systemTemp);
  return stringLength(path) > length &&
         CompareStringOrdinal(path, static_cast<int>(length), systemTemp, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// True when source (a path after "\\??\\" or without it) is path or lies below it.
bool namesPathOrBelow(const wchar_t* source, const wchar_t* path) {
  if (source[0] == L'\\' && source[1] == L'?' && source[2] == L'?' && source[3] == L'\\') source += 4;
  const size_t length = stringLength(path);
  if (length == 0 || stringLength(source) < length) return false;
  if (CompareStringOrdinal(source, static_cast<int>(length), path, static_cast<int>(length), TRUE) != CSTR_EQUAL)
    return false;
  return source[length] == L'\0' || source[length] == L'\\';
}

const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// Reads the pending value into block (units of it in units, 0 when absent); false when it
// cannot be read.
bool readPending(HKEY key, HeapBlock<wchar_t>& block, DWORD& bytes) {
  block.reset();
  bytes = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    const LONG queried = RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size);
    if (queried == ERROR_FILE_NOT_FOUND) return true;
    if (queried != ERROR_SUCCESS || type != REG_MULTI_SZ) return false;
    block.reset(memoryAllocArray<wchar_t>(size / sizeof(wchar_t) + 2));
    if (block.get() == nullptr) return false;
    DWORD got = size;
    const LONG read = RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(block.get()), &got);
    if (read == ERROR_MORE_DATA) continue;  // grown in between
    if (read != ERROR_SUCCESS) return false;
    bytes = got;
    return true;
  }
  return false;
}

bool sameBytes(const wchar_t* a, DWORD aBytes, const wchar_t* b, DWORD bBytes) {
  if (aBytes != bBytes) return false;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (DWORD i = 0; i < aBytes; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t withoutRestartEntries(const wchar_t* value, size_t units, const wchar_t* path, wchar_t* out,
                               size_t capacity, size_t& outUnits) {
  outUnits = 0;
  uint32_t left = 0;
  size_t used = 0;
  size_t at = 0;
  // Each string ends at its terminator or at the end of the value, whichever comes first.
  const auto next = [&](size_t& begin, size_t& end) {
    begin = at;
    while (at < units && value[at] != L'\0') ++at;
    end = at;
    if (at < units) ++at;
  };
  while (at < units) {
    size_t sourceBegin, sourceEnd, targetBegin, targetEnd;
    next(sourceBegin, sourceEnd);
    if (sourceEnd == sourceBegin) break;  // the list's final terminator
    next(targetBegin, targetEnd);
    wchar_t source[kPathUnits + 8];
    const size_t sourceUnits = sourceEnd - sourceBegin;
    bool ours = false;
    if (targetEnd == targetBegin && sourceUnits < kPathUnits + 8) {
      for (size_t i = 0; i < sourceUnits; ++i) source[i] = value[sourceBegin + i];
      source[sourceUnits] = L'\0';
      ours = namesPathOrBelow(source, path);
    }
    if (ours) {
      ++left;
      continue;
    }
    // Kept as it was: source, terminator, target, terminator.
    const size_t need = (sourceEnd - sourceBegin) + 1 + (targetEnd - targetBegin) + 1;
    if (used + need + 1 > capacity) return left;
    for (size_t i = sourceBegin; i < sourceEnd; ++i) out[used++] = value[i];
    out[used++] = L'\0';
    for (size_t i = targetBegin; i < targetEnd; ++i) out[used++] = value[i];
    out[used++] = L'\0';
  }
  if (used > 0) {
    out[used++] = L'\0';
    outUnits = used;
  }
  return left;
}

bool withdrawRestartRemoval(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return true;
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.out()) !=
      ERROR_SUCCESS)
    return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    HeapBlock<wchar_t> value;
    DWORD bytes = 0;
    if (!readPending(key.get(), value, bytes)) return false;
    if (bytes == 0) return true;
    const size_t units = bytes / sizeof(wchar_t);
    HeapBlock<wchar_t> kept(memoryAllocArray<wchar_t>(units + 2));
    if (kept.get() == nullptr) return false;
    size_t keptUnits = 0;
    if (withoutRestartEntries(value.get(), units, path, kept.get(), units + 2, keptUnits) == 0) return true;
    // Written only over the value just filtered: another program's entry added since then
    // would be lost, so the step starts again on the new value.
    HeapBlock<wchar_t> again;
    DWORD againBytes = 0;
    if (!readPending(key.get(), again, againBytes)) return false;
    if (!sameBytes(value.get(), bytes, again.get(), againBytes)) continue;
    const LONG written =
        keptUnits == 0 ? RegDeleteValueW(key.get(), kPendingValue)
                       : RegSetValueExW(key.get(), kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.get()),
                                        static_cast<DWORD>(keptUnits * sizeof(wchar_t)));
    return written == ERROR_SUCCESS;
  }
  return false;
}

bool removeAtRestart(const wchar_t* path) {
  if (path == nullptr || !isInSystemTemp(path)) return false;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    registerContent(path, 1);
  return MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

void deleteTree(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A folder of plain files (the clean room, an install's temporary folder) needs no shell,
  // whose DLLs, and user32 with them, would cost the process tens of milliseconds: its files
  // go one by one and the emptied folder after them. What is left (a subfolder, a file that
  // DeleteFileW cannot remove) goes to the shell's recursive delete.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    visitEntries(path, [](const wchar_t* entry, bool isFolder) {
      if (!isFolder) DeleteFileW(entry);
    });
    if (RemoveDirectoryW(path)) return;
  }

  // SHFileOperationW takes a list of names, each terminated, the list ended by a second zero.
  wchar_t from[kPathUnits + 1];
  boundedCopy(from, kPathUnits, path);
  from[stringLength(from) + 1] = L'\0';

  SHFILEOPSTRUCTW operation;
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.pTo = nullptr;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = nullptr;
  SHFileOperationW(&operation);
}

namespace {

// The folder directly in base that path (after "\\??\\", if any) lies in or is, into folder,
// when its name is one isOurs accepts and it no longer exists; false otherwise.
template <typename Candidate>
bool orphanedFolderOf(const wchar_t* path, const wchar_t* base, Candidate isOurs, wchar_t (&folder)[kPathUnits]) {
  if (path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') path += 4;
  const size_t baseLength = stringLength(base);
  if (stringLength(path) <= baseLength + 1 || path[baseLength] != L'\\' ||
      CompareStringOrdinal(path, static_cast<int>(baseLength), base, static_cast<int>(baseLength), TRUE) != CSTR_EQUAL)
    return false;
  wchar_t name[kPathUnits];
  size_t units = 0;
  for (const wchar_t* unit = path + baseLength + 1; *unit != L'\0' && *unit != L'\\' && units + 1 < kPathUnits; ++unit)
    name[units++] = *unit;
  name[units] = L'\0';
  return isOurs(name) && joinPath(folder, base, name) && GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES;
}

// Withdraws the restart's deletions below folders of this system's names in base that no
// longer exist: left by runs of earlier versions, which registered every folder they made
// and withdrew nothing. Such a name could be made again by anyone (in %SystemRoot%\Temp),
// as a link, before the restart acts on it.
template <typename Candidate>
void withdrawOrphanedRegistrations(const wchar_t* base, Candidate isOurs) {
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return;
  // A few folders a run: each withdrawal reads the value anew.
  for (int round = 0; round < 32; ++round) {
    HeapBlock<wchar_t> value;
    DWORD bytes = 0;
    if (!readPending(key.get(), value, bytes) || bytes == 0) return;
    const size_t units = bytes / sizeof(wchar_t);
    wchar_t folder[kPathUnits];
    bool found = false;
    // Sources are the even strings, each followed by its destination.
    bool isSource = true;
    for (size_t at = 0; at < units && !found;) {
      size_t end = at;
      while (end < units && value.get()[end] != L'\0') ++end;
      if (isSource && end > at && end - at < kPathUnits) {
        wchar_t source[kPathUnits];
        for (size_t i = at; i < end; ++i) source[i - at] = value.get()[i];
        source[end - at] = L'\0';
        found = orphanedFolderOf(source, base, isOurs, folder);
      }
      if (isSource && end == at) return;  // the list's final terminator
      isSource = !isSource;
      at = end + 1;
    }
    if (!found || !withdrawRestartRemoval(folder)) return;
  }
}

}  // namespace

uint32_t sweepStalePrivateFolders(bool elevated) {
  if (!elevated) {
    wchar_t temp[kPathUnits];
    const DWORD units = GetTempPathW(kPathUnits, temp);
    if (units == 0 || units >= kPathUnits) return 0;
    return sweepBase(temp, false, [](const wchar_t* name) { return isDrawnName(name, L"setup-"); });
  }
  const auto ours = [](const wchar_t* name) {
    return isDrawnName(name, L"setup-") || isDrawnName(name, L"uninstall-") || isDrawnName(name, L"");
  };
  uint32_t removed = 0;
  const wchar_t* const bases[] = {L"SystemTemp", L"Temp"};
  for (const wchar_t* sub : bases) {
    wchar_t base[kPathUnits];
    if (!systemFolder(sub, base)) continue;
    removed += sweepBase(base, true, ours);
    withdrawOrphanedRegistrations(base, ours);
  }
  return removed;
}
