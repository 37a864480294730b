// The POSIX side of the tools' platform (win32_subset.h): POSIX calls only (Linux and macOS).
#include "platform/posix/win32_subset.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <new>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#include <xlocale.h>
#endif

extern char** environ;

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(PLATFORM_LOCK_STORAGE::bytes), "a mutex fits the lock's storage");
static_assert(sizeof(pthread_cond_t) <= sizeof(CONDITION_VARIABLE::bytes), "a condition fits its storage");

thread_local DWORD lastError = 0;

DWORD errorFor(int code) {
  switch (code) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL failWith(DWORD error) {
  lastError = error;
  return FALSE;
}
BOOL failErrno() { return failWith(errorFor(errno)); }

// What a HANDLE points to.
enum class Kind { kFile, kMapping, kSearch, kThread, kProcess, kEvent };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() {}
  Kind kind;
  bool permanent = false;  // the standard handles: never freed
};

struct FileObject : Object {
  FileObject() : Object(Kind::kFile) {}
  ~FileObject() override {
    if (fd >= 0 && !permanent) close(fd);
    if (deletePath != nullptr) unlink(deletePath);
    free(deletePath);
  }
  int fd = -1;
  char* deletePath = nullptr;  // FILE_FLAG_DELETE_ON_CLOSE
};

struct MappingObject : Object {
  MappingObject() : Object(Kind::kMapping) {}
  ~MappingObject() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint64_t size = 0;
  bool writable = false;
};

struct SearchEntry {
  WIN32_FIND_DATAW data;
};

struct SearchObject : Object {
  SearchObject() : Object(Kind::kSearch) {}
  ~SearchObject() override { free(entries); }
  SearchEntry* entries = nullptr;
  size_t count = 0;
  size_t next = 0;
};

struct ThreadObject : Object {
  ThreadObject() : Object(Kind::kThread) {}
  pthread_t thread;
  bool joined = false;
  LPTHREAD_START_ROUTINE start = nullptr;
  void* parameter = nullptr;
  DWORD exitCode = 0;
  // 0 running, 1 returned, 2 its handle closed while it ran (the thread then frees this).
  int state = 0;
};

struct ProcessObject : Object {
  ProcessObject() : Object(Kind::kProcess) {}
  pid_t pid = -1;
  bool finished = false;
  DWORD exitCode = 0;
};

struct EventObject : Object {
  EventObject() : Object(Kind::kEvent) {
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&changed, nullptr);
  }
  ~EventObject() override {
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&lock);
  }
  pthread_mutex_t lock;
  pthread_cond_t changed;
  bool manualReset = true;
  bool set = false;
};

Object* objectOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<Object*>(handle);
}
FileObject* fileOf(HANDLE handle) {
  Object* object = objectOf(handle);
  return object != nullptr && object->kind == Kind::kFile ? static_cast<FileObject*>(object) : nullptr;
}

