// Checks the deliverables (installer, uninstaller, setup.exe's base) as files: 32-bit GUI PE images that import only the
// allowed system DLLs (no language runtime), the ones bound at start only kernel32 and advapi32 where the others are
// delay-loaded, every delay-import slot pointing at its stub, carrying the shared manifest and icon group.
#include <windows.h>
#include <delayimp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testsupport;

namespace {

template <typename T>
const T* at(const std::vector<unsigned char>& image, size_t offset) {
  return offset <= image.size() && sizeof(T) <= image.size() - offset
             ? reinterpret_cast<const T*>(image.data() + offset)
             : nullptr;
}

struct PeInfo {
  WORD machine = 0;
  WORD subsystem = 0;
  std::set<std::string> imports;  // lower case, bound before the entry point
  std::vector<std::pair<std::string, std::string>> importedNames;  // (dll, function) bound by name at start
  std::set<std::string> delayed;  // lower case, bound on first use
  size_t delaySlots = 0;          // delay-import slots found
  size_t unboundSlots = 0;        // of those, slots that do not point into the image's code
  bool parsed = false;
};

std::string lowerName(const std::vector<unsigned char>& image, size_t offset) {
  std::string name;
  for (size_t p = offset; p < image.size() && image[p] != 0 && name.size() < 64; ++p)
    name += static_cast<char>(std::tolower(image[p]));
  return name;
}

std::string exactName(const std::vector<unsigned char>& image, size_t offset) {
  std::string name;
  for (size_t p = offset; p < image.size() && image[p] != 0 && name.size() < 128; ++p) name += static_cast<char>(image[p]);
  return name;
}

// The NT headers of a PE image and the file offset of an RVA in it (image.size() when no
// section holds it).
struct PeHeaders {
  const IMAGE_NT_HEADERS32* nt = nullptr;
  size_t sectionsAt = 0;
  size_t toOffset(const std::vector<unsigned char>& image, DWORD rva) const {
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      auto s = at<IMAGE_SECTION_HEADER>(image, sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
      if (s != nullptr && rva >= s->VirtualAddress && rva < s->VirtualAddress + s->SizeOfRawData)
        return rva - s->VirtualAddress + s->PointerToRawData;
    }
    return image.size();
  }
};

// False when image is no PE image.
bool peHeaders(const std::vector<unsigned char>& image, PeHeaders& headers) {
  auto dos = at<IMAGE_DOS_HEADER>(image, 0);
  if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  headers.nt = at<IMAGE_NT_HEADERS32>(image, dos->e_lfanew);
  if (headers.nt == nullptr || headers.nt->Signature != IMAGE_NT_SIGNATURE) return false;
  headers.sectionsAt =
      dos->e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + headers.nt->FileHeader.SizeOfOptionalHeader;
  return true;
}

PeInfo readPe(const std::vector<unsigned char>& image) {
  PeInfo info;
  PeHeaders headers;
  if (!peHeaders(image, headers)) return info;
  const IMAGE_NT_HEADERS32* nt = headers.nt;
  info.machine = nt->FileHeader.Machine;
  info.subsystem = nt->OptionalHeader.Subsystem;
  auto toOffset = [&](DWORD rva) { return headers.toOffset(image, rva); };
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (size_t pos = toOffset(dir.VirtualAddress);; pos += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    auto desc = at<IMAGE_IMPORT_DESCRIPTOR>(image, pos);
    if (desc == nullptr) return info;
    if (desc->Name == 0) break;
    const std::string dll = lowerName(image, toOffset(desc->Name));
    info.imports.insert(dll);
    // The names: the lookup table (or, without one, the address table) holds the RVA of a
    // hint and name per function; the high bit marks an import by ordinal.
    const DWORD table = desc->OriginalFirstThunk != 0 ? desc->OriginalFirstThunk : desc->FirstThunk;
    for (size_t slot = toOffset(table);; slot += 4) {
      auto entry = at<DWORD>(image, slot);
      if (entry == nullptr || *entry == 0) break;
      if ((*entry & IMAGE_ORDINAL_FLAG32) != 0) continue;
      info.importedNames.push_back({dll, exactName(image, toOffset(*entry) + 2)});
    }
  }
  // GNU ld leaves the delay-import directory empty: the descriptors (the build's generated
  // tables) are found by their form, attributes 1 and a name, slot table and name table inside
  // the image, the name ending in ".dll". Each slot must hold the address of its stub in the
  // code (a slot the linker left at 0 would crash the first call).
  const DWORD base = nt->OptionalHeader.ImageBase;
  const DWORD codeBegin = base + nt->OptionalHeader.BaseOfCode;
  const DWORD codeEnd = codeBegin + nt->OptionalHeader.SizeOfCode;
  for (size_t pos = 0; pos + sizeof(ImgDelayDescr) <= image.size(); pos += 4) {
    auto desc = at<ImgDelayDescr>(image, pos);
    if (desc->grAttrs != dlattrRva || desc->rvaDLLName == 0 || desc->rvaIAT == 0 || desc->rvaINT == 0) continue;
    const size_t nameAt = toOffset(desc->rvaDLLName);
    const size_t slotsAt = toOffset(desc->rvaIAT);
    const size_t namesAt = toOffset(desc->rvaINT);
    if (nameAt >= image.size() || slotsAt >= image.size() || namesAt >= image.size()) continue;
    const std::string name = lowerName(image, nameAt);
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".dll") != 0) continue;
    info.delayed.insert(name);
    for (size_t i = 0;; ++i) {
      auto entry = at<DWORD>(image, namesAt + i * 4);
      auto slot = at<DWORD>(image, slotsAt + i * 4);
      if (entry == nullptr || slot == nullptr || *entry == 0) break;
      ++info.delaySlots;
      if (*slot < codeBegin || *slot >= codeEnd) ++info.unboundSlots;
    }
  }
  info.parsed = true;
  return info;
}

