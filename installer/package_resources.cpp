/*
 * Gathers the setup module's archives into a growable array while EnumResourceNamesW runs. The
 * callback turns an integer name into a handle and size, and append gets room from reserve before
 * storing them. A failed allocation does not stop the enumeration but clears complete_, which
 * nothing sets again, so one test afterwards is enough.
 */
#include "installer/package_resources.h"

#include "foundation/memory.h"

const wchar_t kPackageResourceType[] = L"IPRT";

PackageResourceList::PackageResourceList(HMODULE setupModule)
    : items(nullptr), capacity(0), count(0), totalSize(0), module(setupModule), complete_(true) {}

PackageResourceList::~PackageResourceList() { memoryFree(items); }

void PackageResourceList::reserve(uint32_t n) {
  if (n <= capacity) return;
  // n + 10 cannot wrap for any count an enumeration of 16-bit identifiers reaches, but the
  // check keeps the size arithmetic honest for every n.
  if (n > 0xFFFFFFFFu - 10) {
    complete_ = false;
    return;
  }
  // The spare slots save allocations: the first append gets 11 slots, and the twelfth asks for 12
  // and gets 22.
  const uint32_t slots = n + 10;
  PackageResource* grown = memoryAllocArray<PackageResource>(slots);
  if (grown == nullptr) {
    complete_ = false;
    return;
  }
  for (uint32_t i = 0; i < slots; ++i) {
    if (i < count) {
      grown[i] = items[i];
    } else {
      grown[i].handle = nullptr;
      grown[i].size = 0;
      grown[i].id = 0;
    }
  }
  memoryFree(items);
  items = grown;
  capacity = slots;
}

bool PackageResourceList::append(const PackageResource& resource) {
  reserve(count + 1);
  // reserve returns nothing, so a refused growth shows only as a capacity still equal to count.
  if (count >= capacity) {
    complete_ = false;
    return false;
  }
  items[count] = resource;
  // Added only once the item is stored, so the sum matches the array.
  totalSize += resource.size;
  ++count;
  return true;
}

BOOL CALLBACK collectPackageResource(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  // IS_INTRESOURCE: an integer identifier has its upper 16 bits clear.
  if (!IS_INTRESOURCE(name)) return TRUE;
  PackageResourceList& resources = *reinterpret_cast<PackageResourceList*>(list);
  PackageResource resource;
  resource.id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name) & 0xFFFFu);
  resource.handle = FindResourceW(resources.module, MAKEINTRESOURCEW(resource.id), kPackageResourceType);
  resource.size = SizeofResource(resources.module, resource.handle);
  resources.append(resource);
  return TRUE;
}