// UTF-16 units to UTF-8, into a new malloc block; lone surrogates become U+FFFD.
char* utf8Of(const wchar_t* text, size_t units, bool path) {
  char* out = static_cast<char*>(malloc(units * 3 + 1));
  if (out == nullptr) return nullptr;
  size_t at = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = static_cast<uint32_t>(text[i]) & 0xFFFF;
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units && (text[i + 1] & 0xFC00) == 0xDC00) {
      code = 0x10000 + ((code - 0xD800) << 10) + ((static_cast<uint32_t>(text[i + 1]) & 0xFFFF) - 0xDC00);
      ++i;
    } else if (path && code >= 0xDC80 && code <= 0xDCFF) {
      out[at++] = static_cast<char>(code & 0xFF);  // a byte of a name that is no UTF-8 (decodeUtf8)
      continue;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (path && code == '\\') code = '/';
    if (code < 0x80) {
      out[at++] = static_cast<char>(code);
    } else if (code < 0x800) {
      out[at++] = static_cast<char>(0xC0 | code >> 6);
      out[at++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out[at++] = static_cast<char>(0xE0 | code >> 12);
      out[at++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[at++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out[at++] = static_cast<char>(0xF0 | code >> 18);
      out[at++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out[at++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[at++] = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  out[at] = '\0';
  return out;
}

size_t unitsOf(const wchar_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A path for the system: UTF-8, "\" as "/". Owns its block.
class NativePath {
 public:
  explicit NativePath(const wchar_t* path) : text_(path != nullptr ? utf8Of(path, unitsOf(path), true) : nullptr) {}
  ~NativePath() { free(text_); }
  NativePath(const NativePath&) = delete;
  NativePath& operator=(const NativePath&) = delete;
  const char* get() const { return text_; }
  bool valid() const { return text_ != nullptr && text_[0] != '\0'; }

 private:
  char* text_;
};

// Decodes UTF-8 into UTF-16 units (out may be null to count). Invalid sequences give one
// U+FFFD per byte that starts no valid sequence, or fail with strict. With escape (paths: a
// Linux name need not be UTF-8), such a byte becomes the lone surrogate 0xDC00 + byte
// instead, which utf8Of turns back into the byte for the system call, and which no name
// Windows can hold carries (foundation/entry_name.h).
int decodeUtf8(const uint8_t* text, size_t bytes, wchar_t* out, size_t room, bool strict, bool& invalid,
               bool escape = false) {
  size_t units = 0;
  invalid = false;
  auto put = [&](uint32_t unit) {
    if (out != nullptr && units < room) out[units] = static_cast<wchar_t>(unit);
    ++units;
  };
  for (size_t i = 0; i < bytes;) {
    const uint8_t lead = text[i];
    uint32_t code = 0;
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      length = 2;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      length = 3;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      length = 4;
      minimum = 0x10000;
    }
    bool valid = length != 0 && i + length <= bytes;
    for (size_t k = 1; valid && k < length; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) valid = false;
      code = code << 6 | (text[i + k] & 0x3F);
    }
    if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (!valid) {
      invalid = true;
      if (strict) return 0;
      put(escape ? 0xDC00u | lead : 0xFFFDu);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    i += length;
  }
  return static_cast<int>(units);
}

// The C library's locale for case mapping of all of Unicode (towupper of the "C" locale maps
// ASCII only); ASCII alone when the machine has no UTF-8 locale.
locale_t caseLocale() {
  static locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0)) made = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return made;
  }();
  return locale;
}

int compareUpper(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    const int ua = platformUpperUnit(*a), ub = platformUpperUnit(*b);
    if (ua != ub) return ua - ub;
    if (*a == 0) return 0;
  }
}

int compareUnits(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return static_cast<int>(*a) - static_cast<int>(*b);
    if (*a == 0) return 0;
  }
}

int compareEntries(const void* first, const void* second) {
  const WCHAR* a = static_cast<const SearchEntry*>(first)->data.cFileName;
  const WCHAR* b = static_cast<const SearchEntry*>(second)->data.cFileName;
  const int upper = compareUpper(a, b);
  return upper != 0 ? upper : compareUnits(a, b);
}

// 100-nanosecond intervals since 1601, as FILETIME counts.
FILETIME fileTimeOf(const struct timespec& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
                         static_cast<uint64_t>(time.tv_nsec) / 100;
  FILETIME result = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return result;
}

#if defined(__APPLE__)
#define MODIFIED_TIME(st) (st).st_mtimespec
#else
#define MODIFIED_TIME(st) (st).st_mtim
#endif

DWORD attributesOf(const struct stat& status, bool link) {
  DWORD attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if ((status.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// The attributes of path: a symbolic link to a folder is a folder with the reparse bit (not
// entered, as a junction is not); a link to a file reads as its target.
bool statPath(const char* path, struct stat& status, bool& link) {
  if (lstat(path, &status) != 0) return false;
  link = S_ISLNK(status.st_mode);
  if (!link) return true;
  struct stat target;
  if (stat(path, &target) != 0) return true;  // a dangling link: reported as a file
  status = target;
  return true;
}

// Views and their lengths, for UnmapViewOfFile.
struct ViewRecord {
  void* address;
  size_t length;
  ViewRecord* next;
};
pthread_mutex_t viewLock = PTHREAD_MUTEX_INITIALIZER;
ViewRecord* views = nullptr;

// Runs make once for an object whose state starts at 0 (the static initialisers are all
// zeros): the first caller makes it (state 1 while it does), the others wait for state 2.
template <typename Make>
void madeOnce(volatile int& state, Make make) {
  if (__atomic_load_n(&state, __ATOMIC_ACQUIRE) == 2) return;
  int expected = 0;
  if (__atomic_compare_exchange_n(&state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    make();
    __atomic_store_n(&state, 2, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&state, __ATOMIC_ACQUIRE) != 2) sched_yield();
}

pthread_mutex_t* mutexOf(PLATFORM_LOCK_STORAGE* lock) {
  pthread_mutex_t* mutex = reinterpret_cast<pthread_mutex_t*>(lock->bytes);
  madeOnce(lock->state, [mutex] { pthread_mutex_init(mutex, nullptr); });
  return mutex;
}

pthread_cond_t* conditionOf(CONDITION_VARIABLE* condition) {
  pthread_cond_t* cond = reinterpret_cast<pthread_cond_t*>(condition->bytes);
  madeOnce(condition->state, [cond] { pthread_cond_init(cond, nullptr); });
  return cond;
}

// The time (CLOCK_REALTIME, as the condition waits take it) milliseconds from now.
struct timespec deadlineAfter(DWORD milliseconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

BOOL sleepOn(CONDITION_VARIABLE* condition, PLATFORM_LOCK_STORAGE* lock, DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    pthread_cond_wait(conditionOf(condition), mutexOf(lock));
    return TRUE;
  }
  const struct timespec deadline = deadlineAfter(milliseconds);
  if (pthread_cond_timedwait(conditionOf(condition), mutexOf(lock), &deadline) == ETIMEDOUT)
    return failWith(WAIT_TIMEOUT);
  return TRUE;
}

void* threadStart(void* parameter) {
  ThreadObject* thread = static_cast<ThreadObject*>(parameter);
  thread->exitCode = thread->start(thread->parameter);
  if (__atomic_exchange_n(&thread->state, 1, __ATOMIC_ACQ_REL) == 2) delete thread;
  return nullptr;
}

FileObject standardHandles[3];
HANDLE currentStandard[3];
pthread_once_t standardMade = PTHREAD_ONCE_INIT;
void makeStandardHandles() {
  for (int i = 0; i < 3; ++i) {
    standardHandles[i].fd = i;
    standardHandles[i].permanent = true;
    currentStandard[i] = &standardHandles[i];
  }
}

int standardIndex(DWORD which) {
  return which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
}

// Windows' own English texts of the error codes this side gives.
const char* systemMessage(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_NO_MORE_FILES: return "There are no more files.";
    default: return nullptr;
  }
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  Object* object = objectOf(handle);
  if (object == nullptr) return failWith(ERROR_INVALID_HANDLE);
  if (object->permanent) return TRUE;
  if (object->kind == Kind::kThread) {
    ThreadObject* thread = static_cast<ThreadObject*>(object);
    if (!thread->joined) {
      pthread_detach(thread->thread);
      // A thread still running frees its object when it returns.
      if (__atomic_exchange_n(&thread->state, 2, __ATOMIC_ACQ_REL) == 0) return TRUE;
    }
  }
  delete object;
  return TRUE;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags, HANDLE) {
  NativePath native(path);
  if (!native.valid()) {
    lastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  int mode = (access & GENERIC_WRITE) != 0 ? ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default: break;
  }
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) mode |= O_NOFOLLOW;
  mode |= O_CLOEXEC;
  struct stat status;
  const bool existed = stat(native.get(), &status) == 0;
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and only for reading.
  if (existed && S_ISDIR(status.st_mode)) {
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || (access & GENERIC_WRITE) != 0) {
      lastError = ERROR_ACCESS_DENIED;
      return INVALID_HANDLE_VALUE;
    }
    mode = O_RDONLY | O_CLOEXEC;
  }
  if (creation == CREATE_NEW && existed) {
    lastError = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
  }
  const int fd = open(native.get(), mode, 0666);
  if (fd < 0) {
    lastError = errno == ELOOP ? ERROR_ACCESS_DENIED : errorFor(errno);
    return INVALID_HANDLE_VALUE;
  }
  FileObject* file = new (std::nothrow) FileObject();
  if (file == nullptr) {
    close(fd);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  file->fd = fd;
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0) file->deletePath = strdup(native.get());
  // CREATE_ALWAYS and OPEN_ALWAYS tell in the last error whether the file was there.
  lastError = (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) && existed ? ERROR_ALREADY_EXISTS : 0;
  return file;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read, LPOVERLAPPED) {
  FileObject* file = fileOf(handle);
  if (read != nullptr) *read = 0;
  if (file == nullptr) return failWith(ERROR_INVALID_HANDLE);
  // A file is read until count or its end; a pipe or terminal answers what it has, as
  // ReadFile does.
  struct stat status;
  const bool regular = fstat(file->fd, &status) == 0 && S_ISREG(status.st_mode);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file->fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failErrno();
    if (got == 0) break;
    done += static_cast<size_t>(got);
    if (!regular) break;
  }
  if (read != nullptr) *read = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* written, LPOVERLAPPED) {
  FileObject* file = fileOf(handle);
  if (written != nullptr) *written = 0;
  if (file == nullptr) return failWith(ERROR_INVALID_HANDLE);
  size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(file->fd, static_cast<const uint8_t*>(bytes) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      if (written != nullptr) *written = static_cast<DWORD>(done);
      return failErrno();
    }
    done += static_cast<size_t>(put);
  }
  if (written != nullptr) *written = static_cast<DWORD>(done);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
  FileObject* file = fileOf(handle);
  if (file == nullptr) return failWith(ERROR_INVALID_HANDLE);
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  const off_t at = lseek(file->fd, static_cast<off_t>(distance.QuadPart), whence);
  if (at < 0) return failErrno();
  if (position != nullptr) position->QuadPart = at;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER move;
  move.QuadPart = distanceHigh != nullptr ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                                          : static_cast<LONGLONG>(distance);
  LARGE_INTEGER at;
  if (!SetFilePointerEx(handle, move, &at, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(at.QuadPart >> 32);
  lastError = 0;
  return static_cast<DWORD>(at.QuadPart);
}

BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = fileOf(handle);
  if (file == nullptr) return failWith(ERROR_INVALID_HANDLE);
  const off_t at = lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file->fd, at) != 0) return failErrno();
  return TRUE;
}

