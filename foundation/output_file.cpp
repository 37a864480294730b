#include "foundation/output_file.h"

#include "foundation/mapped_file.h"

HANDLE createOrTruncateFile(const wchar_t* path, DWORD access, DWORD share) {
  const HANDLE created = CreateFileW(path, access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created != INVALID_HANDLE_VALUE) return created;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  const HANDLE existing = CreateFileW(path, access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(existing, &information) &&
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
      information.nNumberOfLinks == 1 && SetEndOfFile(existing))
    return existing;
  CloseHandle(existing);
  return INVALID_HANDLE_VALUE;
}

int OutputFile::open(const wchar_t* path) {
  close();
  handle_ = createOrTruncateFile(path, GENERIC_WRITE, FILE_SHARE_READ);
  return handle_ == INVALID_HANDLE_VALUE ? kCannotCreate : kOk;
}

// A count of 0 also gives 0, so the result marks a failure only when count was not zero.
uint32_t OutputFile::write(const void* bytes, uint32_t count) {
  if (handle_ == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  if (!WriteFile(handle_, bytes, count, &written, nullptr)) return 0;
  return written;
}

void OutputFile::close() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool copyFileOver(const wchar_t* source, const wchar_t* target) {
  MappedFile content;
  if (content.open(source) != MappedFile::kOk) return false;
  OutputFile file;
  return file.open(target) == OutputFile::kOk && file.write(content.data(), content.size()) == content.size();
}

bool isPlainFileOrAbsent(const wchar_t* path) {
  // Asked by name too: a platform may give the link's own handle without its reparse bit.
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION information;
  const bool plain = GetFileInformationByHandle(file, &information) &&
                     (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                     information.nNumberOfLinks == 1;
  CloseHandle(file);
  return plain;
}
