// The POSIX side of the tools' platform: the part of the Win32 API that the vendor tools and
// their shared code call, with Win32's names, types and results, over POSIX (Linux and
// macOS; nothing Linux-only). Only what the tools need is here; a call outside it does not
// compile, so nothing falls back silently.
//
// Strings: a wchar_t holds one UTF-16 code unit. Paths are converted to UTF-8 at the system
// call, "\" taken as "/" (as the Win32 side takes "/" as "\"). Handles are heap objects
// behind HANDLE (files, mappings, searches, threads, processes); CloseHandle frees any of them.
// Errors: GetLastError answers the Win32 code for the failed call's errno (the ones the
// tools look at: file not found, exists, access denied, disk full, anything else
// ERROR_GEN_FAILURE).
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef wchar_t WCHAR;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HLOCAL;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef DWORD* LPDWORD;
typedef long HRESULT;
typedef intptr_t LONG_PTR;
typedef uint16_t LANGID;
typedef void* HRSRC;
typedef void* HGLOBAL;
typedef BOOL (*ENUMRESNAMEPROCW)(HMODULE, LPCWSTR, LPWSTR, LONG_PTR);
typedef BOOL (*ENUMRESLANGPROCW)(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR);

#define TRUE 1
#define FALSE 0
#define WINAPI
#define CALLBACK
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define IsReparseTagNameSurrogate(tag) (((tag) & 0x20000000u) != 0)
#define MAKEINTRESOURCEW(id) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(id))))

#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)
#define MAKELANGID(primary, sub) (static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))
#define PRIMARYLANGID(id) (static_cast<WORD>(id) & 0x3FF)
#define SUBLANGID(id) (static_cast<WORD>(id) >> 10)
#define LANGIDFROMLCID(lcid) (static_cast<LANGID>(lcid))
#define LANG_CHINESE 0x04
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define SUBLANG_CHINESE_HONGKONG 0x03
#define SUBLANG_CHINESE_MACAU 0x05
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define VS_VERSION_INFO 1
#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VOS__WINDOWS32 0x00000004u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u
#define VFT2_UNKNOWN 0x00000000u
#define S_OK 0L
#define SUCCEEDED(hr) ((hr) >= 0)
#define FAILED(hr) ((hr) < 0)
#define LOCALE_INVARIANT 0x007Fu
#define NORM_IGNORECASE 0x1u

// Error codes.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_HANDLE_EOF 38u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NO_MORE_FILES 18u

// File access, sharing, creation and attributes.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define DELETE 0x00010000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_READ 0x4u
#define FILE_MAP_WRITE 0x2u

// Strings.
#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_ERR_INVALID_CHARS 0x80u
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u
#define FORMAT_MESSAGE_FROM_STRING 0x400u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x2000u

#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x10000u
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define LOAD_LIBRARY_AS_DATAFILE 0x2u
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION;

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX;

typedef struct _SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;

// Locks, condition variables, one-time initialisation: fixed-size storage for the POSIX
// objects (a pthread mutex and condition variable fit in 64 bytes on Linux and macOS; checked
// where they are used), made on first use where Win32 has a static initialiser.
typedef struct _PLATFORM_LOCK_STORAGE {
  alignas(16) unsigned char bytes[64];
  volatile int state;
} PLATFORM_LOCK_STORAGE;
typedef PLATFORM_LOCK_STORAGE CRITICAL_SECTION;
typedef PLATFORM_LOCK_STORAGE SRWLOCK;
typedef struct _CONDITION_VARIABLE {
  alignas(16) unsigned char bytes[64];
  volatile int state;
} CONDITION_VARIABLE;
#define SRWLOCK_INIT {{0}, 0}
#define CONDITION_VARIABLE_INIT {{0}, 0}
typedef struct _INIT_ONCE {
  volatile int state;
} INIT_ONCE, *PINIT_ONCE;
#define INIT_ONCE_STATIC_INIT {0}
typedef BOOL (*PINIT_ONCE_FN)(PINIT_ONCE, PVOID, PVOID*);
typedef DWORD (*LPTHREAD_START_ROUTINE)(void*);

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// Errors and handles.
DWORD GetLastError();
void SetLastError(DWORD error);
BOOL CloseHandle(HANDLE handle);

// Files.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileType(HANDLE file);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
DWORD GetTempPathW(DWORD units, LPWSTR buffer);
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR path);
DWORD GetFullPathNameW(LPCWSTR path, DWORD units, LPWSTR buffer, LPWSTR* filePart);
BOOL SetCurrentDirectoryW(LPCWSTR path);
DWORD GetCurrentDirectoryW(DWORD units, LPWSTR buffer);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD units);
HANDLE GetStdHandle(DWORD which);
// Makes handle the process's standard handle which (for what is written through
// GetStdHandle afterwards); the one it replaces stays open.
BOOL SetStdHandle(DWORD which, HANDLE handle);
// Succeeds on a terminal only (mode 0).
BOOL GetConsoleMode(HANDLE handle, DWORD* mode);
// rename(); without MOVEFILE_REPLACE_EXISTING an existing target is refused.
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
DWORD GetCurrentProcessId();