// fstat of a file handle; false with the last error set.
bool statHandle(HANDLE handle, struct stat& status) {
  FileObject* file = fileOf(handle);
  if (file == nullptr) return failWith(ERROR_INVALID_HANDLE);
  return fstat(file->fd, &status) == 0 ? true : failErrno();
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  struct stat status;
  if (!statHandle(handle, status)) return FALSE;
  size->QuadPart = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileObject* file = fileOf(handle);
  if (file == nullptr) return failWith(ERROR_INVALID_HANDLE);
  return fsync(file->fd) == 0 ? TRUE : failErrno();
}

DWORD GetFileType(HANDLE handle) {
  struct stat status;
  if (!statHandle(handle, status)) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(status.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  struct stat status;
  if (!statHandle(handle, status)) return FALSE;
  memset(information, 0, sizeof(*information));
  information->dwFileAttributes = attributesOf(status, S_ISLNK(status.st_mode));
  information->ftLastWriteTime = fileTimeOf(MODIFIED_TIME(status));
  information->ftCreationTime = information->ftLastWriteTime;
  information->ftLastAccessTime = information->ftLastWriteTime;
  information->dwVolumeSerialNumber = static_cast<DWORD>(status.st_dev);
  const uint64_t size = S_ISDIR(status.st_mode) ? 0 : static_cast<uint64_t>(status.st_size);
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
  const uint64_t index = static_cast<uint64_t>(status.st_ino);
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* access, FILETIME* write) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return FALSE;
  if (creation != nullptr) *creation = information.ftCreationTime;
  if (access != nullptr) *access = information.ftLastAccessTime;
  if (write != nullptr) *write = information.ftLastWriteTime;
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  NativePath native(path);
  struct stat status;
  bool link = false;
  if (!native.valid() || !statPath(native.get(), status, link)) {
    lastError = native.valid() ? errorFor(errno) : ERROR_PATH_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributesOf(status, link && S_ISDIR(status.st_mode));
}

BOOL DeleteFileW(LPCWSTR path) {
  NativePath native(path);
  if (!native.valid()) return failWith(ERROR_PATH_NOT_FOUND);
  struct stat status;
  if (lstat(native.get(), &status) == 0 && S_ISDIR(status.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  return unlink(native.get()) == 0 ? TRUE : failErrno();
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  NativePath native(path);
  if (!native.valid()) return failWith(ERROR_PATH_NOT_FOUND);
  if (mkdir(native.get(), 0777) == 0) return TRUE;
  return failWith(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFor(errno));
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  NativePath native(path);
  if (!native.valid()) return failWith(ERROR_PATH_NOT_FOUND);
  return rmdir(native.get()) == 0 ? TRUE : failErrno();
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  NativePath source(from), target(to);
  if (!source.valid() || !target.valid()) return failWith(ERROR_PATH_NOT_FOUND);
  // MoveFileW does not replace an existing target.
  struct stat status;
  if (lstat(target.get(), &status) == 0) return failWith(ERROR_ALREADY_EXISTS);
  return rename(source.get(), target.get()) == 0 ? TRUE : failErrno();
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  HANDLE source = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE target =
      CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    CloseHandle(source);
    return FALSE;
  }
  static const DWORD kPiece = 1u << 16;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(kPiece));
  BOOL copied = buffer != nullptr;
  DWORD got = 0;
  while (copied && (copied = ReadFile(source, buffer, kPiece, &got, nullptr)) && got > 0) {
    DWORD put = 0;
    copied = WriteFile(target, buffer, got, &put, nullptr) && put == got;
  }
  free(buffer);
  CloseHandle(source);
  CloseHandle(target);
  if (!copied) DeleteFileW(to);
  return copied;
}

DWORD GetTempPathW(DWORD units, LPWSTR buffer) {
  const char* folder = getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  wchar_t wide[MAX_PATH];
  bool invalid = false;
  int length = decodeUtf8(reinterpret_cast<const uint8_t*>(folder), strlen(folder), wide, MAX_PATH - 2, false, invalid, true);
  if (length <= 0 || length > MAX_PATH - 2) return 0;
  if (wide[length - 1] != L'/') wide[length++] = L'/';
  if (static_cast<DWORD>(length) + 1 > units) return static_cast<DWORD>(length) + 1;
  for (int i = 0; i < length; ++i) buffer[i] = wide[i];
  buffer[length] = 0;
  return static_cast<DWORD>(length);
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT, LPWSTR path) {
  // "<folder><prefix up to 3 units>XXXXXX.tmp", made and left empty as Win32 leaves it.
  char* base = utf8Of(folder, unitsOf(folder), true);
  char* start = utf8Of(prefix, unitsOf(prefix) < 3 ? unitsOf(prefix) : 3, false);
  char name[4096];
  const bool made = base != nullptr && start != nullptr &&
                    snprintf(name, sizeof name, "%s%s%sXXXXXX", base, base[0] != '\0' && base[strlen(base) - 1] != '/' ? "/" : "",
                             start) < static_cast<int>(sizeof name);
  free(base);
  free(start);
  if (!made) return 0;
  const int fd = mkstemp(name);
  if (fd < 0) {
    lastError = errorFor(errno);
    return 0;
  }
  close(fd);
  bool invalid = false;
  const int units = decodeUtf8(reinterpret_cast<const uint8_t*>(name), strlen(name), path, MAX_PATH - 1, false, invalid, true);
  if (units <= 0 || units >= MAX_PATH) {
    unlink(name);
    return 0;
  }
  path[units] = 0;
  return 1;
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD units, LPWSTR buffer, LPWSTR* filePart) {
  if (filePart != nullptr) *filePart = nullptr;
  if (path == nullptr || path[0] == 0) return failWith(ERROR_INVALID_PARAMETER);
  // The current folder joined in front of a relative path; "." and ".." steps resolved by
  // name, as Win32 does (without asking the file system); "\" taken as "/".
  wchar_t* joined = nullptr;
  size_t length = 0;
  const size_t pathUnits = unitsOf(path);
  if (path[0] != L'/' && path[0] != L'\\') {
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) return failErrno();
    bool invalid = false;
    const size_t currentBytes = strlen(current);
    joined = static_cast<wchar_t*>(malloc((currentBytes * 2 + pathUnits + 2) * sizeof(wchar_t)));
    if (joined == nullptr) {
      free(current);
      return failWith(ERROR_NOT_ENOUGH_MEMORY);
    }
    length = static_cast<size_t>(
        decodeUtf8(reinterpret_cast<const uint8_t*>(current), currentBytes, joined, currentBytes * 2, false, invalid, true));
    free(current);
    joined[length++] = L'/';
  } else {
    joined = static_cast<wchar_t*>(malloc((pathUnits + 1) * sizeof(wchar_t)));
    if (joined == nullptr) return failWith(ERROR_NOT_ENOUGH_MEMORY);
  }
  for (size_t i = 0; i < pathUnits; ++i) joined[length++] = path[i] == L'\\' ? L'/' : path[i];
  joined[length] = 0;
  // Resolve the steps in place: out is always at or behind in.
  size_t out = 0;
  for (size_t in = 0; in < length;) {
    while (in < length && joined[in] == L'/') ++in;
    size_t end = in;
    while (end < length && joined[end] != L'/') ++end;
    const size_t part = end - in;
    if (part == 0) break;
    if (part == 1 && joined[in] == L'.') {
      // stays
    } else if (part == 2 && joined[in] == L'.' && joined[in + 1] == L'.') {
      while (out > 0 && joined[out - 1] != L'/') --out;
      if (out > 0) --out;
    } else {
      joined[out++] = L'/';
      for (size_t k = in; k < end; ++k) joined[out++] = joined[k];
    }
    in = end;
  }
  if (out == 0) joined[out++] = L'/';
  // A trailing separator of the input is kept, as Win32 keeps it.
  if ((path[pathUnits - 1] == L'/' || path[pathUnits - 1] == L'\\') && joined[out - 1] != L'/') joined[out++] = L'/';
  joined[out] = 0;
  if (out + 1 > units) {
    free(joined);
    return static_cast<DWORD>(out + 1);
  }
  for (size_t i = 0; i <= out; ++i) buffer[i] = joined[i];
  free(joined);
  if (filePart != nullptr) {
    size_t last = out;
    while (last > 0 && buffer[last - 1] != L'/') --last;
    *filePart = buffer[last] != 0 ? buffer + last : nullptr;
  }
  return static_cast<DWORD>(out);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  NativePath native(path);
  if (!native.valid()) return failWith(ERROR_PATH_NOT_FOUND);
  return chdir(native.get()) == 0 ? TRUE : failErrno();
}

