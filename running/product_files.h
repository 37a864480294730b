// ProductFiles: the files that make a running program the product's: what the product
// installed (its record) and what an install is about to put in place (its payload), by
// full path, in the install folder and the product's program-data, local-app-data and
// documents folders. setup.exe and the uninstaller build one before they look for programs
// in use (RunningPrograms::find); a program that merely lies below one of these folders is
// no product program. Owns its copies (process heap).
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/bounded_string.h"
#include "foundation/sorted_string_list.h"

// The product's folders, in the order of the record's PF, PD, UL and UD tags.
enum ProductRoot : uint32_t {
  kRootInstall = 0,
  kRootCommonAppData,  // CSIDL_COMMON_APPDATA (35) + productName
  kRootLocalAppData,   // CSIDL_LOCAL_APPDATA (28) + productName
  kRootDocuments,      // CSIDL_PERSONAL (5) + productName
  kRootCount,
};

class ProductFiles {
 public:
  // In: installDir, productName: the trusted side's (install.properties for setup.exe, the
  // loaded record for the uninstaller), never a file's. The known folders are read as the
  // shell keeps them (ProgramData and LOCALAPPDATA from the environment, the documents folder
  // from the user's shell folders), without loading the shell. A known folder that does not
  // resolve, or a productName that is empty or no plain name, leaves that root empty
  // (nothing is ever added below it).
  ProductFiles(const wchar_t* installDir, const wchar_t* productName);
  ~ProductFiles() = default;
  ProductFiles(const ProductFiles&) = delete;
  ProductFiles& operator=(const ProductFiles&) = delete;

  // In: index below kRootCount. The root with backslashes, without a trailing one; empty
  // when unknown.
  const wchar_t* root(uint32_t index) const { return roots_[index]; }

  // In: index, name relative to that root (either separator). Adds the joined path unless
  // the root is empty, the name could leave the root (isSafeEntryName) or the path does not
  // fit 259 units. Returns whether it was added (or was there already).
  bool add(uint32_t index, const wchar_t* name);
  // In: a package archive image of size bytes (borrowed) whose files go to root index.
  // Adds every file entry (directories are no programs). Returns false when the archive or
  // an entry is malformed; what was read before stays.
  bool addArchive(const uint8_t* archive, uint32_t size, uint32_t index);
  // Reads the record "uninstall.info" in the install folder. Taken only when it loads and
  // its GUID line equals guid exactly; then its PF lines, and its PD, UL and UD lines after
  // a PRODUCT line equal to this product's name, each through add. Returns the number of
  // lines taken.
  uint32_t addRecord(const wchar_t* guid);

  // In: path (either separator, any case). Whether it is one of the files added.
  bool contains(const wchar_t* path) const;

  // The files, with backslashes, in lookup order.
  uint32_t count() const { return files_.count(); }
  const wchar_t* at(uint32_t index) const { return files_.at(index); }

 private:
  wchar_t roots_[kRootCount][kPathUnits];
  wchar_t productName_[kPathUnits];
  SortedStringList files_;
};
