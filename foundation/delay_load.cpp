#include "foundation/delay_load.h"

// The image this code is linked into; the descriptors hold addresses relative to it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

template <typename T>
T* atRva(DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

// The loader's statuses for a missing DLL and a missing export.
constexpr UINT kDllNotFound = 0xC0000135u;
constexpr UINT kEntryPointNotFound = 0xC0000139u;

// The import name (or ordinal in its low word) that slot stands for.
const char* importName(PCImgDelayDescr descriptor, FARPROC* slot) {
  // The slot's index in the import address table is the entry's index in the name table.
  const size_t index = static_cast<size_t>(slot - atRva<FARPROC>(descriptor->rvaIAT));
  const IMAGE_THUNK_DATA32& entry = atRva<IMAGE_THUNK_DATA32>(descriptor->rvaINT)[index];
  return IMAGE_SNAP_BY_ORDINAL32(entry.u1.Ordinal)
             ? reinterpret_cast<const char*>(static_cast<ULONG_PTR>(IMAGE_ORDINAL32(entry.u1.Ordinal)))
             : reinterpret_cast<const char*>(atRva<IMAGE_IMPORT_BY_NAME>(entry.u1.AddressOfData)->Name);
}

}  // namespace

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot) {
  // Descriptors that hold addresses instead of relative addresses come from old linkers only.
  if ((descriptor->grAttrs & dlattrRva) == 0) ExitProcess(kEntryPointNotFound);
  const char* name = importName(descriptor, slot);
  HMODULE* moduleSlot = atRva<HMODULE>(descriptor->rvaHmod);
  HMODULE module = *moduleSlot;
  if (module == nullptr) {
    module = LoadLibraryA(atRva<const char>(descriptor->rvaDLLName));
    if (module == nullptr) ExitProcess(kDllNotFound);
    *moduleSlot = module;
  }
  FARPROC function = GetProcAddress(module, name);
  if (function == nullptr) ExitProcess(kEntryPointNotFound);
  *slot = function;
  return function;
}

extern "C" FARPROC WINAPI delayLoadFromCore(PCImgDelayDescr descriptor, FARPROC* slot) {
  const char* name = importName(descriptor, slot);
  HMODULE core = GetModuleHandleW(L"kernelbase.dll");
  FARPROC function = core != nullptr && !IS_INTRESOURCE(name) ? GetProcAddress(core, name) : nullptr;
  if (function == nullptr) return __delayLoadHelper2(descriptor, slot);
  *slot = function;
  return function;
}