// Mappings: CreateFileMappingW over a file handle, one view of all of it or of a range.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// Directory listings: "<folder>/*" only. The entries come sorted as NTFS (and Wine) list
// them: by their names in upper case, unit by unit, ties by the names themselves; "." and
// ".." first. A symbolic link is reported with FILE_ATTRIBUTE_REPARSE_POINT.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// Threads and waiting.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* id);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
void Sleep(DWORD milliseconds);
HANDLE GetCurrentProcess();
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// Events: manual-reset or automatic; WaitForSingleObject waits for them with a time-out.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);

void InitializeCriticalSection(CRITICAL_SECTION* lock);
void DeleteCriticalSection(CRITICAL_SECTION* lock);
void EnterCriticalSection(CRITICAL_SECTION* lock);
void LeaveCriticalSection(CRITICAL_SECTION* lock);
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
void InitializeConditionVariable(CONDITION_VARIABLE* condition);
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* condition, CRITICAL_SECTION* lock, DWORD milliseconds);
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD milliseconds, ULONG flags);
void WakeConditionVariable(CONDITION_VARIABLE* condition);
void WakeAllConditionVariable(CONDITION_VARIABLE* condition);
BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN function, PVOID parameter, PVOID* context);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG value, LONG comparand);
LONG InterlockedIncrement(volatile LONG* target);

// Memory: the C library's heap.
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
HLOCAL LocalFree(HLOCAL block);

// Console and debugger. WriteConsoleW succeeds only on a terminal (as UTF-8).
BOOL WriteConsoleW(HANDLE output, const void* text, DWORD units, DWORD* written, void* reserved);
void OutputDebugStringW(LPCWSTR text);

// Environment and time.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD units);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Strings. Conversions between UTF-8 and UTF-16 (CP_UTF8; CP_ACP is taken as UTF-8), with
// Win32's rules: a lone surrogate or an invalid byte becomes U+FFFD unless the
// ERR_INVALID_CHARS flag is given, which fails the call. lstrcmpW and lstrcmpiW compare as
// CompareStringOrdinal does (the tools compare only their own ASCII names with them).
// The language identifier of a locale name: the tags of the languages the system carries,
// alone or with their usual region ("de", "de-DE"); 0 for any other.
DWORD LocaleNameToLCID(LPCWSTR name, DWORD flags);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int bytes, LPWSTR out, int units);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int units, char* out, int bytes,
                        const char* defaultChar, BOOL* usedDefault);
int lstrlenW(LPCWSTR text);
int lstrcmpW(LPCWSTR first, LPCWSTR second);
int lstrcmpiW(LPCWSTR first, LPCWSTR second);
int StrCmpW(LPCWSTR first, LPCWSTR second);
int CompareStringOrdinal(LPCWSTR first, int firstUnits, LPCWSTR second, int secondUnits, BOOL ignoreCase);
// Upper case of one UTF-16 unit as Windows' file system compares names (the simple case
// mapping of the Basic Multilingual Plane); a surrogate stays as it is.
WCHAR platformUpperUnit(WCHAR unit);
// CompareStringW for LOCALE_INVARIANT, with NORM_IGNORECASE or none: as CompareStringOrdinal.
int CompareStringW(DWORD locale, DWORD flags, LPCWSTR first, int firstUnits, LPCWSTR second, int secondUnits);
// FormatMessageW, FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER (with
// FORMAT_MESSAGE_IGNORE_INSERTS): Windows' own English text of the error codes above (the
// block freed with LocalFree); or FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY:
// "%1".."%99" (a string, or "!d!", "!u!", "!x!", "!X!", "!ls!", "!s!" formats of a
// pointer-sized argument), "%t", "%n", "%%", "%0"; answers the units written (0 when the
// result does not fit).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD units,
                     void* arguments);

// Running a command: the command line as one string, run by /bin/sh -c (the POSIX side of
// cmd.exe /c); answers the child's handle for WaitForSingleObject and GetExitCodeProcess.
HANDLE platformRunShellCommand(LPCWSTR commandLine);
BOOL GetExitCodeProcess(HANDLE process, DWORD* code);

// The command line as Win32 gives it to wmain: argv converted from UTF-8 (invalid bytes as
// U+FFFD). Answers heap blocks that live for the process.
wchar_t** platformWideArguments(int argc, char** argv);

// COM: nothing to initialise here (the tools use no COM object outside Windows).
#define COINIT_APARTMENTTHREADED 0x2
inline HRESULT CoInitialize(void*) { return S_OK; }
inline HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
inline void CoUninitialize() {}

// Programs read as data (LOAD_LIBRARY_AS_DATAFILE only): the file's resources, read by the
// project's PE resource reader (tools/pe/pe_resources.h). FindResourceW answers the resource
// in the neutral language, else US English, else the first; FindResourceExW exactly the
// language. Types and names are integers (MAKEINTRESOURCEW) or strings, compared without case.
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR parameter);
BOOL EnumResourceLanguagesW(HMODULE module, LPCWSTR type, LPCWSTR name, ENUMRESLANGPROCW callback, LONG_PTR parameter);

// The version resource of a program file: GetFileVersionInfoW copies it into a block that
// VerQueryValueW reads ("\\" the fixed part, "\\StringFileInfo\\<table>\\<key>" a text,
// answered as wchar_t units kept in the same block).
DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD bytes, void* block);
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** value, UINT* units);