DWORD GetCurrentDirectoryW(DWORD units, LPWSTR buffer) {
  char* current = getcwd(nullptr, 0);
  if (current == nullptr) return 0;
  bool invalid = false;
  const int length = decodeUtf8(reinterpret_cast<const uint8_t*>(current), strlen(current), nullptr, 0, false, invalid, true);
  if (static_cast<DWORD>(length) + 1 > units) {
    free(current);
    return static_cast<DWORD>(length) + 1;
  }
  decodeUtf8(reinterpret_cast<const uint8_t*>(current), strlen(current), buffer, units, false, invalid, true);
  buffer[length] = 0;
  free(current);
  return static_cast<DWORD>(length);
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD units) {
  char path[4096];
  ssize_t length = -1;
#if defined(__APPLE__)
  uint32_t size = sizeof path;
  if (_NSGetExecutablePath(path, &size) == 0) {
    char* real = realpath(path, nullptr);
    if (real != nullptr) {
      length = static_cast<ssize_t>(strlen(real));
      if (length < static_cast<ssize_t>(sizeof path)) memcpy(path, real, static_cast<size_t>(length));
      else length = -1;
      free(real);
    }
  }
#else
  length = readlink("/proc/self/exe", path, sizeof path - 1);
#endif
  if (length <= 0 || units == 0) return 0;
  bool invalid = false;
  int count = decodeUtf8(reinterpret_cast<const uint8_t*>(path), static_cast<size_t>(length), buffer, units - 1, false,
                         invalid, true);
  if (count >= static_cast<int>(units)) {
    buffer[units - 1] = 0;
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return units;
  }
  buffer[count] = 0;
  return static_cast<DWORD>(count);
}

HANDLE GetStdHandle(DWORD which) {
  pthread_once(&standardMade, makeStandardHandles);
  const int index = standardIndex(which);
  return index >= 0 ? __atomic_load_n(&currentStandard[index], __ATOMIC_ACQUIRE) : INVALID_HANDLE_VALUE;
}

BOOL SetStdHandle(DWORD which, HANDLE handle) {
  pthread_once(&standardMade, makeStandardHandles);
  const int index = standardIndex(which);
  if (index < 0) return failWith(ERROR_INVALID_PARAMETER);
  __atomic_store_n(&currentStandard[index], handle, __ATOMIC_RELEASE);
  return TRUE;
}

