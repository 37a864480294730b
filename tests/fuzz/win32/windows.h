// The few Win32 types, constants and calls that the readers under fuzzing use, for a native
// build with clang (-fshort-wchar: wchar_t is UTF-16 as under mingw). The calls are served
// by win32_memory.cpp over an in-memory file system and registry that each target fills;
// nothing here touches the host's files. Declarations only where the readers need them.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define CONST const
#define FAR
#define NEAR
#define VOID void

// BOOL is a full int, so test it against zero. Comparing with TRUE would miss any other nonzero
// success value.
typedef int BOOL;
// BOOLEAN takes one byte where BOOL takes four. The information structs below depend on that
// difference for their layout.
typedef unsigned char BYTE, BOOLEAN, UCHAR;
typedef uint16_t WORD, USHORT, LANGID;
// Fixed-width types keep these at 32 bits, because long is 64 bits wide on many native hosts and
// would change struct layouts and wraparound.
typedef uint32_t DWORD, UINT, ULONG, LCID, *LPDWORD, *PDWORD;
typedef int32_t LONG, INT, HRESULT, LSTATUS;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG, DWORD64;
// These follow the pointer size, so a pointer survives a round trip through LPARAM or ULONG_PTR.
// DWORD would cut it on a 64-bit host.
typedef intptr_t INT_PTR, LONG_PTR, LPARAM;
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR, SIZE_T, WPARAM;
typedef DWORD_PTR* PDWORD_PTR;
// Two bytes only with -fshort-wchar. On a host whose own wchar_t is four bytes, the C library's
// wide functions would misread these strings.
typedef wchar_t WCHAR;
typedef char CHAR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef BOOL* LPBOOL;
typedef LONG* PLONG;
// A pointer to a struct that is only named here gives the handle its own type. A plain HANDLE then
// does not convert to HKEY without a cast.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef struct HWND__* HWND;
typedef DWORD ACCESS_MASK, REGSAM, SECURITY_INFORMATION;
typedef void* PSECURITY_DESCRIPTOR;
typedef void* PSID;
// In C++ the empty list means no parameters, so a pointer from GetProcAddress must be cast to the
// real signature before a call with arguments.
typedef int (*FARPROC)();

#define TRUE 1
#define FALSE 0
// The count includes the terminating null, which leaves 259 units for the path itself.
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// Failure from CreateFileW and FindFirstFileW is this all-ones value, not null, whereas
// CreateFileMappingW and CreateThread report failure as null. Each caller needs the matching test.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
// All bits are set, so a failed query seems to have each attribute: 0xFFFFFFFF &
// FILE_ATTRIBUTE_DIRECTORY is 0x10. Compare with this value before testing bits.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define S_OK 0
#define S_FALSE 1
// The literal is unsigned. The cast makes it -2147467259, and that sign is what FAILED tests.
#define E_FAIL static_cast<HRESULT>(0x80004005)
// Any value from zero up passes, including S_FALSE, so code that needs exactly S_OK must compare
// with it.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
// The same bit as FILE_READ_DATA; its meaning depends on whether the handle is for a folder or a
// file.
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
// The dispositions are consecutive numbers, not bits. Exactly one is passed, and combining them
// would name another: 1 | 2 is OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_SYSTEM 0x4u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
// File flags share one CreateFileW parameter with the attributes. This value equals GENERIC_READ
// and the next equals GENERIC_WRITE, so swapping the access and flags arguments still compiles.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
// CreateFileW needs this flag to open a folder.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// Opens a link itself instead of its target, which matters to code that must not act through a
// link.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
// With this flag a null target asks for deletion at the next restart, and a given target for a
// move. The change log has a separate kind for each.
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u
#define MOVEFILE_WRITE_THROUGH 0x8u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u
#define MEM_RELEASE 0x8000u
// View access and page protection use different numbers: FILE_MAP_READ is 4, as is PAGE_READWRITE,
// and FILE_MAP_WRITE is 2, as is PAGE_READONLY. The compiler accepts either in place of the other.
#define FILE_MAP_READ 0x4u
#define FILE_MAP_WRITE 0x2u
#define FILE_MAP_ALL_ACCESS 0xF001Fu
#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003u
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu
// Tests bit 29, which marks a tag that stands for another named place. Both tags above have it:
// 0xA0000003 & 0x20000000 is nonzero.
#define IsReparseTagNameSurrogate(tag) (((tag) & 0x20000000u) != 0)

