// DirectoryWalker: a depth-first, pre-order enumeration of a directory tree that reports
// each directory it is about to enumerate and each file it finds to a DirectoryVisitor.
// Links are not followed, so a walk always ends and never leaves the tree.
#pragma once
#include "platform/platform.h"

// Notifications of a walk, in slot order after the destructor. Paths are valid during the
// call only.
class DirectoryVisitor {
 public:
  virtual ~DirectoryVisitor() {}
  // A file (any entry without FILE_ATTRIBUTE_DIRECTORY): its full path and find data.
  virtual void fileFound(const wchar_t* path, const WIN32_FIND_DATAW& findData) = 0;
  // The walker is about to enumerate this directory.
  virtual void directoryEntered(const wchar_t* path) = 0;
};

// Where a directory is on the disk: volume serial number and file index of the opened
// directory (a link opens its target). known is false when it cannot be opened.
struct DirectoryIdentity {
  bool known;
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
};

// In: directory (null allowed). Opens it for its attributes only, sharing everything.
DirectoryIdentity directoryIdentity(const wchar_t* directory);

// True when both are known and name the same directory.
bool sameDirectory(const DirectoryIdentity& first, const DirectoryIdentity& second);

class DirectoryWalker {
 public:
  // The walker borrows visitor; it must outlive the walk.
  explicit DirectoryWalker(DirectoryVisitor* visitor) : visitor_(visitor) {}
  DirectoryWalker(const DirectoryWalker&) = delete;
  DirectoryWalker& operator=(const DirectoryWalker&) = delete;

  // Reports directory (exactly as given) through directoryEntered, then walks what it
  // holds: children as directory, separator and name joined verbatim, in forward slashes (no
  // canonicalization, so a name such as "..data" stays inside the tree), files through
  // fileFound, subdirectories recursively. Paths that do not fit 259 units are skipped.
  // A subdirectory is neither reported nor entered when it is a reparse point (junction,
  // directory symbolic link, mount point) or when it is, by identity (volume serial number
  // and file index of the opened directory), the directory itself or one of its ancestors
  // on the current path, which is what a link back up looks like where the platform does
  // not mark links.
  void walk(const wchar_t* directory);

 private:
  // One directory of the current path, linked to its parent (null at the walk's root).
  struct PathLevel {
    DirectoryIdentity identity;
    const PathLevel* parent;
  };

  static bool onPath(const DirectoryIdentity& identity, const PathLevel* level);
  void walkLevel(const wchar_t* directory, const PathLevel& level);

  DirectoryVisitor* visitor_;
};
