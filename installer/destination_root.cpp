#include "installer/destination_root.h"

#include <aclapi.h>
#include <sddl.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"

const wchar_t kAllUsersRootDacl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
const wchar_t kBelowProgramFilesRootDacl[] = L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
const wchar_t kPerUserRootDaclPrefix[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;";

namespace {

// NT SERVICE\TrustedInstaller, the owner of the system's own folders.
const wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The process's user SID, in buffer (null when it cannot be read).
PSID processUser(HeapBlock<uint8_t>& buffer) {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  buffer.reset(memoryAllocArray<uint8_t>(size));
  if (buffer.get() == nullptr || !GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
}

// The scope's security descriptor, a LocalAlloc block for the caller; null when it cannot be
// made.
PSECURITY_DESCRIPTOR scopeDescriptor(RootScope scope) {
  const wchar_t* sddl = scope == RootScope::kAllUsersBelowProgramFiles ? kBelowProgramFilesRootDacl : kAllUsersRootDacl;
  wchar_t perUser[kPathUnits];
  if (scope == RootScope::kPerUser || scope == RootScope::kPrivate) {
    HeapBlock<uint8_t> buffer;
    const PSID user = processUser(buffer);
    wchar_t* text = nullptr;
    if (user == nullptr || !ConvertSidToStringSidW(user, &text)) return nullptr;
    LocalBlock textOwner(text);
    if (boundedCopy(perUser, kPathUnits, kPerUserRootDaclPrefix) != kBoundedOk ||
        boundedConcat(perUser, kPathUnits, text) != kBoundedOk || boundedConcat(perUser, kPathUnits, L")") != kBoundedOk)
      return nullptr;
    sddl = perUser;
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, nullptr)) return nullptr;
  return made;
}

SECURITY_INFORMATION daclInformation(RootScope scope) {
  return DACL_SECURITY_INFORMATION | (scope == RootScope::kAllUsersBelowProgramFiles
                                          ? UNPROTECTED_DACL_SECURITY_INFORMATION
                                          : PROTECTED_DACL_SECURITY_INFORMATION);
}

bool isAllUsers(RootScope scope) {
  return scope == RootScope::kAllUsers || scope == RootScope::kAllUsersBelowProgramFiles;
}

// An existing folder as a root: not a link, a folder, and for all users nobody else's.
int checkExisting(const wchar_t* path, DWORD attributes, RootScope scope, RootFileSystem& fs) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kRootIsLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kRootNotMade;
  if (isAllUsers(scope) && !fs.ownedByAdministrators(path)) return kRootForeignOwner;
  return kRootReady;
}

bool environmentBelow(const wchar_t* path, const wchar_t* name) {
  wchar_t folder[kPathUnits];
  const DWORD length = GetEnvironmentVariableW(name, folder, kPathUnits);
  return length > 0 && length < kPathUnits && liesBelow(path, folder);
}

}  // namespace

DWORD PlatformRootFileSystem::attributes(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  // A reparse point that is no link (a cloud placeholder folder) is an ordinary folder here.
  return isLink(path, attributes) || attributes == INVALID_FILE_ATTRIBUTES ? attributes
                                                                           : attributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
}

bool PlatformRootFileSystem::ownedByAdministrators(const wchar_t* path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  LocalBlock descriptorOwner(descriptor);
  if (owner == nullptr) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  PSID trustedInstaller = nullptr;
  if (ConvertStringSidToSidW(kTrustedInstallerSid, &trustedInstaller)) {
    LocalBlock sidOwner(trustedInstaller);
    if (EqualSid(owner, trustedInstaller)) return true;
  }
  // The administrator running this install made it (with Administrators not the default
  // owner of what an administrator creates, as under that policy or Wine).
  HeapBlock<uint8_t> buffer;
  const PSID user = isProcessElevated() ? processUser(buffer) : nullptr;
  return user != nullptr && EqualSid(owner, user);
}

bool PlatformRootFileSystem::createFolder(const wchar_t* path, RootScope scope, bool& alreadyThere) {
  alreadyThere = false;
  LocalBlock descriptor(scopeDescriptor(scope));
  if (descriptor.get() == nullptr) return false;
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.get(), FALSE};
  if (!CreateDirectoryW(path, &security)) {
    alreadyThere = GetLastError() == ERROR_ALREADY_EXISTS;
    return false;
  }
  // Set once more: Wine ignores the descriptor CreateDirectoryW is given (it keeps what the
  // folder's Unix mode can express of one set later).
  if (SetFileSecurityW(path, daclInformation(scope), descriptor.get())) return true;
  RemoveDirectoryW(path);
  return false;
}

bool PlatformRootFileSystem::protectFolder(const wchar_t* path, RootScope scope) {
  LocalBlock descriptor(scopeDescriptor(scope));
  // SetFileSecurityW sets the folder's own DACL and pushes nothing into what it holds: a
  // hard link below it to a file elsewhere keeps that file's security.
  return descriptor.get() != nullptr && SetFileSecurityW(path, daclInformation(scope), descriptor.get());
}

RootResult prepareRoot(const wchar_t* root, RootScope scope, RootFileSystem& fs, RootFolderSink* sink, bool& existed) {
  existed = false;
  wchar_t folder[kPathUnits];
  if (boundedCopy(folder, kPathUnits, root) != kBoundedOk || folder[0] == L'\0') return kRootNotMade;
  // Every prefix up to a separator and then the whole path; prefixes that cannot be made
  // ("C:", "//server/share") exist or are passed over.
  for (size_t i = 1;; ++i) {
    if (!isPathSeparator(folder[i]) && folder[i] != L'\0') continue;
    const wchar_t kept = folder[i];
    const bool isRoot = kept == L'\0';
    folder[i] = L'\0';
    DWORD attributes = fs.attributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES && !(i == 2 && folder[1] == L':')) {
      bool alreadyThere = false;
      if (fs.createFolder(folder, scope, alreadyThere)) {
        if (sink != nullptr) sink->folderMade(folder, isRoot);
      } else if (alreadyThere) {
        // Made by someone else meanwhile: judged as any folder found there.
        attributes = fs.attributes(folder);
        if (isRoot) existed = true;
      } else if (isRoot) {
        return kRootNotMade;
      }
    } else if (isRoot) {
      existed = true;
    }
    if (isRoot) return existed ? checkExisting(folder, attributes, scope, fs) : kRootReady;
    // Something above that is no folder ends the walk. Folders above that are links are
    // taken: drives mounted in folders, moved profile or program folders.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kRootNotMade;
    folder[i] = kept;
  }
}

const wchar_t* rootRefusalFormat(int result) {
  switch (result) {
    case kRootIsLink: return L"Refused destination, a link - %1%n";
    case kRootForeignOwner: return L"Refused destination, a folder of another user - %1%n";
    default: return L"Error creating folder - %1%n";
  }
}

bool liesBelowProgramFiles(const wchar_t* path) {
  return environmentBelow(path, L"ProgramFiles") || environmentBelow(path, L"ProgramFiles(x86)") ||
         environmentBelow(path, L"ProgramW6432");
}

RootScope installFolderScope(const wchar_t* installDir, bool elevated) {
  if (!elevated || environmentBelow(installDir, L"USERPROFILE")) return RootScope::kPerUser;
  return liesBelowProgramFiles(installDir) ? RootScope::kAllUsersBelowProgramFiles : RootScope::kAllUsers;
}