#define CP_ACP 0
#define CP_UTF8 65001
// Makes malformed input fail the conversion. Without it bad UTF-8 bytes are replaced, and
// different inputs could end up as the same text.
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_ERR_INVALID_CHARS 0x80u
// Subtracting 2 turns these results into the usual negative, zero or positive order. Zero means
// the call failed, so check for it first or a failure reads as "less than".
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define NORM_IGNORECASE 0x1u
#define LINGUISTIC_IGNORECASE 0x10u
#define LCMAP_LOWERCASE 0x100u
#define LCMAP_UPPERCASE 0x200u
#define LOCALE_INVARIANT 0x007F
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NAME_INVARIANT L""
#define LOCALE_ALLOW_NEUTRAL_NAMES 0x08000000u
// The primary language fills the low 10 bits and the sublanguage the bits above. LANG_CHINESE 4
// with SUBLANG_CHINESE_SIMPLIFIED 2 gives 2 << 10 | 4, or 0x804.
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
// Undoes MAKELANGID: 0x804 & 0x3FF is 4, and SUBLANGID gives 0x804 >> 10, which is 2.
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3FF)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#define LANGIDFROMLCID(l) (static_cast<WORD>(l))
// Carries a 16-bit number in a pointer parameter. The result points to no text, so test it with
// IS_INTRESOURCE before reading through it.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define RT_RCDATA MAKEINTRESOURCEW(10)
// The argument is evaluated twice, so pass no expression with side effects, such as a pointer
// being advanced.
#define IS_HIGH_SURROGATE(c) ((c) >= 0xD800 && (c) <= 0xDBFF)
#define IS_LOW_SURROGATE(c) ((c) >= 0xDC00 && (c) <= 0xDFFF)
#define IS_SURROGATE_PAIR(h, l) (IS_HIGH_SURROGATE(h) && IS_LOW_SURROGATE(l))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))

// The roots are fixed numbers in pointer form, usable as a parent key without opening them first.
// They address no memory and must not be dereferenced.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
// The two view flags are combined with the access rights, at most one at a time. They choose which
// registry view a 32-bit or 64-bit program sees.
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
// A ready-made sum that includes READ_CONTROL, KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS.
// KEY_WRITE is READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, or 0x20000 + 2 + 4.
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_PROGRAM_FILESX86 0x002A
#define CSIDL_PROGRAM_FILES_COMMON 0x002B
#define CSIDL_COMMON_DOCUMENTS 0x002E
// Combined with a folder number, as in 0x8000 | CSIDL_APPDATA = 0x801A, so mask it off before
// comparing folder numbers.
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

// The halves overlay QuadPart with the low one first, which is right on a little-endian host:
// HighPart 1 and LowPart 0 read as 4294967296. HighPart is signed, so the whole can be negative.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
} ULARGE_INTEGER;
// Two 32-bit halves need only 4-byte alignment. Copy them into a ULARGE_INTEGER to compare or
// subtract times, rather than casting the pointer to a 64-bit type.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED {
  ULONG_PTR Internal, InternalHigh;
  DWORD Offset, OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
// The high half of the size comes before the low half, the reverse of LARGE_INTEGER, so the pair
// cannot be copied over as one block. cFileName holds a bare name, to which the caller adds the
// folder.
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow;
  DWORD dwReserved0, dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD dwVolumeSerialNumber, nFileSizeHigh, nFileSizeLow, nNumberOfLinks, nFileIndexHigh, nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;
typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;
// The value chosen here decides which struct the untyped information pointer must address, and the
// size argument must match it. The numbers are explicit because 7 and 8 are skipped.
typedef enum _FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileStandardInfo = 1,
  FileNameInfo = 2,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
  FileAllocationInfo = 5,
  FileEndOfFileInfo = 6,
  FileAttributeTagInfo = 9,
} FILE_INFO_BY_HANDLE_CLASS;
typedef struct _FILE_ATTRIBUTE_TAG_INFO {
  DWORD FileAttributes;
  DWORD ReparseTag;
} FILE_ATTRIBUTE_TAG_INFO;
typedef struct _FILE_ALLOCATION_INFO {
  LARGE_INTEGER AllocationSize;
} FILE_ALLOCATION_INFO;
typedef struct _FILE_END_OF_FILE_INFO {
  LARGE_INTEGER EndOfFile;
} FILE_END_OF_FILE_INFO;
typedef struct _FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
} FILE_DISPOSITION_INFO;
typedef struct _FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  DWORD FileAttributes;
} FILE_BASIC_INFO;
// Users rely only on the address. Initialize it before the first Enter, and do not copy or move it
// while in use.
typedef struct _CRITICAL_SECTION {
  void* opaque[8];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
typedef struct _CONDITION_VARIABLE {
  void* opaque[8];
} CONDITION_VARIABLE, *PCONDITION_VARIABLE;
typedef struct _INIT_ONCE {
  void* Ptr;
} INIT_ONCE, *PINIT_ONCE;
// Static initialization makes the object ready before any code runs, so InitOnceExecuteOnce needs
// no earlier setup call.
#define INIT_ONCE_STATIC_INIT {nullptr}
typedef BOOL(WINAPI* PINIT_ONCE_FN)(PINIT_ONCE, PVOID, PVOID*);
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

// The calls, implemented over the in-memory platform (win32_memory.cpp).
DWORD GetLastError();
// Set the error to zero before a call whose zero result can also be valid, so that GetLastError
// can tell the cases apart.
void SetLastError(DWORD error);
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// On failure the result is null and the old block still belongs to the caller. Assigning the
// result straight to the only pointer would leak it.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
HLOCAL LocalFree(HLOCAL block);
LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect);
// With MEM_RELEASE, bytes must be zero and address the base that VirtualAlloc returned.
BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD type);
LPWSTR GetCommandLineW();

