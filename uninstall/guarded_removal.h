// Deleting and renaming what a record lists through handles opened without following links,
// each checked to lie below the root it was recorded under, so that a junction or symbolic
// link planted in the install folder (or in a per-user folder) cannot turn the removal to
// files elsewhere. The platform calls come through FileCalls, which tests replace.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"

// The file-system calls the removal makes; PlatformFileCalls is the real one.
class FileCalls {
 public:
  virtual ~FileCalls() {}
  // Opens path for deletion without following a last link (FILE_FLAG_OPEN_REPARSE_POINT;
  // folders too). Returns INVALID_HANDLE_VALUE, with the last error set, on failure.
  virtual HANDLE open(const wchar_t* path) = 0;
  // The attributes of the opened file (FILE_ATTRIBUTE_*); false when they cannot be read.
  virtual bool attributes(HANDLE file, DWORD* attributes) = 0;
  // The opened file's final path (GetFinalPathNameByHandleW) into path (units); false when
  // it cannot be had or does not fit.
  virtual bool finalPath(HANDLE file, wchar_t* path, DWORD units) = 0;
  // Marks the opened file for deletion (a folder only when empty); false when refused.
  virtual bool markDeleted(HANDLE file) = 0;
  // Renames the opened file to name, a file name in its own folder; never replaces another.
  virtual bool rename(HANDLE file, const wchar_t* name) = 0;
  virtual void close(HANDLE file) = 0;
};

class PlatformFileCalls : public FileCalls {
 public:
  HANDLE open(const wchar_t* path) override;
  bool attributes(HANDLE file, DWORD* attributes) override;
  bool finalPath(HANDLE file, wchar_t* path, DWORD units) override;
  bool markDeleted(HANDLE file) override;
  bool rename(HANDLE file, const wchar_t* name) override;
  void close(HANDLE file) override;
};

enum class Removal {
  kDone,     // deleted (or renamed)
  kAbsent,   // nothing there
  kRefused,  // a link, of the other kind (file or folder), or it resolves outside the root
  kFailed,   // there, but it cannot be opened or the platform refused (in use, not empty)
};

class GuardedRemoval {
 public:
  // calls: borrowed, must outlive this object.
  explicit GuardedRemoval(FileCalls& calls);
  GuardedRemoval(const GuardedRemoval&) = delete;
  GuardedRemoval& operator=(const GuardedRemoval&) = delete;

  // In: path, root (path lies textually below root, or is root itself for a folder),
  // directory (whether path is meant to be a folder). Opens path without following a link;
  // refuses a link, an entry of the other kind, and one whose final path is not below the
  // final path of root (root itself, for a folder); deletes it otherwise. The root's final
  // path is taken once for consecutive calls with the same root.
  Removal remove(const wchar_t* path, const wchar_t* root, bool directory);
  // The same checks for a file, then renames it to name (a file name, no folder) in its
  // own folder.
  Removal rename(const wchar_t* path, const wchar_t* root, const wchar_t* name);

 private:
  // Opens path and checks it; on kDone file holds the open handle.
  Removal openChecked(const wchar_t* path, const wchar_t* root, bool directory, HANDLE* file);
  bool rootFinal(const wchar_t* root);

  FileCalls& calls_;
  wchar_t root_[kPathUnits];       // the root whose final path is below; empty: none yet
  wchar_t rootFinal_[kPathUnits];  // empty: the root cannot be opened
};
