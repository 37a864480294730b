// SelfCopy: a copy of setup.exe's own file that is provably the program that runs, kept by
// the install for repairs. setup.exe's file often lies in a folder its user can write, and a
// running program's file can be renamed and another put in its place (though not written:
// its image holds it), so the file is held from the process's first instruction without
// delete sharing (no rename from then on) and every byte of it that the image maps is checked
// against the image while it is copied: the headers, every section, the relocations the
// loader applied taken into account, the writable sections against their state at entry
// (before this process wrote into them), only the import address table (which the loader
// fills) left out. Runtime-free.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"

// Results of SelfCopy::write.
constexpr int kSelfCopyOk = 0;
constexpr int kSelfCopyNotHeld = 1;      // capture found no file or an image it cannot check
constexpr int kSelfCopyDiffers = 2;      // the file is not the image's (nothing is left at target)
constexpr int kSelfCopyWriteFailed = 3;  // target could not be created or written (nothing is left)

class SelfCopy {
 public:
  SelfCopy() = default;
  SelfCopy(const SelfCopy&) = delete;
  SelfCopy& operator=(const SelfCopy&) = delete;

  // Called first at the entry, before anything writes into the image's data: opens the
  // process's own file (GENERIC_READ, read sharing only; path, when given, is opened in its
  // place, for tests) and keeps a copy of the image's writable sections but the resources.
  // Nothing is reported; write answers kSelfCopyNotHeld when this failed.
  void capture(const wchar_t* path = nullptr);
  // In: target, a file that does not exist yet. Copies the held file there whole (its
  // signature too) and checks it as said above. Returns kSelfCopyOk or a failure code; on
  // failure target is deleted.
  int write(const wchar_t* target) const;
  // The path the file was opened by; empty when none.
  const wchar_t* path() const { return path_; }

 private:
  FileHandle file_;
  HeapBlock<uint8_t> writable_;  // the writable sections' bytes at entry, back to back
  uint32_t writableBytes_ = 0;
  wchar_t path_[kPathUnits] = {};
};
