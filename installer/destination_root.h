// Destination roots: the folder an archive is unpacked into (the install folder, the
// product's folders in the all-users and the user's data folders, the run's temporary
// folder) is made by the run with a DACL of its own, or, when it exists already, taken only
// when nobody else can have prepared it. The decisions go through RootFileSystem, so that
// they can be tested where the platform has no links or owners to show (Wine).
#pragma once
#include <stdint.h>
#include <windows.h>

// Whose folder a root is, and so the DACL it is made with.
enum class RootScope : uint32_t {
  // An all-users root not below a program-files folder (an install folder under "C:\" or
  // "D:\Apps", the product's folder in the all-users data folder): a protected DACL, SYSTEM
  // and Administrators full control, Users read and execute; nothing of the parent's.
  kAllUsers,
  // An all-users install folder below a program-files folder: the same entries, and the
  // program-files folder's own inherited ones (TrustedInstaller, application packages) kept.
  kAllUsersBelowProgramFiles,
  // A per-user root (the user's data and documents folders, a per-user install, and every
  // root of a run that is not elevated): a protected DACL, the user, SYSTEM and
  // Administrators full control.
  kPerUser,
  // The run's temporary folder, made private already (foundation/private_folder.h): only
  // the link check applies.
  kPrivate,
};

// Results of prepareRoot.
using RootResult = int;
constexpr RootResult kRootReady = 0;
// The root, or a folder to be made above it, exists as a link (a reparse point): refused.
constexpr RootResult kRootIsLink = 30;
// An existing all-users root owned by someone other than SYSTEM, Administrators,
// TrustedInstaller or the administrator running this install: refused.
constexpr RootResult kRootForeignOwner = 31;
// Something that is no folder is at the root's path, or a folder could not be made.
constexpr RootResult kRootNotMade = 32;

// The SDDL of each scope's DACL; kPerUser's is the prefix, the user's SID and ")".
extern const wchar_t kAllUsersRootDacl[];
extern const wchar_t kBelowProgramFilesRootDacl[];
extern const wchar_t kPerUserRootDaclPrefix[];

// What prepareRoot asks of the file system.
class RootFileSystem {
 public:
  virtual ~RootFileSystem() {}
  // GetFileAttributesW of path, not following a link at its end: INVALID_FILE_ATTRIBUTES
  // when nothing is there.
  virtual DWORD attributes(const wchar_t* path) = 0;
  // Whether path's owner is SYSTEM, Administrators, TrustedInstaller or this process's user
  // while it runs elevated.
  virtual bool ownedByAdministrators(const wchar_t* path) = 0;
  // Creates path new (never an existing one) with the scope's DACL. False when it cannot;
  // alreadyThere then tells whether something exists at path.
  virtual bool createFolder(const wchar_t* path, RootScope scope, bool& alreadyThere) = 0;
  // Sets the scope's DACL on path itself (not pushed into what it holds).
  virtual bool protectFolder(const wchar_t* path, RootScope scope) = 0;
};

// The platform's file system. Runtime-free.
class PlatformRootFileSystem : public RootFileSystem {
 public:
  DWORD attributes(const wchar_t* path) override;
  bool ownedByAdministrators(const wchar_t* path) override;
  bool createFolder(const wchar_t* path, RootScope scope, bool& alreadyThere) override;
  bool protectFolder(const wchar_t* path, RootScope scope) override;
};

// Told of each folder prepareRoot makes, shallowest first; isRoot for the root itself.
class RootFolderSink {
 public:
  virtual void folderMade(const wchar_t* path, bool isRoot) = 0;

 protected:
  ~RootFolderSink() {}
};

// In: root, a full path with "/" or "\\" separators (no trailing one); scope; fs; sink (may
// be null).
// Missing folders above the root and the root itself are made, shallowest first, each new
// with the scope's DACL and told to sink; folders above that exist are taken as they are
// (drives, shares, the system's folders, folders mounted through links). An existing root
// is refused when it is a link or no folder, and for the two all-users scopes when it is
// not owned by administrators; one that passes keeps its security (the caller may set the
// scope's DACL with protectFolder where it knows the folder is the product's own). Returns
// kRootReady with existed telling whether the root was there before, or kRootIsLink,
// kRootForeignOwner or kRootNotMade (folders made until then stay, told to sink, for the
// caller's rollback).
RootResult prepareRoot(const wchar_t* root, RootScope scope, RootFileSystem& fs, RootFolderSink* sink, bool& existed);

// The log line (a FormatMessage pattern, %1 the root) of a result of prepareRoot other than
// kRootReady.
const wchar_t* rootRefusalFormat(int result);

// The scope of the install folder: kAllUsers or kAllUsersBelowProgramFiles for an elevated
// run when installDir lies outside the user's profile folder (below a program-files folder
// as %ProgramFiles%, %ProgramFiles(x86)% and %ProgramW6432% name them, or not), else
// kPerUser.
RootScope installFolderScope(const wchar_t* installDir, bool elevated);

// Whether path (either separator) lies below one of the program-files folders.
bool liesBelowProgramFiles(const wchar_t* path);
