// MappedFile: a whole-file read-only memory mapping, the only way the system reads files.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

class MappedFile {
 public:
  // Result codes of open.
  static constexpr int kOk = 0;
  static constexpr int kCannotMap = 1;   // mapping or view failed (an empty file among others), or 4 GiB and more
  static constexpr int kCannotOpen = 2;  // CreateFileW failed

  MappedFile();
  // Unmaps the view, then closes the mapping, then the file (each only when held).
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens path for reading (others may read) and maps all of it. Returns kOk with data()
  // and size() set, or a failure code with nothing mapped (data() null, size() 0).
  int open(const wchar_t* path);

  const uint8_t* data() const { return view_; }
  uint32_t size() const { return size_; }

 private:
  void close();

  const uint8_t* view_;
  uint32_t size_;
  HANDLE file_;
  HANDLE mapping_;
};