BOOL GetConsoleMode(HANDLE handle, DWORD* mode) {
  FileObject* file = fileOf(handle);
  if (file == nullptr || !isatty(file->fd)) return failWith(ERROR_INVALID_HANDLE);
  if (mode != nullptr) *mode = 0;
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return MoveFileW(from, to);
  NativePath source(from), target(to);
  if (!source.valid() || !target.valid()) return failWith(ERROR_PATH_NOT_FOUND);
  struct stat status;
  if (lstat(target.get(), &status) == 0 && S_ISDIR(status.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  return rename(source.get(), target.get()) == 0 ? TRUE : failErrno();
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  EventObject* event = new (std::nothrow) EventObject();
  if (event == nullptr) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  event->manualReset = manualReset != FALSE;
  event->set = initialState != FALSE;
  return event;
}

BOOL SetEvent(HANDLE handle) {
  Object* object = objectOf(handle);
  if (object == nullptr || object->kind != Kind::kEvent) return failWith(ERROR_INVALID_HANDLE);
  EventObject* event = static_cast<EventObject*>(object);
  pthread_mutex_lock(&event->lock);
  event->set = true;
  pthread_cond_broadcast(&event->changed);
  pthread_mutex_unlock(&event->lock);
  return TRUE;
}

HANDLE CreateFileMappingW(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR) {
  FileObject* file = fileOf(handle);
  if (file == nullptr) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  struct stat status;
  if (fstat(file->fd, &status) != 0) {
    lastError = errorFor(errno);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  const bool writable = protect == PAGE_READWRITE;
  if (size == 0) size = static_cast<uint64_t>(status.st_size);
  // An empty mapping cannot be made, as on Win32; a larger one grows a writable file.
  if (size == 0) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (size > static_cast<uint64_t>(status.st_size)) {
    if (!writable || ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
      lastError = writable ? errorFor(errno) : ERROR_INVALID_PARAMETER;
      return nullptr;
    }
  }
  MappingObject* mapping = new (std::nothrow) MappingObject();
  if (mapping == nullptr) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  mapping->fd = dup(file->fd);
  mapping->size = size;
  mapping->writable = writable;
  if (mapping->fd < 0) {
    lastError = errorFor(errno);
    delete mapping;
    return nullptr;
  }
  return mapping;
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  Object* object = objectOf(handle);
  if (object == nullptr || object->kind != Kind::kMapping) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  MappingObject* mapping = static_cast<MappingObject*>(object);
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset > mapping->size) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const size_t length = bytes != 0 ? bytes : static_cast<size_t>(mapping->size - offset);
  const bool write = (access & FILE_MAP_WRITE) != 0 && mapping->writable;
  void* view = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, mapping->fd,
                    static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    lastError = errorFor(errno);
    return nullptr;
  }
  ViewRecord* record = new (std::nothrow) ViewRecord{view, length, nullptr};
  if (record == nullptr) {
    munmap(view, length);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  pthread_mutex_lock(&viewLock);
  record->next = views;
  views = record;
  pthread_mutex_unlock(&viewLock);
  return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  pthread_mutex_lock(&viewLock);
  ViewRecord** link = &views;
  while (*link != nullptr && (*link)->address != view) link = &(*link)->next;
  ViewRecord* record = *link;
  if (record != nullptr) *link = record->next;
  pthread_mutex_unlock(&viewLock);
  if (record == nullptr) return failWith(ERROR_INVALID_PARAMETER);
  munmap(record->address, record->length);
  delete record;
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  // Only "<folder>/*" (or "\*"): every entry of folder.
  const size_t units = pattern != nullptr ? unitsOf(pattern) : 0;
  if (units < 2 || pattern[units - 1] != L'*' || (pattern[units - 2] != L'/' && pattern[units - 2] != L'\\')) {
    lastError = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  char* folder = utf8Of(pattern, units - 1, true);
  if (folder == nullptr) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  DIR* directory = opendir(folder);
  if (directory == nullptr) {
    lastError = errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFor(errno);
    free(folder);
    return INVALID_HANDLE_VALUE;
  }
  SearchObject* search = new (std::nothrow) SearchObject();
  size_t capacity = 0;
  bool failed = search == nullptr;
  const size_t folderBytes = strlen(folder);
  for (struct dirent* entry; !failed && (entry = readdir(directory)) != nullptr;) {
    if (search->count == capacity) {
      capacity = capacity * 2 + 16;
      SearchEntry* grown = static_cast<SearchEntry*>(realloc(search->entries, capacity * sizeof(SearchEntry)));
      if (grown == nullptr) {
        failed = true;
        break;
      }
      search->entries = grown;
    }
    WIN32_FIND_DATAW& found = search->entries[search->count].data;
    memset(&found, 0, sizeof found);
    const size_t nameBytes = strlen(entry->d_name);
    bool invalid = false;
    const int nameUnits = decodeUtf8(reinterpret_cast<const uint8_t*>(entry->d_name), nameBytes, found.cFileName,
                                     MAX_PATH - 1, false, invalid, true);
    // A name that is no UTF-8 keeps its bytes as lone surrogates (decodeUtf8); one longer
    // than a Win32 name is cut, an entry the caller cannot open.
    found.cFileName[nameUnits < MAX_PATH ? nameUnits : MAX_PATH - 1] = 0;
    char* full = static_cast<char*>(malloc(folderBytes + nameBytes + 1));
    if (full == nullptr) {
      failed = true;
      break;
    }
    memcpy(full, folder, folderBytes);
    memcpy(full + folderBytes, entry->d_name, nameBytes + 1);
    struct stat status;
    bool link = false;
    if (statPath(full, status, link)) {
      found.dwFileAttributes = attributesOf(status, link && S_ISDIR(status.st_mode));
      const uint64_t size = S_ISDIR(status.st_mode) ? 0 : static_cast<uint64_t>(status.st_size);
      found.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      found.nFileSizeLow = static_cast<DWORD>(size);
      found.ftLastWriteTime = fileTimeOf(MODIFIED_TIME(status));
      found.ftCreationTime = found.ftLastWriteTime;
      found.ftLastAccessTime = found.ftLastWriteTime;
    } else {
      found.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    }
    free(full);
    ++search->count;
  }
  closedir(directory);
  free(folder);
  if (failed) {
    delete search;
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  qsort(search->entries, search->count, sizeof(SearchEntry), compareEntries);
  if (search->count == 0) {
    delete search;
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *data = search->entries[0].data;
  search->next = 1;
  return search;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  Object* object = objectOf(handle);
  if (object == nullptr || object->kind != Kind::kSearch) return failWith(ERROR_INVALID_HANDLE);
  SearchObject* search = static_cast<SearchObject*>(object);
  if (search->next >= search->count) return failWith(ERROR_NO_MORE_FILES);
  *data = search->entries[search->next++].data;
  return TRUE;
}

BOOL FindClose(HANDLE handle) { return CloseHandle(handle); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack, LPTHREAD_START_ROUTINE start, void* parameter, DWORD,
                    DWORD* id) {
  ThreadObject* thread = new (std::nothrow) ThreadObject();
  if (thread == nullptr) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  thread->start = start;
  thread->parameter = parameter;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The LZMA encoder's frames are small; at least the C library's minimum.
  if (stack != 0) {
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes, stack > minimum ? (stack + 4095) & ~static_cast<size_t>(4095) : minimum);
  }
  const int made = pthread_create(&thread->thread, &attributes, threadStart, thread);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    delete thread;
    lastError = errorFor(made);
    return nullptr;
  }
  if (id != nullptr) *id = 0;
  return thread;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Object* object = objectOf(handle);
  if (object == nullptr) return WAIT_FAILED;
  if (object->kind == Kind::kThread) {
    ThreadObject* thread = static_cast<ThreadObject*>(object);
    if (!thread->joined) {
      if (milliseconds != INFINITE) return WAIT_FAILED;  // only waits to the end are needed
      pthread_join(thread->thread, nullptr);
      thread->joined = true;
    }
    return WAIT_OBJECT_0;
  }
  if (object->kind == Kind::kEvent) {
    EventObject* event = static_cast<EventObject*>(object);
    const struct timespec deadline = deadlineAfter(milliseconds);
    pthread_mutex_lock(&event->lock);
    bool timedOut = false;
    while (!event->set && !timedOut) {
      if (milliseconds == INFINITE) pthread_cond_wait(&event->changed, &event->lock);
      else timedOut = pthread_cond_timedwait(&event->changed, &event->lock, &deadline) == ETIMEDOUT;
    }
    const bool signalled = event->set;
    if (signalled && !event->manualReset) event->set = false;
    pthread_mutex_unlock(&event->lock);
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  if (object->kind == Kind::kProcess) {
    ProcessObject* process = static_cast<ProcessObject*>(object);
    while (!process->finished) {
      int status = 0;
      const pid_t done = waitpid(process->pid, &status, milliseconds == INFINITE ? 0 : WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return WAIT_FAILED;
      if (done == 0) {
        if (milliseconds == 0) return WAIT_TIMEOUT;
        const DWORD step = milliseconds < 10 ? milliseconds : 10;
        usleep(step * 1000);
        milliseconds -= step;
        continue;
      }
      process->finished = true;
      process->exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                            : 0x80000000u | static_cast<DWORD>(WTERMSIG(status));
    }
    return WAIT_OBJECT_0;
  }
  return WAIT_FAILED;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
  if (!all) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) {
    if (WaitForSingleObject(handles[i], milliseconds) != WAIT_OBJECT_0) return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* code) {
  Object* object = objectOf(handle);
  if (object == nullptr || object->kind != Kind::kThread) return failWith(ERROR_INVALID_HANDLE);
  *code = static_cast<ThreadObject*>(object)->exitCode;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL GetProcessAffinityMask(HANDLE, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  const int bits = static_cast<int>(sizeof(DWORD_PTR) * 8);
  if (processors > bits) processors = bits;
  const DWORD_PTR mask = processors == bits ? ~static_cast<DWORD_PTR>(0) : (static_cast<DWORD_PTR>(1) << processors) - 1;
  *processMask = mask;
  *systemMask = mask;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  uint64_t total = 0, available = 0;
#if defined(__APPLE__)
  size_t length = sizeof total;
  if (sysctlbyname("hw.memsize", &total, &length, nullptr, 0) != 0) return failErrno();
  available = total / 2;
#else
  const long pages = sysconf(_SC_PHYS_PAGES), free = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return failErrno();
  total = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  available = free > 0 ? static_cast<uint64_t>(free) * static_cast<uint64_t>(page) : total / 2;
#endif
  status->dwMemoryLoad = total != 0 ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = total;
  status->ullAvailPageFile = available;
  // A 64-bit process: the address space is no limit.
  status->ullTotalVirtual = 1ull << 47;
  status->ullAvailVirtual = 1ull << 47;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* lock) {
  memset(lock, 0, sizeof *lock);
  mutexOf(lock);
}
void DeleteCriticalSection(CRITICAL_SECTION* lock) {
  if (lock->state == 2) pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(lock->bytes));
  lock->state = 0;
}
void EnterCriticalSection(CRITICAL_SECTION* lock) { pthread_mutex_lock(mutexOf(lock)); }
void LeaveCriticalSection(CRITICAL_SECTION* lock) { pthread_mutex_unlock(mutexOf(lock)); }
void AcquireSRWLockExclusive(SRWLOCK* lock) { pthread_mutex_lock(mutexOf(lock)); }
void ReleaseSRWLockExclusive(SRWLOCK* lock) { pthread_mutex_unlock(mutexOf(lock)); }
void InitializeConditionVariable(CONDITION_VARIABLE* condition) {
  memset(condition, 0, sizeof *condition);
  conditionOf(condition);
}
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* condition, CRITICAL_SECTION* lock, DWORD milliseconds) {
  return sleepOn(condition, lock, milliseconds);
}
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD milliseconds, ULONG) {
  return sleepOn(condition, lock, milliseconds);
}
void WakeConditionVariable(CONDITION_VARIABLE* condition) { pthread_cond_signal(conditionOf(condition)); }
void WakeAllConditionVariable(CONDITION_VARIABLE* condition) { pthread_cond_broadcast(conditionOf(condition)); }

BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN function, PVOID parameter, PVOID* context) {
  // 0 not run, 1 running, 2 done; a failed run goes back to 0 so that a later call retries.
  for (;;) {
    int state = __atomic_load_n(&once->state, __ATOMIC_ACQUIRE);
    if (state == 2) return TRUE;
    int expected = 0;
    if (state == 0 && __atomic_compare_exchange_n(&once->state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      const BOOL done = function(once, parameter, context);
      __atomic_store_n(&once->state, done ? 2 : 0, __ATOMIC_RELEASE);
      return done;
    }
    sched_yield();
  }
}

LONG InterlockedExchange(volatile LONG* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(volatile LONG* target, LONG value, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
LONG InterlockedIncrement(volatile LONG* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }

HANDLE GetProcessHeap() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(1)); }
void* HeapAlloc(HANDLE, DWORD, SIZE_T bytes) { return malloc(bytes != 0 ? bytes : 1); }
BOOL HeapFree(HANDLE, DWORD, void* block) {
  free(block);
  return TRUE;
}

BOOL WriteConsoleW(HANDLE output, const void* text, DWORD units, DWORD* written, void*) {
  if (written != nullptr) *written = 0;
  FileObject* file = fileOf(output);
  if (file == nullptr || !isatty(file->fd)) return failWith(ERROR_INVALID_HANDLE);
  char* bytes = utf8Of(static_cast<const wchar_t*>(text), units, false);
  if (bytes == nullptr) return failWith(ERROR_NOT_ENOUGH_MEMORY);
  DWORD put = 0;
  const BOOL done = WriteFile(output, bytes, static_cast<DWORD>(strlen(bytes)), &put, nullptr);
  free(bytes);
  if (done && written != nullptr) *written = units;
  return done;
}

void OutputDebugStringW(LPCWSTR) {}

HLOCAL LocalFree(HLOCAL block) {
  free(block);
  return nullptr;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD units) {
  char* key = utf8Of(name, unitsOf(name), false);
  const char* value = key != nullptr ? getenv(key) : nullptr;
  free(key);
  if (value == nullptr) {
    lastError = 203;  // ERROR_ENVVAR_NOT_FOUND
    return 0;
  }
  bool invalid = false;
  const size_t bytes = strlen(value);
  const int length = decodeUtf8(reinterpret_cast<const uint8_t*>(value), bytes, nullptr, 0, false, invalid);
  if (static_cast<DWORD>(length) + 1 > units) return static_cast<DWORD>(length) + 1;
  decodeUtf8(reinterpret_cast<const uint8_t*>(value), bytes, buffer, units, false, invalid);
  buffer[length] = 0;
  return static_cast<DWORD>(length);
}

ULONGLONG GetTickCount64() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetSystemTimeAsFileTime(FILETIME* time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = fileTimeOf(now);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  counter->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}

int MultiByteToWideChar(UINT, DWORD flags, const char* text, int bytes, LPWSTR out, int units) {
  if (text == nullptr) return static_cast<int>(failWith(ERROR_INVALID_PARAMETER));
  const size_t length = bytes < 0 ? strlen(text) + 1 : static_cast<size_t>(bytes);
  bool invalid = false;
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const int needed = decodeUtf8(reinterpret_cast<const uint8_t*>(text), length, nullptr, 0, strict, invalid);
  if (strict && invalid) return static_cast<int>(failWith(1113));  // ERROR_NO_UNICODE_TRANSLATION
  if (units == 0) return needed;
  if (needed > units) return static_cast<int>(failWith(ERROR_INSUFFICIENT_BUFFER));
  decodeUtf8(reinterpret_cast<const uint8_t*>(text), length, out, static_cast<size_t>(units), strict, invalid);
  return needed;
}

int WideCharToMultiByte(UINT, DWORD flags, LPCWSTR text, int units, char* out, int bytes, const char*, BOOL* usedDefault) {
  if (usedDefault != nullptr) *usedDefault = FALSE;
  if (text == nullptr) return static_cast<int>(failWith(ERROR_INVALID_PARAMETER));
  const size_t length = units < 0 ? unitsOf(text) + 1 : static_cast<size_t>(units);
  if ((flags & WC_ERR_INVALID_CHARS) != 0) {
    for (size_t i = 0; i < length; ++i) {
      const uint32_t unit = static_cast<uint32_t>(text[i]) & 0xFFFF;
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && (text[i + 1] & 0xFC00) == 0xDC00) {
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        return static_cast<int>(failWith(1113));
      }
    }
  }
  char* converted = utf8Of(text, length, false);
  if (converted == nullptr) return static_cast<int>(failWith(ERROR_NOT_ENOUGH_MEMORY));
  // utf8Of ends at a 0 unit's byte as well; count the bytes of every unit.
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t unit = static_cast<uint32_t>(text[i]) & 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && (text[i + 1] & 0xFC00) == 0xDC00) {
      count += 4;
      ++i;
    } else {
      count += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
  }
  if (bytes == 0) {
    free(converted);
    return static_cast<int>(count);
  }
  if (count > static_cast<size_t>(bytes)) {
    free(converted);
    return static_cast<int>(failWith(ERROR_INSUFFICIENT_BUFFER));
  }
  memcpy(out, converted, count);
  free(converted);
  return static_cast<int>(count);
}

DWORD LocaleNameToLCID(LPCWSTR name, DWORD) {
  static const struct {
    const char* tag;
    DWORD id;
  } kLocales[] = {{"en", 0x0409}, {"en-US", 0x0409}, {"de", 0x0407}, {"de-DE", 0x0407}, {"fr", 0x040C},
                  {"fr-FR", 0x040C}, {"es", 0x0C0A}, {"es-ES", 0x0C0A}, {"it", 0x0410}, {"it-IT", 0x0410},
                  {"pt-BR", 0x0416}, {"pt-PT", 0x0816}, {"nl", 0x0413}, {"nl-NL", 0x0413}, {"pl", 0x0415},
                  {"pl-PL", 0x0415}, {"cs", 0x0405}, {"cs-CZ", 0x0405}, {"sv", 0x041D}, {"sv-SE", 0x041D},
                  {"da", 0x0406}, {"da-DK", 0x0406}, {"fi", 0x040B}, {"fi-FI", 0x040B}, {"nb", 0x0414},
                  {"nb-NO", 0x0414}, {"tr", 0x041F}, {"tr-TR", 0x041F}, {"el", 0x0408}, {"el-GR", 0x0408},
                  {"ru", 0x0419}, {"ru-RU", 0x0419}, {"uk", 0x0422}, {"uk-UA", 0x0422}, {"ja", 0x0411},
                  {"ja-JP", 0x0411}, {"ko", 0x0412}, {"ko-KR", 0x0412}, {"zh-CN", 0x0804}, {"zh-TW", 0x0404},
                  {"ar", 0x0401}, {"ar-SA", 0x0401}, {"he", 0x040D}, {"he-IL", 0x040D}};
  if (name == nullptr) return 0;
  for (const auto& locale : kLocales) {
    size_t i = 0;
    for (; locale.tag[i] != '\0'; ++i) {
      const WCHAR unit = platformUpperUnit(name[i]);
      const WCHAR want = platformUpperUnit(static_cast<WCHAR>(locale.tag[i]));
      if (unit != want) break;
    }
    if (locale.tag[i] == '\0' && name[i] == 0) return locale.id;
  }
  return 0;
}

int lstrlenW(LPCWSTR text) { return text != nullptr ? static_cast<int>(unitsOf(text)) : 0; }
int StrCmpW(LPCWSTR first, LPCWSTR second) { return compareUnits(first, second); }
int lstrcmpW(LPCWSTR first, LPCWSTR second) {
  const int order = compareUnits(first != nullptr ? first : L"", second != nullptr ? second : L"");
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}
int lstrcmpiW(LPCWSTR first, LPCWSTR second) {
  const int order = compareUpper(first != nullptr ? first : L"", second != nullptr ? second : L"");
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

WCHAR platformUpperUnit(WCHAR unit) {
  if (unit >= L'a' && unit <= L'z') return static_cast<WCHAR>(unit - 32);
  if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF) || unit > 0xFFFF) return unit;
  const locale_t locale = caseLocale();
  if (locale == static_cast<locale_t>(0)) return unit;
  const wint_t upper = towupper_l(static_cast<wint_t>(unit), locale);
  // Only a mapping inside the Basic Multilingual Plane, as a UTF-16 unit can hold.
  return upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF) ? static_cast<WCHAR>(upper) : unit;
}

