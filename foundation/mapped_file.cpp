/*
 * Maps a file in three stages, file handle, mapping object and view, each kept in a member.
 * close() undoes whichever stages were reached and restores the empty values, so open uses it both
 * to drop a previous file and to clean up its own failures.
 */
#include "foundation/mapped_file.h"

MappedFile::MappedFile() : view_(nullptr), size_(0), file_(INVALID_HANDLE_VALUE), mapping_(nullptr) {}

MappedFile::~MappedFile() { close(); }

void MappedFile::close() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  view_ = nullptr;
  size_ = 0;
  if (mapping_ != nullptr) CloseHandle(mapping_);
  mapping_ = nullptr;
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

int MappedFile::open(const wchar_t* path) {
  close();
  // The handle stays open with the view, so until close() others cannot open the file for writing
  // or deletion.
  file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return kCannotOpen;

  // The size is taken first: a 32-bit size cannot describe a file of 4 GiB or more, and a
  // zero-length file cannot be mapped.
  LARGE_INTEGER fileSize;
  if (!GetFileSizeEx(file_, &fileSize) || fileSize.QuadPart <= 0 || fileSize.QuadPart > 0xFFFFFFFFll) {
    close();
    return kCannotMap;
  }
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ == nullptr) {
    close();
    return kCannotMap;
  }
  view_ = static_cast<const uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
  if (view_ == nullptr) {
    close();
    return kCannotMap;
  }
  // The range check above makes this narrowing lossless.
  size_ = static_cast<uint32_t>(fileSize.QuadPart);
  return kOk;
}