struct Deliverable {
  const wchar_t* file;
  std::set<std::string> allowed;
  // Bound before the entry point when some are delay-loaded; empty: no check.
  std::set<std::string> atStart;
};

const Deliverable kDeliverables[] = {
    {L"installer.exe",
     {"kernel32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll", "ole32.dll", "mpr.dll"},
     {"kernel32.dll", "advapi32.dll"}},
    {L"uninstall.exe",
     {"kernel32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll", "ole32.dll", "mpr.dll",
      "user32.dll"}},
    // The front-end with its windows: the same, plus the drawing and common-control DLLs.
    {L"setup.exe",
     {"kernel32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll", "ole32.dll", "mpr.dll",
      "user32.dll", "gdi32.dll", "comctl32.dll"},
     {"kernel32.dll", "advapi32.dll"}},
};

BOOL CALLBACK countResource(HMODULE, LPCWSTR, LPWSTR, LONG_PTR counter) {
  ++*reinterpret_cast<int*>(counter);
  return TRUE;
}

class DeliverableTest : public ::testing::TestWithParam<Deliverable> {};

TEST_P(DeliverableTest, IsA32BitGuiImageImportingOnlyAllowedDlls) {
  const std::string content = readFile(binPath(GetParam().file));
  std::vector<unsigned char> image(content.begin(), content.end());
  ASSERT_FALSE(image.empty());
  PeInfo pe = readPe(image);
  ASSERT_TRUE(pe.parsed);
  EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_TRUE(pe.imports.count("kernel32.dll"));
  for (const std::string& dll : pe.imports) EXPECT_TRUE(GetParam().allowed.count(dll)) << dll;
  for (const std::string& dll : pe.delayed) EXPECT_TRUE(GetParam().allowed.count(dll)) << dll;
  if (!GetParam().atStart.empty()) {
    EXPECT_EQ(pe.imports, GetParam().atStart);
    EXPECT_GT(pe.delaySlots, 0u);
  }
  EXPECT_EQ(pe.unboundSlots, 0u) << pe.unboundSlots << " of " << pe.delaySlots << " delay-import slots";
}

// The Windows Installer package's custom action: a 32-bit DLL without a language runtime,
// loaded by msiexec, that binds only the platform's own DLLs and exports its two entry
// points by their plain names (the CustomAction table names them so).
TEST(SetupActionTest, IsA32BitDllOfThePlatformsDllsWithItsEntryPoints) {
  const std::string content = readFile(binPath(L"setup-action.dll"));
  std::vector<unsigned char> image(content.begin(), content.end());
  ASSERT_FALSE(image.empty());
  PeInfo pe = readPe(image);
  ASSERT_TRUE(pe.parsed);
  EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
  const std::set<std::string> allowed = {"kernel32.dll", "advapi32.dll", "shell32.dll", "msi.dll"};
  for (const std::string& dll : pe.imports) EXPECT_TRUE(allowed.count(dll)) << dll;
  EXPECT_TRUE(pe.imports.count("msi.dll"));
  HMODULE module = LoadLibraryW(binPath(L"setup-action.dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "SetupPrepare"), nullptr);
  EXPECT_NE(GetProcAddress(module, "SetupRun"), nullptr);
  FreeLibrary(module);
}

TEST_P(DeliverableTest, CarriesTheManifestAndAnIconGroupOfEightImages) {
  HMODULE module = LoadLibraryExW(binPath(GetParam().file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);

  HRSRC manifestInfo = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifestInfo, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, manifestInfo)));
  std::string manifest(bytes, SizeofResource(module, manifestInfo));
  const char* expected[] = {
      "level=\"asInvoker\"", "uiAccess=\"false\"", "name=\"Microsoft.Windows.Common-Controls\"",
      "version=\"6.0.0.0\"", ">true/pm</dpiAware>", ">permonitorv2,permonitor</dpiAwareness>",
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
  };
  for (const char* value : expected) EXPECT_NE(manifest.find(value), std::string::npos) << value;

  struct IconGroupHeader {
    WORD reserved, type, count;
  };
  int groups = 0;
  EnumResourceNamesW(module, RT_GROUP_ICON, countResource, reinterpret_cast<LONG_PTR>(&groups));
  EXPECT_EQ(groups, 1);
  HRSRC groupInfo = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(groupInfo, nullptr);
  auto group = static_cast<const IconGroupHeader*>(LockResource(LoadResource(module, groupInfo)));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->type, 1);
  EXPECT_EQ(group->count, 8);
  // Each group entry (14 bytes after the 6-byte header) names an icon image resource.
  auto entries = reinterpret_cast<const unsigned char*>(group) + sizeof(IconGroupHeader);
  for (WORD i = 0; i < group->count; ++i) {
    WORD id = *reinterpret_cast<const WORD*>(entries + i * 14 + 12);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON), nullptr) << id;
  }
  FreeLibrary(module);
}