int CompareStringOrdinal(LPCWSTR first, int firstUnits, LPCWSTR second, int secondUnits, BOOL ignoreCase) {
  if (first == nullptr || second == nullptr) return static_cast<int>(failWith(ERROR_INVALID_PARAMETER));
  const size_t a = firstUnits < 0 ? unitsOf(first) : static_cast<size_t>(firstUnits);
  const size_t b = secondUnits < 0 ? unitsOf(second) : static_cast<size_t>(secondUnits);
  for (size_t i = 0; i < a && i < b; ++i) {
    const int x = ignoreCase ? platformUpperUnit(first[i]) : first[i];
    const int y = ignoreCase ? platformUpperUnit(second[i]) : second[i];
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  return a < b ? CSTR_LESS_THAN : a > b ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

int CompareStringW(DWORD, DWORD flags, LPCWSTR first, int firstUnits, LPCWSTR second, int secondUnits) {
  return CompareStringOrdinal(first, firstUnits, second, secondUnits, (flags & NORM_IGNORECASE) != 0);
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer, DWORD units, void* arguments) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0) {
    // Win32 ends a system message with "\r\n".
    const char* text = systemMessage(messageId);
    if (text == nullptr || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0 || buffer == nullptr)
      return static_cast<DWORD>(failWith(317));  // ERROR_MR_MID_NOT_FOUND
    const size_t length = strlen(text);
    wchar_t* copy = static_cast<wchar_t*>(malloc((length + 3) * sizeof(wchar_t)));
    if (copy == nullptr) return static_cast<DWORD>(failWith(ERROR_NOT_ENOUGH_MEMORY));
    for (size_t i = 0; i < length; ++i) copy[i] = static_cast<wchar_t>(text[i]);
    copy[length] = L'\r';
    copy[length + 1] = L'\n';
    copy[length + 2] = 0;
    *reinterpret_cast<wchar_t**>(buffer) = copy;
    return static_cast<DWORD>(length + 2);
  }
  if ((flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY)) !=
          (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY) ||
      source == nullptr || buffer == nullptr) {
    return static_cast<DWORD>(failWith(ERROR_INVALID_PARAMETER));
  }
  const wchar_t* format = static_cast<const wchar_t*>(source);
  const DWORD_PTR* values = static_cast<const DWORD_PTR*>(arguments);
  DWORD at = 0;
  bool full = false;
  auto put = [&](wchar_t unit) {
    if (at + 1 < units) buffer[at++] = unit;
    else full = true;
  };
  auto putNarrow = [&](const char* text) {
    for (; *text != '\0'; ++text) put(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
  };
  for (const wchar_t* p = format; *p != 0 && !full; ++p) {
    if (*p != L'%') {
      put(*p);
      continue;
    }
    ++p;
    if (*p == 0) break;
    if (*p == L'0') break;  // ends the message without a line break
    // A line break: "\n", the POSIX line end (Win32 writes "\r\n").
    if (*p == L'n') {
      put(L'\n');
      continue;
    }
    if (*p == L't') {
      put(L'\t');
      continue;
    }
    if (*p < L'1' || *p > L'9') {
      put(*p);  // "%%", "%.", "%!": the character itself
      continue;
    }
    int number = *p - L'0';
    if (p[1] >= L'0' && p[1] <= L'9') number = number * 10 + (*++p - L'0');
    const DWORD_PTR value = values[number - 1];
    // An optional "!printf-format!".
    char conversion[16] = "s";
    if (p[1] == L'!') {
      const wchar_t* end = p + 2;
      size_t n = 0;
      while (*end != 0 && *end != L'!' && n + 1 < sizeof conversion) conversion[n++] = static_cast<char>(*end++);
      conversion[n] = '\0';
      if (*end != L'!') return static_cast<DWORD>(failWith(ERROR_INVALID_PARAMETER));
      p = end;
    }
    const size_t conversionLength = strlen(conversion);
    const char kind = conversionLength > 0 ? conversion[conversionLength - 1] : 's';
    if (kind == 's' || kind == 'S') {
      const wchar_t* text = reinterpret_cast<const wchar_t*>(value);
      for (; text != nullptr && *text != 0; ++text) put(*text);
      continue;
    }
    // A number: the conversion's flags and width with a 32-bit value, as on Win32.
    char pattern[24];
    char digits[48];
    snprintf(pattern, sizeof pattern, "%%%.*s%c", static_cast<int>(conversionLength - 1), conversion, kind);
    if (kind == 'd' || kind == 'i') snprintf(digits, sizeof digits, pattern, static_cast<int>(static_cast<int32_t>(value)));
    else snprintf(digits, sizeof digits, pattern, static_cast<unsigned>(static_cast<uint32_t>(value)));
    putNarrow(digits);
  }
  if (full) return static_cast<DWORD>(failWith(ERROR_INSUFFICIENT_BUFFER));
  buffer[at] = 0;
  return at;
}

