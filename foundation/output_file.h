// OutputFile: creating and writing files without following a link, and copies over a file.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

class OutputFile {
 public:
  static constexpr int kOk = 0;
  static constexpr int kCannotCreate = 1;

  OutputFile() : handle_(INVALID_HANDLE_VALUE) {}
  ~OutputFile() { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Closes any open file, then creates or truncates path for writing (others may read),
  // with createOrTruncateFile. Returns kOk, or kCannotCreate with no file open.
  int open(const wchar_t* path);
  // One WriteFile; answers the bytes written, 0 when the write fails or nothing is open.
  uint32_t write(const void* bytes, uint32_t count);
  // Closes the file when one is open.
  void close();
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Creates path as a new file (one call), or opens the file there without following a link
// and truncates it, with access (FILE_READ_ATTRIBUTES is added for the check) and share.
// Refused, with nothing written: a link (a symbolic link would be written through), a
// folder, and a file with more than one hard link (its content is also a file elsewhere's).
// Answers the handle, or INVALID_HANDLE_VALUE.
HANDLE createOrTruncateFile(const wchar_t* path, DWORD access, DWORD share);

// Copies source (mapped whole; an empty source counts as a failure) into target, created or
// truncated with createOrTruncateFile: a link, a folder or a file with a second hard link at
// target is refused, nothing written there. Answers whether all of it was written.
bool copyFileOver(const wchar_t* source, const wchar_t* target);
// Whether writing path by name reaches nothing elsewhere: nothing is there, or a file that
// is no reparse point and has one hard link (opened without following a link).
bool isPlainFileOrAbsent(const wchar_t* path);