// A byteCount of -1 means null-terminated input, and the result then counts the null. A unitCount
// of zero asks for the needed size, so callers usually call twice. Zero returned means failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteCount, LPWSTR units, int unitCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR units, int unitCount, LPSTR bytes, int byteCount,
                        LPCSTR defaultChar, LPBOOL usedDefault);
// Gives the CSTR_ values, not a signed order like lstrcmpW, so testing this result against zero
// for equality is wrong.
int CompareStringOrdinal(LPCWSTR first, int firstCount, LPCWSTR second, int secondCount, BOOL ignoreCase);
int CompareStringW(LCID locale, DWORD flags, LPCWSTR first, int firstCount, LPCWSTR second, int secondCount);
int CompareStringEx(LPCWSTR locale, DWORD flags, LPCWSTR first, int firstCount, LPCWSTR second, int secondCount,
                    void* version, LPVOID reserved, LPARAM param);
int LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int sourceCount, LPWSTR destination, int destinationCount);
int lstrcmpW(LPCWSTR first, LPCWSTR second);
int lstrcmpiW(LPCWSTR first, LPCWSTR second);
int lstrlenW(LPCWSTR text);
LPWSTR CharUpperW(LPWSTR text);
LCID LocaleNameToLCID(LPCWSTR name, DWORD flags);
LANGID GetUserDefaultUILanguage();

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Success with a read count of zero marks the end of a file, so a read loop must check the count
// as well as the result.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method);
// Cuts or extends the file at the current position, so SetFilePointerEx has to come first.
BOOL SetEndOfFile(HANDLE file);
BOOL CloseHandle(HANDLE handle);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
// Zero for both size halves means the current file size, so an empty file cannot be mapped that
// way and needs its own path in the caller.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);
BOOL FlushViewOfFile(LPCVOID view, SIZE_T bytes);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL DeleteFileW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
// FALSE ends the listing normally only when the last error is ERROR_NO_MORE_FILES; other errors
// mean the listing is incomplete. The handle is closed with FindClose, not CloseHandle.
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW found);
BOOL FindClose(HANDLE find);
// Returns the length without the null when the path fits, but the needed size with it when not.
// For C:\a that is 4 or 5, so a result of units or more means the buffer was not filled.
DWORD GetFullPathNameW(LPCWSTR path, DWORD units, LPWSTR buffer, LPWSTR* filePart);
DWORD GetTempPathW(DWORD units, LPWSTR buffer);
// The buffer comes before its size here, the reverse of GetTempPathW.
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT units);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT units);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD units);
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// Registry calls return the error code itself, so success is zero and GetLastError is not the
// place to look.
LSTATUS RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key);
LSTATUS RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// The size is in bytes, in and out. Stored text may lack its terminating null or have an odd byte
// count, so a reader must bound and terminate it itself.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved);

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HMODULE GetModuleHandleW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void InitializeConditionVariable(PCONDITION_VARIABLE condition);
// Can wake without the condition being true, so the caller tests its condition again in a loop
// while holding the section.
BOOL SleepConditionVariableCS(PCONDITION_VARIABLE condition, LPCRITICAL_SECTION section, DWORD milliseconds);
void WakeAllConditionVariable(PCONDITION_VARIABLE condition);
void WakeConditionVariable(PCONDITION_VARIABLE condition);
BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN function, PVOID parameter, LPVOID* context);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD id);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
HANDLE GetCurrentProcess();
void OutputDebugStringW(LPCWSTR text);
#include <stdarg.h>
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPWSTR buffer, DWORD size,
                     va_list* arguments);
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_CHINESE 0x04
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define SUBLANG_CHINESE_HONGKONG 0x03
#define SUBLANG_CHINESE_SINGAPORE 0x04
#define SUBLANG_CHINESE_MACAU 0x05
#define HEAP_ZERO_MEMORY 0x8u
// FileName extends past the struct, so the caller allocates room for the whole name.
// FileNameLength counts bytes without the null: a two-unit name gives 4.
typedef struct _FILE_RENAME_INFO {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
} FILE_RENAME_INFO;
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD units, DWORD flags);
int CompareStringA(LCID locale, DWORD flags, LPCSTR first, int firstCount, LPCSTR second, int secondCount);
LPWSTR CharLowerW(LPWSTR text);
BOOL PathIsDirectoryEmptyW(LPCWSTR path);
// Security: the fuzz platform has no owners or tokens; every call fails.
typedef enum _WELL_KNOWN_SID_TYPE { WinLocalSystemSid = 22, WinBuiltinAdministratorsSid = 26 } WELL_KNOWN_SID_TYPE;
typedef enum _SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1, SE_REGISTRY_KEY = 4 } SE_OBJECT_TYPE;
typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenElevation = 20 } TOKEN_INFORMATION_CLASS;
typedef struct _SID_AND_ATTRIBUTES { PSID Sid; DWORD Attributes; } SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER { SID_AND_ATTRIBUTES User; } TOKEN_USER;
typedef void* PACL;
// The largest SID: 8 bytes of header and 15 sub-authorities of 4 bytes, 8 + 60 = 68.
#define SECURITY_MAX_SID_SIZE 68
#define OWNER_SECURITY_INFORMATION 0x1u
#define DACL_SECURITY_INFORMATION 0x4u
#define TOKEN_QUERY 0x8u
BOOL IsValidSid(PSID sid);
BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type);
BOOL EqualSid(PSID first, PSID second);
// Returns an error code, so failure is nonzero here, while the BOOL calls around it fail with
// zero.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, LPDWORD needed);
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
// Slot 0 is valid, so a failed TlsAlloc is recognized only by this value.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_MAXIMUM_PARAMETERS 15
typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD;
// Holds both the 64-bit and the 32-bit register names so that code for either compiles. The layout
// is not the system's CONTEXT.
typedef struct _CONTEXT {
  DWORD64 Rsp, Rip;
  DWORD Esp, Eip;
} CONTEXT;
typedef struct _EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;
typedef LONG(CALLBACK* PVECTORED_EXCEPTION_HANDLER)(EXCEPTION_POINTERS*);
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
DWORD TlsAlloc();
BOOL TlsFree(DWORD slot);
LPVOID TlsGetValue(DWORD slot);
BOOL TlsSetValue(DWORD slot, LPVOID value);
// Increment and decrement return the new value, while the exchange calls below return the old one.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
// The new value comes before the expected one. The swap took place exactly when the returned old
// value equals comparand.
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds);
// Follows the length rule of GetFullPathNameW: without the null if it fits, the needed size with
// it if not. The variable can change between two calls, so check the second result too.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD units);
BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
// The cast wraps to 4294967286, since the parameter of GetStdHandle is unsigned.
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u
HANDLE GetStdHandle(DWORD which);
DWORD GetFileType(HANDLE file);
BOOL WriteConsoleW(HANDLE console, const void* text, DWORD units, LPDWORD written, LPVOID reserved);
// The 2-byte magic and 58 unused bytes put e_lfanew at offset 60, where the file format has it.
// Its value comes from the file, so check its range before following it.
typedef struct _IMAGE_DOS_HEADER {
  WORD e_magic;
  WORD e_unused[29];
  LONG e_lfanew;
} IMAGE_DOS_HEADER;
// Cut off after Subsystem, which lies at 2 + 66 = 68 in both the 32-bit and 64-bit formats. Take
// the true header length from SizeOfOptionalHeader, not from sizeof.
typedef struct _IMAGE_OPTIONAL_HEADER {
  WORD Magic;
  BYTE unused[66];
  WORD Subsystem;
} IMAGE_OPTIONAL_HEADER;
typedef struct _IMAGE_FILE_HEADER {
  WORD Machine, NumberOfSections;
  DWORD TimeDateStamp, PointerToSymbolTable, NumberOfSymbols;
  WORD SizeOfOptionalHeader, Characteristics;
} IMAGE_FILE_HEADER;
// The signature (4 bytes) and file header (20) put OptionalHeader at 24 and Subsystem at 24 + 68 =
// 92. A reader needs at least 94 bytes from e_lfanew on.
typedef struct _IMAGE_NT_HEADERS {
  DWORD Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER OptionalHeader;
} IMAGE_NT_HEADERS;
#define IMAGE_SUBSYSTEM_WINDOWS_GUI 2
#define IMAGE_SUBSYSTEM_WINDOWS_CUI 3
// With this flag the buffer parameter is really the address of a pointer, cast to LPWSTR. The text
// it receives is released with LocalFree.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100u
#define FORMAT_MESSAGE_FROM_STRING 0x400u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x2000u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u
// Leaves markers such as %1 in the text. Without it, a system message with markers would read
// arguments that the caller may not have supplied.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