HANDLE platformRunShellCommand(LPCWSTR commandLine) {
  char* command = utf8Of(commandLine, unitsOf(commandLine), false);
  if (command == nullptr) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  ProcessObject* process = new (std::nothrow) ProcessObject();
  if (process == nullptr) {
    free(command);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  const pid_t child = fork();
  if (child == 0) {
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    char* arguments[] = {shell, flag, command, nullptr};
    execve(shell, arguments, environ);
    _exit(127);
  }
  free(command);
  if (child < 0) {
    lastError = errorFor(errno);
    delete process;
    return nullptr;
  }
  process->pid = child;
  return process;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* code) {
  Object* object = objectOf(handle);
  if (object == nullptr || object->kind != Kind::kProcess) return failWith(ERROR_INVALID_HANDLE);
  ProcessObject* process = static_cast<ProcessObject*>(object);
  *code = process->finished ? process->exitCode : 259;  // STILL_ACTIVE
  return TRUE;
}

wchar_t** platformWideArguments(int argc, char** argv) {
  wchar_t** wide = static_cast<wchar_t**>(calloc(static_cast<size_t>(argc) + 1, sizeof(wchar_t*)));
  if (wide == nullptr) return nullptr;
  for (int i = 0; i < argc; ++i) {
    bool invalid = false;
    const size_t bytes = strlen(argv[i]);
    const int units = decodeUtf8(reinterpret_cast<const uint8_t*>(argv[i]), bytes, nullptr, 0, false, invalid, true);
    wide[i] = static_cast<wchar_t*>(malloc((static_cast<size_t>(units) + 1) * sizeof(wchar_t)));
    if (wide[i] == nullptr) return nullptr;
    decodeUtf8(reinterpret_cast<const uint8_t*>(argv[i]), bytes, wide[i], static_cast<size_t>(units), false, invalid, true);
    wide[i][units] = 0;
  }
  return wide;
}