// The forward of export function in the platform's own dll ("cryptbase.SystemFunction036"),
// empty when it is no forwarder or cannot be read.
std::string forwardOf(const std::string& dll, const std::string& function) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::string content = readFile(std::wstring(system) + L"\\" + std::wstring(dll.begin(), dll.end()));
  std::vector<unsigned char> image(content.begin(), content.end());
  PeHeaders headers;
  if (!peHeaders(image, headers) || headers.nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386) return "";
  const IMAGE_NT_HEADERS32* nt = headers.nt;
  auto toOffset = [&](DWORD rva) { return headers.toOffset(image, rva); };
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto exports = at<IMAGE_EXPORT_DIRECTORY>(image, toOffset(dir.VirtualAddress));
  if (dir.VirtualAddress == 0 || exports == nullptr) return "";
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    auto nameRva = at<DWORD>(image, toOffset(exports->AddressOfNames) + i * 4);
    auto ordinal = at<WORD>(image, toOffset(exports->AddressOfNameOrdinals) + i * 2);
    if (nameRva == nullptr || ordinal == nullptr) return "";
    if (exactName(image, toOffset(*nameRva)) != function) continue;
    auto address = at<DWORD>(image, toOffset(exports->AddressOfFunctions) + *ordinal * 4);
    if (address == nullptr || *address < dir.VirtualAddress || *address >= dir.VirtualAddress + dir.Size) return "";
    return lowerName(image, toOffset(*address));
  }
  return "";
}

// Windows' KnownDLLs (the session's own copies, never looked for in a program's folder),
// as a current Windows lists them, and the two every process has before its imports.
const std::set<std::string> kKnownDlls = {
    "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp", "imm32",
    "kernel32", "kernelbase", "msctf", "msvcrt", "normaliz", "nsi", "ntdll", "ole32", "oleaut32", "psapi",
    "rpcrt4", "sechost", "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32"};

// Exports that Windows 7 and later forward to a DLL that is no KnownDLL (advapi32's
// RtlGenRandom and RtlEncryptMemory family to cryptbase.dll); Wine does not forward them,
// so the platform's own tables cannot show these.
const std::set<std::string> kForwardedOnWindows = {"SystemFunction036", "SystemFunction040", "SystemFunction041"};

// A function bound at start that the platform forwards to a DLL outside the KnownDLLs would
// make the loader search for that DLL, beside the program first, before the program's first
// instruction, and so before restrictDllSearch: a DLL planted in a download folder would be
// loaded. Every name bound at start is checked against the list of Windows' forwards and
// against the forwards in the platform's own DLLs.
TEST_P(DeliverableTest, BindsNoExportForwardedOutsideTheKnownDllsAtStart) {
  const std::string content = readFile(binPath(GetParam().file));
  std::vector<unsigned char> image(content.begin(), content.end());
  PeInfo pe = readPe(image);
  ASSERT_TRUE(pe.parsed);
  ASSERT_FALSE(pe.importedNames.empty());
  for (const auto& imported : pe.importedNames) {
    EXPECT_EQ(kForwardedOnWindows.count(imported.second), 0u) << imported.first << "!" << imported.second;
    const std::string forward = forwardOf(imported.first, imported.second);
    if (forward.empty()) continue;
    const std::string target = forward.substr(0, forward.find('.'));
    const bool apiSet = target.compare(0, 7, "api-ms-") == 0 || target.compare(0, 7, "ext-ms-") == 0;
    EXPECT_TRUE(apiSet || kKnownDlls.count(target)) << imported.first << "!" << imported.second << " -> " << forward;
  }
}

std::string deliverableName(const ::testing::TestParamInfo<Deliverable>& info) {
  const std::wstring file = info.param.file;
  return std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.find(L'.')));
}

INSTANTIATE_TEST_SUITE_P(Each, DeliverableTest, ::testing::ValuesIn(kDeliverables), deliverableName);

}  // namespace
