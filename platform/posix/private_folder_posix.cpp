// The POSIX side of the tools' private folders (foundation/private_folder.h): the work folder
// of mksetup, made new in the temporary folder with access for its user alone, and removed
// with what it holds. Only the two calls the tools make.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/private_folder.h"
#include "platform/platform.h"

namespace {

// 8 random bytes from the system's generator; false when it cannot be read.
bool randomBytes(uint8_t (&bytes)[8]) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = read(fd, bytes, sizeof bytes);
  close(fd);
  return got == static_cast<ssize_t>(sizeof bytes);
}

// Removes the tree at path (a UTF-8 path) without following a link: a link is removed as
// the link it is.
void removeTree(const char* path) {
  struct stat status;
  if (lstat(path, &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlink(path);
    return;
  }
  DIR* directory = opendir(path);
  if (directory != nullptr) {
    for (struct dirent* entry; (entry = readdir(directory)) != nullptr;) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      const size_t length = strlen(path) + strlen(entry->d_name) + 2;
      char* child = static_cast<char*>(malloc(length));
      if (child == nullptr) continue;
      snprintf(child, length, "%s/%s", path, entry->d_name);
      removeTree(child);
      free(child);
    }
    closedir(directory);
  }
  rmdir(path);
}

}  // namespace

int createPrivateFolder(bool, wchar_t (&out)[kPathUnits], const wchar_t* prefix, FileHandle*, bool) {
  out[0] = L'\0';
  wchar_t base[kPathUnits];
  const DWORD length = GetTempPathW(kPathUnits, base);
  if (length == 0 || length >= kPathUnits) return kPrivateFolderNoBase;
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t bytes[8];
    if (!randomBytes(bytes)) return kPrivateFolderNotCreated;
    wchar_t name[kPathUnits];
    if (boundedCopy(name, kPathUnits, base) != kBoundedOk ||
        (prefix != nullptr && boundedConcat(name, kPathUnits, prefix) != kBoundedOk))
      return kPrivateFolderNoBase;
    wchar_t digits[17];
    for (int i = 0; i < 8; ++i) {
      digits[2 * i] = L"0123456789abcdef"[bytes[i] >> 4];
      digits[2 * i + 1] = L"0123456789abcdef"[bytes[i] & 15];
    }
    digits[16] = L'\0';
    if (boundedConcat(name, kPathUnits, digits) != kBoundedOk) return kPrivateFolderNoBase;
    char* native = nullptr;
    const int bytesNeeded = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (bytesNeeded <= 0 || (native = static_cast<char*>(malloc(static_cast<size_t>(bytesNeeded)))) == nullptr)
      return kPrivateFolderNotCreated;
    WideCharToMultiByte(CP_UTF8, 0, name, -1, native, bytesNeeded, nullptr, nullptr);
    const int made = mkdir(native, 0700);
    const int error = errno;
    free(native);
    if (made == 0) {
      boundedCopy(out, kPathUnits, name);
      return kPrivateFolderOk;
    }
    if (error != EEXIST) return kPrivateFolderNotCreated;
  }
  return kPrivateFolderNotCreated;
}

void deleteTree(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  char* native = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
  if (native == nullptr) return;
  WideCharToMultiByte(CP_UTF8, 0, path, -1, native, bytes, nullptr, nullptr);
  for (char* at = native; *at != '\0'; ++at) {
    if (*at == '\\') *at = '/';
  }
  removeTree(native);
  free(native);
}
