// The setup module's package archives: the "IPRT" resources found in it, in identifier
// order, and the destination that each identifier names.
#pragma once
#include <stdint.h>
#include <windows.h>

// The meaning of a resource identifier: where its archive is unpacked.
enum class DestinationKind : uint32_t {
  InstallDir32 = 1,   // installDir, 32-bit installs only
  InstallDir64 = 2,   // installDir, 64-bit installs only
  InstallDirAny = 3,  // installDir, always
  CommonAppData = 4,  // CSIDL_COMMON_APPDATA (35) + productName
  LocalAppData = 5,   // CSIDL_LOCAL_APPDATA (28) + productName
  TempDir = 6,        // the run's temporary directory; not recorded, not counted
  Documents = 7,      // CSIDL_PERSONAL (5) + productName
};

// The resource type that carries package archives.
extern const wchar_t kPackageResourceType[];

// One package archive found in the setup module.
struct PackageResource {
  HRSRC handle;   // FindResourceW for id and "IPRT"
  uint32_t size;  // SizeofResource: the archive's length in bytes
  uint32_t id;    // the 16-bit identifier; its meaning is a DestinationKind
};

// The archives of one setup module in the order found. Owns its array (process heap);
// module is borrowed: the install sequence loads and frees it.
class PackageResourceList {
 public:
  explicit PackageResourceList(HMODULE setupModule);
  ~PackageResourceList();
  PackageResourceList(const PackageResourceList&) = delete;
  PackageResourceList& operator=(const PackageResourceList&) = delete;

  // Does nothing when n <= capacity. Otherwise allocates n + 10 slots, copies the count
  // used items, zero-fills the rest, frees the old array and sets capacity to n + 10. When
  // the heap refuses, the list keeps its array and capacity and is marked incomplete.
  void reserve(uint32_t n);
  // Reserves count + 1 and stores resource at index count; adds its size to totalSize.
  // Returns false (and marks the list incomplete) when there was no room.
  bool append(const PackageResource& resource);
  // False once an item could not be stored: the list then lacks a payload of the module.
  bool complete() const { return complete_; }

  PackageResource* items;
  uint32_t capacity;
  uint32_t count;
  uint32_t totalSize;  // sum of size over every item, whatever its kind
  HMODULE module;

 private:
  bool complete_;
};

// The EnumResourceNamesW callback. list is the PackageResourceList. A string name is
// ignored; an integer identifier is looked up in list's module and appended. Returns TRUE
// always, so that the enumeration goes on.
BOOL CALLBACK collectPackageResource(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR list);
