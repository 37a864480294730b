// mksetup: builds a setup module, a copy of the project's base DLL carrying each package
// archive as a resource of type "IPRT" under the integer identifier given; or, with
// --setup, the product's one-file setup.exe: a copy of the setup.exe base carrying the
// archives (folders packed in-process) and the bundle of installer, uninstaller and
// install.properties.
//
//   mksetup.exe <module-out> [<id>=<archive> ...]
//   mksetup.exe --setup <setup.exe> --properties <install.properties> [--installer <exe>]
//               [--uninstaller <exe>] [--base <exe>] [--icon <file.ico>] [--license [<tag>=]<file> ...]
//               [--wizard-image <file>] [--header-image <file>] [--languages <tag,...>]
//               [--texts <dll>] <id>=<archive-or-folder> ...
//
// The --setup form carries setup.exe's texts in every language of setup-texts.dll (beside
// mksetup.exe, or --texts), or only in those --languages names (English always: the texts
// that setup.exe does not hold itself): one text pack, LZMA-compressed, in the texts archive.
// The --setup form refuses, with one line and nothing written, properties without
// productGUID or productName, an identifier outside 1..7, any unreadable input, a license
// that is neither UTF-8 text nor RTF, an image that is not a BMP or PNG of the wizard's
// proportions and a URL property that is not a web address.
// Exit codes: 0 the module was written; 2 bad command line (usage, identifier, duplicate);
// 1 an archive could not be read or the module could not be built or written. On failure
// no module is left at <module-out>: the work is done on a temporary file beside it, which
// replaces the output only once it is complete and verified.
#include <windows.h>
#include <objbase.h>
#include <winver.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bounded_string.h"
#include "foundation/com_handles.h"
#include "foundation/entry_name.h"
#include "foundation/output_file.h"
#include "foundation/private_folder.h"
#include "foundation/properties_file.h"
#include "language/language.h"
#include "language/string_table.h"
#include "package/archive_format.h"
#include "setup/setup_bundle.h"
#include "setup/web_address.h"
#include "setup/wizard_image.h"
#include "tools/common/tool_support.h"
#include "tools/pack/pack_folder.h"
#include "tools/pack/packed_archive.h"

#include "Alloc.h"
#include "LzmaDec.h"
#include "LzmaEnc.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const wchar_t kResourceType[] = L"IPRT";
const wchar_t kBaseModuleName[] = L"setup-base.dll";

struct Payload {
  const wchar_t* type = kResourceType;
  unsigned id;
  std::wstring archivePath;
  std::vector<unsigned char> bytes;
};

std::wstring lastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = text != nullptr ? text : L"";
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
    result.pop_back();
  wchar_t number[32];
  swprintf(number, 32, L"error %lu", static_cast<unsigned long>(code));
  return result.empty() ? number : result + L" (" + number + L")";
}

void fail(const std::wstring& message) { fwprintf(stderr, L"mksetup: %ls\n", message.c_str()); }

// A whole decimal number from 1 to 65535, digits only: no sign, no blanks, no hex.
bool parseIdentifier(const std::wstring& text, unsigned& id) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  if (value < 1 || value > 65535) return false;
  id = value;
  return true;
}

bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) != FALSE && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                           done == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

// An .ico file: its directory (6-byte header, then 16 bytes per image: width, height,
// colours, reserved, planes, bit count, bytes in the image, offset of the image) and the
// images. A resource icon group is the same header with 14-byte entries whose last field is
// the RT_ICON identifier instead of the offset.
struct IconFile {
  std::vector<unsigned char> bytes;
  struct Image {
    unsigned char entry[12];  // the directory entry's first 12 bytes, as the group repeats them
    uint32_t offset;
    uint32_t size;
  };
  std::vector<Image> images;
};

// Reads and checks an .ico file: reserved 0, type 1, at least one image, every image
// inside the file. Answers an empty string, or what is wrong.
std::wstring readIconFile(const std::wstring& path, IconFile& icon) {
  if (!readWholeFile(path, icon.bytes)) return L"cannot read the icon '" + path + L"': " + lastErrorText();
  const std::vector<unsigned char>& b = icon.bytes;
  if (b.size() < 6 || readLe16(&b[0]) != 0 || readLe16(&b[2]) != 1 || readLe16(&b[4]) == 0)
    return L"'" + path + L"' is not an icon file (.ico)";
  const size_t count = readLe16(&b[4]);
  if (b.size() < 6 + 16 * count) return L"'" + path + L"' is not an icon file (.ico): its directory is cut short";
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = &b[6 + 16 * i];
    IconFile::Image image;
    for (int k = 0; k < 12; ++k) image.entry[k] = entry[k];
    image.size = readLe32(entry + 8);
    image.offset = readLe32(entry + 12);
    if (image.size == 0 || image.offset > b.size() || image.size > b.size() - image.offset)
      return L"'" + path + L"' is not an icon file (.ico): image " + std::to_wstring(i + 1) + L" lies outside it";
    icon.images.push_back(image);
  }
  return L"";
}


// The resources mksetup puts into a setup.exe in place of the base's own: the vendor's icon
// group and the product's version resource. Either may be absent.
struct Replacements {
  const IconFile* icon = nullptr;
  const std::vector<unsigned char>* version = nullptr;
  bool any() const { return icon != nullptr || version != nullptr; }
};

// Copies every resource of a module loaded as a data file into an update that started
// empty, except those being replaced. Wine's UpdateResourceW does not delete an existing
// resource when given no data, so a replaced resource is left out by starting the resource
// section afresh rather than by deleting the old one.
struct ResourceCopy {
  HMODULE module;
  HANDLE update;
  const Replacements* replacing;
  bool ok;
};

BOOL CALLBACK copyLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
  ResourceCopy& copy = *reinterpret_cast<ResourceCopy*>(context);
  HRSRC info = FindResourceExW(module, type, name, language);
  void* data = info != nullptr ? LockResource(LoadResource(module, info)) : nullptr;
  copy.ok = copy.ok && data != nullptr &&
            UpdateResourceW(copy.update, type, name, language, data, SizeofResource(module, info));
  return copy.ok;
}

BOOL CALLBACK copyName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  EnumResourceLanguagesW(module, type, name, copyLanguage, context);
  return reinterpret_cast<ResourceCopy*>(context)->ok;
}

BOOL CALLBACK copyType(HMODULE module, LPWSTR type, LONG_PTR context) {
  const ResourceCopy& copy = *reinterpret_cast<ResourceCopy*>(context);
  if (copy.replacing->icon != nullptr && (type == RT_ICON || type == RT_GROUP_ICON)) return TRUE;
  if (copy.replacing->version != nullptr && type == RT_VERSION) return TRUE;
  EnumResourceNamesW(module, type, copyName, context);
  return reinterpret_cast<ResourceCopy*>(context)->ok;
}

// Adds icon's images as RT_ICON 1..n and the group RT_GROUP_ICON 1 in the base's usual
// language (US English, as the resource compiler writes it).
bool addIcons(HANDLE update, const IconFile& icon) {
  const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  bool ok = true;
  std::vector<unsigned char> group(icon.bytes.begin(), icon.bytes.begin() + 6);
  for (size_t i = 0; ok && i < icon.images.size(); ++i) {
    const IconFile::Image& image = icon.images[i];
    const WORD id = static_cast<WORD>(i + 1);
    ok = UpdateResourceW(update, RT_ICON, MAKEINTRESOURCEW(id), language,
                         const_cast<unsigned char*>(icon.bytes.data() + image.offset), image.size);
    group.insert(group.end(), image.entry, image.entry + 12);
    group.push_back(static_cast<unsigned char>(id));
    group.push_back(static_cast<unsigned char>(id >> 8));
  }
  return ok && UpdateResourceW(update, RT_GROUP_ICON, MAKEINTRESOURCEW(1), language, group.data(),
                               static_cast<DWORD>(group.size()));
}

// Fills an update begun with every existing resource deleted: base's resources without the
// replaced ones, then the replacements (the version resource language neutral, as the
// project's own).
bool replaceResources(HANDLE update, const std::wstring& base, const Replacements& replacing, std::wstring& problem) {
  ResourceCopy copy = {LoadLibraryExW(base.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), update, &replacing, true};
  if (copy.module == nullptr) {
    problem = L"cannot read the resources of '" + base + L"': " + lastErrorText();
    return false;
  }
  EnumResourceTypesW(copy.module, copyType, reinterpret_cast<LONG_PTR>(&copy));
  FreeLibrary(copy.module);
  if (!copy.ok) {
    problem = L"cannot copy the resources of '" + base + L"': " + lastErrorText();
    return false;
  }
  if (replacing.icon != nullptr && !addIcons(update, *replacing.icon)) {
    problem = L"cannot replace the icon group: " + lastErrorText();
    return false;
  }
  if (replacing.version != nullptr &&
      !UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                       const_cast<unsigned char*>(replacing.version->data()),
                       static_cast<DWORD>(replacing.version->size()))) {
    problem = L"cannot write the version resource: " + lastErrorText();
    return false;
  }
  return true;
}

// Loads the finished module the way the installer does and compares every payload.
bool verifyModule(const std::wstring& path, const std::vector<Payload>& payloads, std::wstring& problem) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    problem = L"the built module cannot be loaded as a data file: " + lastErrorText();
    return false;
  }
  bool ok = true;
  for (const Payload& payload : payloads) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(payload.id), payload.type);
    const void* data = info != nullptr ? LockResource(LoadResource(module, info)) : nullptr;
    if (data == nullptr || SizeofResource(module, info) != payload.bytes.size() ||
        memcmp(data, payload.bytes.data(), payload.bytes.size()) != 0) {
      problem = std::wstring(payload.type) + L" resource " + std::to_wstring(payload.id) + L" does not read back as written";
      ok = false;
      break;
    }
  }
  FreeLibrary(module);
  return ok;
}

// Copies the base module to temporary (beside output), adds the resources (and puts the
// replacements in place of the base's own) and checks them. Answers an empty string on
// success, else what went wrong.
std::wstring buildModule(const std::wstring& base, const std::wstring& output, const std::wstring& temporary,
                         const std::vector<Payload>& payloads, const Replacements& replacing) {
  if (GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES)
    return L"base module '" + base + L"' is missing: " + lastErrorText();
  if (!CopyFileW(base.c_str(), temporary.c_str(), FALSE))
    return L"cannot write the module '" + output + L"': " + lastErrorText();
  std::wstring problem;
  if (payloads.empty() && !replacing.any()) return verifyModule(temporary, payloads, problem) ? L"" : problem;

  HANDLE update = BeginUpdateResourceW(temporary.c_str(), replacing.any());
  if (update == nullptr) return L"cannot open '" + temporary + L"' for resource update: " + lastErrorText();
  if (replacing.any() && !replaceResources(update, base, replacing, problem)) {
    EndUpdateResourceW(update, TRUE);
    return problem;
  }
  for (const Payload& payload : payloads) {
    if (!UpdateResourceW(update, payload.type, MAKEINTRESOURCEW(payload.id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         const_cast<unsigned char*>(payload.bytes.data()), static_cast<DWORD>(payload.bytes.size()))) {
      problem = L"cannot add resource " + std::to_wstring(payload.id) + L": " + lastErrorText();
      EndUpdateResourceW(update, TRUE);
      return problem;
    }
  }
  if (!EndUpdateResourceW(update, FALSE)) return L"cannot write the resources into '" + temporary + L"': " + lastErrorText();
  if (!verifyModule(temporary, payloads, problem)) return problem;
  return L"";
}


// Parses <id>=<path> arguments (ids 1..maxId, each once, a path named) into payloads.
// Answers kExitOk, or kExitUsage after printing the problem.
int parsePayloads(const std::vector<std::wstring>& arguments, unsigned maxId, std::vector<Payload>& payloads) {
  for (const std::wstring& argument : arguments) {
    const size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos) {
      fail(L"'" + argument + L"' is not of the form <id>=<archive>");
      return kExitUsage;
    }
    Payload payload;
    if (!parseIdentifier(argument.substr(0, equals), payload.id) || payload.id > maxId) {
      fail(L"bad resource identifier '" + argument.substr(0, equals) + L"' in '" + argument +
           L"': expected a whole number from 1 to " + std::to_wstring(maxId));
      return kExitUsage;
    }
    for (const Payload& earlier : payloads) {
      if (earlier.id == payload.id) {
        fail(L"resource identifier " + std::to_wstring(payload.id) + L" is given twice");
        return kExitUsage;
      }
    }
    payload.archivePath = argument.substr(equals + 1);
    if (payload.archivePath.empty()) {
      fail(L"no archive named for resource identifier " + std::to_wstring(payload.id));
      return kExitUsage;
    }
    payloads.push_back(std::move(payload));
  }
  return kExitOk;
}

// Reads an archive file into payload; answers false after printing the problem.
bool readArchive(Payload& payload) {
  if (!readWholeFile(payload.archivePath, payload.bytes)) {
    fail(L"cannot read archive '" + payload.archivePath + L"': " + lastErrorText());
    return false;
  }
  // A resource update with no data deletes the resource instead of adding one.
  if (payload.bytes.empty()) {
    fail(L"archive '" + payload.archivePath + L"' is empty");
    return false;
  }
  return true;
}

// Builds the module into a temporary file beside output and moves it over output once it
// is complete and verified. Answers kExitOk or kExitFailed (printed; nothing left).
int writeModule(const std::wstring& base, const std::wstring& output, const std::vector<Payload>& payloads,
                const Replacements& replacing) {
  const std::wstring temporary = output + L".mksetup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  std::wstring problem = buildModule(base, output, temporary, payloads, replacing);
  if (problem.empty() && !MoveFileExW(temporary.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING))
    problem = L"cannot write '" + output + L"': " + lastErrorText();
  if (!problem.empty()) {
    DeleteFileW(temporary.c_str());
    fail(problem);
    return kExitFailed;
  }
  return kExitOk;
}

void listPayloads(const std::vector<Payload>& payloads) {
  for (const Payload& payload : payloads)
    wprintf(L"  %ls %5u  %8u bytes  %ls\n", payload.type, payload.id, static_cast<unsigned>(payload.bytes.size()),
            payload.archivePath.c_str());
}

int moduleForm(int argc, wchar_t** argv) {
  const std::wstring output = argv[1];
  std::vector<Payload> payloads;
  const int parsed = parsePayloads(std::vector<std::wstring>(argv + 2, argv + argc), 65535, payloads);
  if (parsed != kExitOk) return parsed;
  for (Payload& payload : payloads) {
    if (!readArchive(payload)) return kExitFailed;
  }
  const int written = writeModule(besideThisProgram(kBaseModuleName), output, payloads, Replacements());
  if (written != kExitOk) return written;
  wprintf(L"mksetup: wrote %ls with %u package archive(s)\n", output.c_str(), static_cast<unsigned>(payloads.size()));
  listPayloads(payloads);
  return kExitOk;
}

// --- the product's version resource ----------------------------------------------------

using Bytes = std::vector<unsigned char>;

void appendLe16(Bytes& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}
void appendLe32(Bytes& out, uint32_t value) {
  appendLe16(out, value & 0xFFFF);
  appendLe16(out, value >> 16);
}
void alignTo32(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One block of a version resource: its length, the length of its value (in units for a
// text, in bytes otherwise), its type (1 text, 0 binary), its key with terminator, the value
// and the children, each on a 32-bit boundary.
Bytes versionBlock(const std::wstring& key, unsigned type, const Bytes& value, unsigned valueLength,
                   const std::vector<Bytes>& children = {}) {
  Bytes block(6, 0);
  for (wchar_t unit : key) appendLe16(block, unit);
  appendLe16(block, 0);
  alignTo32(block);
  block.insert(block.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    alignTo32(block);
    block.insert(block.end(), child.begin(), child.end());
  }
  block[0] = static_cast<unsigned char>(block.size());
  block[1] = static_cast<unsigned char>(block.size() >> 8);
  block[2] = static_cast<unsigned char>(valueLength);
  block[3] = static_cast<unsigned char>(valueLength >> 8);
  block[4] = static_cast<unsigned char>(type);
  return block;
}

Bytes versionText(const std::wstring& key, const std::wstring& text) {
  Bytes value;
  for (wchar_t unit : text) appendLe16(value, unit);
  appendLe16(value, 0);
  return versionBlock(key, 1, value, static_cast<unsigned>(text.size() + 1));
}

std::wstring fileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The version resource of a product's setup.exe, from its properties: CompanyName
// (companyDisplayName), FileDescription ("<productDisplayName> Setup"), FileVersion and the
// fixed numbers (versionMajor.versionMinor), LegalCopyright (copyright), OriginalFilename
// (the written file's name), ProductName (productDisplayName), ProductVersion
// (displayVersion); a text the properties lack is left out. Language neutral, Unicode, no
// date: the same properties give the same bytes.
Bytes productVersionResource(const ProductProperties& properties, const std::wstring& fileName) {
  const uint32_t major = static_cast<uint32_t>(properties.versionMajor);
  const uint32_t minor = static_cast<uint32_t>(properties.versionMinor);
  Bytes fixed;
  for (uint32_t field : {0xFEEF04BDu, 0x00010000u, (major << 16) | minor, 0u, (major << 16) | minor, 0u,
                         static_cast<uint32_t>(VS_FFI_FILEFLAGSMASK), 0u, static_cast<uint32_t>(VOS_NT_WINDOWS32),
                         static_cast<uint32_t>(VFT_APP), 0u, 0u, 0u}) {
    appendLe32(fixed, field);
  }
  const wchar_t* name = orEmpty(properties.productDisplayName)[0] != L'\0' ? properties.productDisplayName
                                                                          : orEmpty(properties.productName);
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"CompanyName", orEmpty(properties.companyDisplayName)},
      {L"FileDescription", std::wstring(name) + L" Setup"},
      {L"FileVersion", std::to_wstring(major) + L"." + std::to_wstring(minor)},
      {L"LegalCopyright", orEmpty(properties.properties.getValue(L"copyright", nullptr))},
      {L"OriginalFilename", fileName},
      {L"ProductName", name},
      {L"ProductVersion", orEmpty(properties.displayVersion)},
  };
  std::vector<Bytes> strings;
  for (const auto& text : texts) {
    if (!text.second.empty()) strings.push_back(versionText(text.first, text.second));
  }
  // Language neutral (0x0000), Unicode (code page 1200 = 0x04B0).
  const Bytes table = versionBlock(L"000004B0", 1, Bytes(), 0, strings);
  const Bytes stringInfo = versionBlock(L"StringFileInfo", 1, Bytes(), 0, {table});
  Bytes translation;
  appendLe16(translation, 0x0000);
  appendLe16(translation, 0x04B0);
  const Bytes var = versionBlock(L"Translation", 0, translation, 4);
  const Bytes varInfo = versionBlock(L"VarFileInfo", 1, Bytes(), 0, {var});
  return versionBlock(L"VS_VERSION_INFO", 0, fixed, static_cast<unsigned>(fixed.size()), {stringInfo, varInfo});
}

// --- the one-file setup.exe -------------------------------------------------------------

const wchar_t kSetupUsage[] =
    L"usage: mksetup.exe --setup <setup.exe> --properties <install.properties> [--installer <exe>]\n"
    L"                   [--uninstaller <exe>] [--base <exe>] [--icon <file.ico>]\n"
    L"                   [--license [<tag>=]<file> ...] [--wizard-image <file>] [--header-image <file>] [--languages <tag,...>]\n"
    L"                   [--texts <dll>] <id>=<archive-or-folder> ...\n"
    L"  id: 1 to 7, the destination the installer gives it; a folder is packed as\n"
    L"  mkpackage --store-incompressible packs it\n";

struct SetupOptions {
  std::wstring output, properties, installer, uninstaller, base, icon, wizardImage, headerImage, languages, texts;
  std::vector<std::wstring> licenses;  // each --license as given: <file> or <tag>=<file>
  std::vector<std::wstring> pairs;
};

// --- the texts ---------------------------------------------------------------------------

// The languages --languages names (a comma-separated list of /LANG= tags); false after
// printing the first tag that names no language.
bool parseLanguageList(const std::wstring& list, std::vector<LANGID>& out) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    const std::wstring tag = list.substr(start, comma - start);
    const LANGID id = languageOfTag(tag.c_str());
    if (id == 0 || languageOf(id) == nullptr) {
      fail(L"--languages: '" + tag + L"' is no language setup.exe knows");
      return false;
    }
    out.push_back(id);
    start = comma + 1;
  }
  return true;
}

struct TextBlock {
  unsigned number;
  std::vector<unsigned char> bytes;
};

// Notes the number of each string-table block (EnumResourceNamesW's callback).
BOOL CALLBACK collectBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
  auto& numbers = *reinterpret_cast<std::vector<unsigned>*>(context);
  if (IS_INTRESOURCE(name)) numbers.push_back(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

// The string-table block numbers of module.
std::vector<unsigned> blockNumbers(HMODULE module) {
  std::vector<unsigned> numbers;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(6), collectBlock, reinterpret_cast<LONG_PTR>(&numbers));
  return numbers;
}

// A text pack (language/string_table.h) of the known languages, or of English and those of
// wanted (empty: all), each with the blocks of numbers that find(language, id, block, bytes)
// gives for the block's first id. Empty when no language has a block.
template <typename Find>
Bytes textPackOf(const std::vector<unsigned>& numbers, const std::vector<LANGID>& wanted, Find find) {
  std::vector<std::pair<LANGID, std::vector<TextBlock>>> languages;
  size_t known = 0;
  const Language* table = knownLanguages(known);
  for (size_t i = 0; i < known; ++i) {
    const LANGID id = table[i].id;
    if (id != kLanguageEnglish && !wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
    std::vector<TextBlock> blocks;
    for (unsigned number : numbers) {
      const uint8_t* block = nullptr;
      size_t bytes = 0;
      if (find(id, (number - 1) * 16, block, bytes)) blocks.push_back({number, Bytes(block, block + bytes)});
    }
    if (!blocks.empty()) languages.emplace_back(id, std::move(blocks));
  }
  Bytes pack;
  if (languages.empty()) return pack;
  appendLe32(pack, kTextPackMagic);
  appendLe32(pack, static_cast<uint32_t>(languages.size()));
  size_t offset = 8 + 8 * languages.size();
  for (const auto& language : languages) {
    appendLe16(pack, language.first);
    appendLe16(pack, static_cast<uint32_t>(language.second.size()));
    appendLe32(pack, static_cast<uint32_t>(offset));
    for (const TextBlock& block : language.second) offset += 8 + ((block.bytes.size() + 3) & ~size_t(3));
  }
  for (const auto& language : languages) {
    for (const TextBlock& block : language.second) {
      appendLe32(pack, block.number);
      appendLe32(pack, static_cast<uint32_t>(block.bytes.size()));
      pack.insert(pack.end(), block.bytes.begin(), block.bytes.end());
      alignTo32(pack);
    }
  }
  return pack;
}

// The text pack of the string tables in textsModule (as textPackOf), with the blocks of
// English that the base setup.exe lacks (it holds the texts it shows before it reads the
// pack). False when either module cannot be read.
bool textPack(const std::wstring& textsModule, const std::wstring& baseModule, const std::vector<LANGID>& wanted,
              Bytes& pack) {
  HMODULE module = LoadLibraryExW(textsModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return false;
  HMODULE base = LoadLibraryExW(baseModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (base == nullptr) {
    FreeLibrary(module);
    return false;
  }
  pack = textPackOf(blockNumbers(module), wanted,
                    [module, base](LANGID language, UINT id, const uint8_t*& block, size_t& bytes) {
                      if (language == kLanguageEnglish && findModuleBlock(base, language, id, block, bytes)) return false;
                      return findModuleBlock(module, language, id, block, bytes);
                    });
  FreeLibrary(base);
  FreeLibrary(module);
  return true;
}

// The uninstaller's translations: RCDATA 1, as language/pack_texts.py writes it (the pack's
// size in 4 bytes, the 5 LZMA properties, the stream with its end marker), under the
// language windres gives it.
constexpr WORD kTranslationsId = 1;
constexpr WORD kTranslationsLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
// Far above the texts of every language; a larger size is damage.
constexpr uint32_t kLargestPack = 64u << 20;

// Whether the program file carries a signature (a certificate table in its PE header's
// data directory), which a rewrite of its resources would break.
bool isSigned(const std::wstring& path) {
  Bytes file;
  if (!readWholeFile(path, file) || file.size() < 0x40) return false;
  const size_t header = readLe32(file.data() + 0x3C);
  if (header > file.size() || file.size() - header < 24 + 2) return false;
  const size_t optional = header + 24;
  // PE32: the data directory at 96, PE32+: at 112; the certificate table is its fifth entry.
  const uint16_t magic = readLe16(file.data() + optional);
  const size_t entry = optional + (magic == 0x20B ? 112 : 96) + 4 * 8;
  return entry + 8 <= file.size() && readLe32(file.data() + entry + 4) != 0;
}

// Rewrites the translations of the uninstaller file with only the wanted languages (none of
// them: it speaks English only, its own string table). An uninstaller without translations,
// or a signed one, is left as it is. Answers "" or what failed.
std::wstring restrictTranslations(const std::wstring& uninstaller, const std::vector<LANGID>& wanted) {
  if (isSigned(uninstaller)) {
    wprintf(L"mksetup: the uninstaller is signed: it keeps all its languages\n");
    return L"";
  }
  HMODULE module = LoadLibraryExW(uninstaller.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return L"cannot read the uninstaller '" + uninstaller + L"': " + lastErrorText();
  std::vector<unsigned> numbers = blockNumbers(module);
  Bytes stored;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kTranslationsId), MAKEINTRESOURCEW(10));
  const uint8_t* bytes = found != nullptr ? static_cast<const uint8_t*>(LockResource(LoadResource(module, found))) : nullptr;
  if (bytes != nullptr) stored.assign(bytes, bytes + SizeofResource(module, found));
  FreeLibrary(module);
  if (bytes == nullptr) return L"";

  Bytes pack;
  const uint32_t packSize =
      stored.size() >= 4 ? stored[0] | stored[1] << 8 | stored[2] << 16 | static_cast<uint32_t>(stored[3]) << 24 : 0;
  if (stored.size() >= 4 + LZMA_PROPS_SIZE && packSize <= kLargestPack) {
    pack.resize(packSize);
    SizeT decoded = pack.size(), consumed = stored.size() - 4 - LZMA_PROPS_SIZE;
    ELzmaStatus status;
    if (LzmaDecode(pack.data(), &decoded, stored.data() + 4 + LZMA_PROPS_SIZE, &consumed, stored.data() + 4,
                   LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &g_Alloc) != SZ_OK ||
        decoded != pack.size())
      pack.clear();
  }
  if (pack.empty()) return L"the uninstaller '" + uninstaller + L"' carries damaged translations";
  Bytes kept = textPackOf(numbers, wanted, [&pack](LANGID language, UINT id, const uint8_t*& block, size_t& size) {
    return findPackBlock(pack.data(), pack.size(), language, id, block, size);
  });
  // None of them: a pack of no language, rather than no resource (Wine's resource update
  // does not remove one).
  if (kept.empty()) {
    appendLe32(kept, kTextPackMagic);
    appendLe32(kept, 0);
  }

  // The same form again: its size, the properties, the stream with its end marker.
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  properties.level = 9;
  properties.reduceSize = kept.size();
  properties.numThreads = 1;
  Bytes rewritten(4 + LZMA_PROPS_SIZE + kept.size() + kept.size() / 3 + 256);
  SizeT streamSize = rewritten.size() - 4 - LZMA_PROPS_SIZE, propertySize = LZMA_PROPS_SIZE;
  if (LzmaEncode(rewritten.data() + 4 + LZMA_PROPS_SIZE, &streamSize, kept.data(), kept.size(), &properties,
                 rewritten.data() + 4, &propertySize, 1, nullptr, &g_Alloc, &g_BigAlloc) != SZ_OK)
    return L"cannot compress the uninstaller's translations: out of memory";
  rewritten.resize(4 + LZMA_PROPS_SIZE + streamSize);
  for (unsigned i = 0; i < 4; ++i) rewritten[i] = static_cast<unsigned char>(kept.size() >> (8 * i));
  HANDLE update = BeginUpdateResourceW(uninstaller.c_str(), FALSE);
  if (update == nullptr ||
      !UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(kTranslationsId), kTranslationsLanguage,
                       rewritten.data(), static_cast<DWORD>(rewritten.size())) ||
      !EndUpdateResourceW(update, FALSE)) {
    const std::wstring problem = L"cannot rewrite the uninstaller's translations in '" + uninstaller + L"': " + lastErrorText();
    if (update != nullptr) EndUpdateResourceW(update, TRUE);
    return problem;
  }
  return L"";
}

bool isReadableFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name setup.exe's bundle reader takes and that is not one of the bundle's other files.
bool isPlainFileName(const std::wstring& name) {
  if (!isSafeFileName(name.c_str())) return false;
  for (const wchar_t* taken : {SETUP_BUNDLE_INSTALLER, SETUP_BUNDLE_PROPERTIES, SETUP_BUNDLE_LICENSE_TEXT,
                               SETUP_BUNDLE_LICENSE_RTF, SETUP_BUNDLE_WIZARD_IMAGE, SETUP_BUNDLE_HEADER_IMAGE}) {
    if (lstrcmpiW(name.c_str(), taken) == 0) return false;
  }
  return true;
}

// The license agreement's name in the bundle: license.rtf for an RTF document (it starts
// with "{\rtf"), license.txt for UTF-8 text (a byte-order mark is allowed). Answers an empty
// string, or what is wrong.
std::wstring checkLicense(const std::wstring& path, const wchar_t*& bundleName) {
  std::vector<unsigned char> bytes;
  if (!readWholeFile(path, bytes)) return L"cannot read the license '" + path + L"': " + lastErrorText();
  static const char kRtf[] = "{\\rtf";
  size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  if (bytes.size() - start == 0) return L"the license '" + path + L"' is empty";
  if (bytes.size() >= 5 && std::equal(kRtf, kRtf + 5, bytes.begin())) {
    bundleName = SETUP_BUNDLE_LICENSE_RTF;
    return L"";
  }
  if (bytes.size() - start > 0x7FFFFFFF ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes.data() + start),
                          static_cast<int>(bytes.size() - start), nullptr, 0) == 0) {
    return L"the license '" + path + L"' is neither UTF-8 text nor RTF";
  }
  bundleName = SETUP_BUNDLE_LICENSE_TEXT;
  return L"";
}

// A wizard image: a BMP or PNG file that WIC decodes, with the proportions of
// wantedWidth x wantedHeight. Answers an empty string, or what is wrong.
std::wstring checkImage(const std::wstring& path, const wchar_t* option, uint32_t wantedWidth, uint32_t wantedHeight) {
  std::vector<unsigned char> bytes;
  if (!readWholeFile(path, bytes)) return L"cannot read the image '" + path + L"': " + lastErrorText();
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool bmp = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
  const bool png = bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin());
  uint32_t width = 0, height = 0;
  if ((!bmp && !png) || bytes.size() > 0x7FFFFFFF ||
      !imageSize(bytes.data(), static_cast<uint32_t>(bytes.size()), width, height)) {
    return L"'" + path + L"' is not a BMP or PNG image";
  }
  if (!hasProportions(width, height, wantedWidth, wantedHeight)) {
    return L"the " + std::wstring(option) + L" '" + path + L"' is " + std::to_wstring(width) + L" x " +
           std::to_wstring(height) + L" pixels: it needs the proportions of " + std::to_wstring(wantedWidth) + L" x " +
           std::to_wstring(wantedHeight) + L" (that size at 96 dpi, twice it at 192 dpi)";
  }
  return L"";
}


// A fresh folder for the intermediate archives, removed on every path by its owner.
class WorkFolder {
 public:
  WorkFolder() {
    wchar_t folder[kPathUnits];
    if (createPrivateFolder(false, folder, L"mksetup-") == kPrivateFolderOk) path_ = folder;
  }
  ~WorkFolder() { deleteTree(path_.c_str()); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Packs folder into archive (in the work folder) and reads it into payload; false after
// printing the problems.
bool packInto(const std::wstring& folder, const std::wstring& archive, const PackOptions& options, Payload& payload) {
  std::vector<std::wstring> problems;
  if (!packFolder(folder, archive, options, problems)) {
    for (const std::wstring& problem : problems) fail(problem);
    fail(L"cannot pack the folder '" + folder + L"'");
    return false;
  }
  payload.archivePath = archive;
  return readArchive(payload);
}

// One of setup.exe's own archives (type SETUP_BUNDLE_TYPE, identifier id): folder as a
// package archive with its files stored, packed whole as one LZMA stream
// (setup/setup_bundle.h); what is the folder's description in the listing. False after
// printing the problem.
bool packSetupArchive(const std::wstring& folder, const std::wstring& archive, WORD id, PackedContent content,
                      const std::wstring& what, Payload& payload) {
  PackOptions storing;
  storing.compress = false;
  payload.type = SETUP_BUNDLE_TYPE;
  payload.id = id;
  if (!packInto(folder, archive, storing, payload)) return false;
  std::vector<unsigned char> packed;
  if (!packArchiveImage(payload.bytes, content, packed)) {
    fail(L"cannot compress the archive '" + archive + L"': out of memory");
    return false;
  }
  payload.bytes.swap(packed);
  payload.archivePath = what;
  return true;
}

int parseSetupOptions(int argc, wchar_t** argv, SetupOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    std::wstring* value = nullptr;
    if (argument == L"--setup") value = &options.output;
    else if (argument == L"--properties") value = &options.properties;
    else if (argument == L"--installer") value = &options.installer;
    else if (argument == L"--uninstaller") value = &options.uninstaller;
    else if (argument == L"--base") value = &options.base;
    else if (argument == L"--icon") value = &options.icon;
    else if (argument == L"--languages") value = &options.languages;
    else if (argument == L"--texts") value = &options.texts;
    else if (argument == L"--license") value = &options.licenses.emplace_back();
    else if (argument == L"--wizard-image") value = &options.wizardImage;
    else if (argument == L"--header-image") value = &options.headerImage;
    if (value == nullptr) {
      if (argument.compare(0, 2, L"--") == 0) {
        fail(L"unknown option '" + argument + L"'");
        return kExitUsage;
      }
      options.pairs.push_back(argument);
      continue;
    }
    if (i + 1 >= argc || argv[i + 1][0] == L'\0') {
      fail(argument + L" needs a file");
      return kExitUsage;
    }
    *value = argv[++i];
  }
  if (options.properties.empty()) {
    fail(L"--properties <install.properties> is required");
    return kExitUsage;
  }
  return kExitOk;
}

int setupForm(int argc, wchar_t** argv) {
  SetupOptions options;
  int status = parseSetupOptions(argc, argv, options);
  if (status != kExitOk) {
    fwprintf(stderr, L"%ls", kSetupUsage);
    return status;
  }
  std::vector<Payload> payloads;
  status = parsePayloads(options.pairs, 7, payloads);
  if (status != kExitOk) return status;

  // Every input is checked before anything is written.
  if (options.installer.empty()) options.installer = besideThisProgram(L"installer.exe");
  if (options.uninstaller.empty()) options.uninstaller = besideThisProgram(L"uninstall.exe");
  if (options.base.empty()) options.base = besideThisProgram(L"setup.exe");
  if (options.texts.empty()) options.texts = besideThisProgram(L"setup-texts.dll");
  std::vector<LANGID> languages;
  if (!options.languages.empty() && !parseLanguageList(options.languages, languages)) {
    fwprintf(stderr, L"%ls", kSetupUsage);
    return kExitUsage;
  }
  if (!isReadableFile(options.properties)) {
    fail(L"cannot read the properties '" + options.properties + L"': " + lastErrorText());
    return kExitFailed;
  }
  ProductProperties properties(fullPath(options.properties).c_str());
  if (orEmpty(properties.productGUID)[0] == L'\0' || orEmpty(properties.productName)[0] == L'\0') {
    fail(L"the properties '" + options.properties + L"' need a productGUID and a productName");
    return kExitFailed;
  }
  const std::wstring uninstallerName =
      orEmpty(properties.uninstallExe)[0] != L'\0' ? properties.uninstallExe : SETUP_BUNDLE_DEFAULT_UNINSTALLER;
  if (!isPlainFileName(uninstallerName)) {
    fail(L"the uninstallExe of '" + options.properties + L"' must be a plain file name, not '" + uninstallerName + L"'");
    return kExitFailed;
  }
  if (properties.versionMajor < 0 || properties.versionMajor > 65535 || properties.versionMinor < 0 ||
      properties.versionMinor > 65535) {
    fail(L"the versionMajor and versionMinor of '" + options.properties + L"' must be whole numbers from 0 to 65535");
    return kExitFailed;
  }
  for (const wchar_t* key : {L"publisherURL", L"supportURL", L"updateURL"}) {
    const wchar_t* address = properties.properties.getValue(key, nullptr);
    if (orEmpty(address)[0] != L'\0' && !isWebAddress(address)) {
      fail(L"the " + std::wstring(key) + L" of '" + options.properties +
           L"' must be a web address starting with http:// or https://, not '" + address + L"'");
      return kExitFailed;
    }
  }
  const std::vector<unsigned char> version = productVersionResource(properties, fileNameOf(options.output));
  for (const std::wstring* file : {&options.installer, &options.uninstaller, &options.base, &options.texts}) {
    if (!isReadableFile(*file)) {
      fail(L"cannot read '" + *file + L"': " + lastErrorText());
      return kExitFailed;
    }
  }
  if (fullPath(options.output) == fullPath(options.base)) {
    fail(L"the setup.exe to write is the base '" + options.base + L"' itself");
    return kExitFailed;
  }
  IconFile icon;
  if (!options.icon.empty()) {
    const std::wstring problem = readIconFile(options.icon, icon);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
  }
  // The vendor's wizard files, each under its name in the bundle.
  std::vector<std::pair<std::wstring, std::wstring>> wizardFiles;
  // One license without a language at most, and one per language: <tag>=<file>, where the
  // tag is a /LANG= tag setup.exe knows (a path may hold '=' too: only a known tag counts).
  std::vector<std::wstring> licenseTags;
  for (const std::wstring& given : options.licenses) {
    const size_t equals = given.find(L'=');
    std::wstring tag = equals != std::wstring::npos ? given.substr(0, equals) : L"";
    const LANGID language = tag.empty() ? 0 : languageOfTag(tag.c_str());
    const Language* known = language != 0 ? languageOf(language) : nullptr;
    if (known == nullptr) tag.clear();
    else tag = known->tag;
    const std::wstring path = tag.empty() ? given : given.substr(equals + 1);
    if (std::find(licenseTags.begin(), licenseTags.end(), tag) != licenseTags.end()) {
      fail(tag.empty() ? L"--license: two licenses without a language" : L"--license: two licenses for '" + tag + L"'");
      return kExitUsage;
    }
    licenseTags.push_back(tag);
    const wchar_t* name = nullptr;
    const std::wstring problem = checkLicense(path, name);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
    // license.txt becomes license-<tag>.txt.
    const std::wstring stored = tag.empty() ? std::wstring(name) : SETUP_BUNDLE_LICENSE_PREFIX + tag + (name + 7);
    wizardFiles.emplace_back(path, stored);
  }
  ComApartment com;  // WIC decodes the images
  const struct {
    const std::wstring& path;
    const wchar_t* option;
    uint32_t width, height;
    const wchar_t* name;
  } images[] = {{options.wizardImage, L"--wizard-image", kPanelImageWidth, kPanelImageHeight, SETUP_BUNDLE_WIZARD_IMAGE},
                {options.headerImage, L"--header-image", kHeaderImageWidth, kHeaderImageHeight,
                 SETUP_BUNDLE_HEADER_IMAGE}};
  for (const auto& image : images) {
    if (image.path.empty()) continue;
    const std::wstring problem = checkImage(image.path, image.option, image.width, image.height);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
    wizardFiles.emplace_back(image.path, image.name);
  }
  for (const Payload& payload : payloads) {
    if (!directoryExists(payload.archivePath.c_str()) && !isReadableFile(payload.archivePath)) {
      fail(L"cannot read archive '" + payload.archivePath + L"': " + lastErrorText());
      return kExitFailed;
    }
  }

  WorkFolder work;
  if (work.path().empty()) {
    fail(L"cannot make a work folder in the temporary folder: " + lastErrorText());
    return kExitFailed;
  }
  PackOptions folderPacking;
  folderPacking.storeIncompressible = true;
  for (Payload& payload : payloads) {
    const bool packed = directoryExists(payload.archivePath.c_str())
                            ? packInto(payload.archivePath, work.path() + L"\\" + std::to_wstring(payload.id) + L".zpk",
                                       folderPacking, payload)
                            : readArchive(payload);
    if (!packed) return kExitFailed;
  }

  // The bundle: installer, uninstaller, properties and the wizard files in one LZMA-
  // compressed archive.
  const std::wstring stage = work.path() + L"\\bundle";
  if (!CreateDirectoryW(stage.c_str(), nullptr) ||
      !CopyFileW(options.installer.c_str(), (stage + L"\\" SETUP_BUNDLE_INSTALLER).c_str(), FALSE) ||
      !CopyFileW(options.uninstaller.c_str(), (stage + L"\\" + uninstallerName).c_str(), FALSE) ||
      !CopyFileW(options.properties.c_str(), (stage + L"\\" SETUP_BUNDLE_PROPERTIES).c_str(), FALSE)) {
    fail(L"cannot stage the bundle in '" + stage + L"': " + lastErrorText());
    return kExitFailed;
  }
  // With --languages the uninstaller speaks only those, too.
  if (!languages.empty()) {
    const std::wstring problem = restrictTranslations(stage + L"\\" + uninstallerName, languages);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
  }
  for (const auto& file : wizardFiles) {
    if (!CopyFileW(file.first.c_str(), (stage + L"\\" + file.second).c_str(), FALSE)) {
      fail(L"cannot stage the bundle in '" + stage + L"': " + lastErrorText());
      return kExitFailed;
    }
  }
  std::wstring bundleFiles = L"installer, uninstaller, install.properties";
  for (const auto& file : wizardFiles) bundleFiles += std::wstring(L", ") + file.second;
  Payload bundle;
  if (!packSetupArchive(stage, work.path() + L"\\bundle.zpk", kSetupBundleId, PackedContent::kPrograms, bundleFiles,
                        bundle))
    return kExitFailed;

  std::vector<Payload> resources = payloads;
  resources.push_back(bundle);

  // The texts: one pack of every carried language and of the English the base lacks, in an
  // archive of its own.
  std::vector<unsigned char> pack;
  if (!textPack(options.texts, options.base, languages, pack)) {
    fail(L"cannot read the texts '" + options.texts + L"' or the base '" + options.base + L"': " + lastErrorText());
    return kExitFailed;
  }
  if (!pack.empty()) {
    const std::wstring textStage = work.path() + L"\\texts";
    const std::wstring packFile = textStage + L"\\" SETUP_TEXTS_ENTRY;
    HANDLE file = CreateDirectoryW(textStage.c_str(), nullptr)
                      ? CreateFileW(packFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                      : INVALID_HANDLE_VALUE;
    DWORD written = 0;
    const bool wrote = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, pack.data(), static_cast<DWORD>(pack.size()), &written, nullptr) &&
                       written == pack.size();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!wrote) {
      fail(L"cannot stage the texts in '" + textStage + L"': " + lastErrorText());
      return kExitFailed;
    }
    Payload texts;
    if (!packSetupArchive(textStage, work.path() + L"\\texts.zpk", kSetupTextsId, PackedContent::kUtf16Text,
                          L"the texts", texts))
      return kExitFailed;
    resources.push_back(texts);
  }
  Replacements replacing;
  replacing.icon = options.icon.empty() ? nullptr : &icon;
  replacing.version = &version;
  status = writeModule(options.base, options.output, resources, replacing);
  if (status != kExitOk) return status;
  wprintf(L"mksetup: wrote %ls with %u package archive(s) and the bundle\n", options.output.c_str(),
          static_cast<unsigned>(payloads.size()));
  listPayloads(resources);
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (printedVersion(L"mksetup", argc, argv)) return 0;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--setup") return setupForm(argc, argv);
  }
  if (argc < 2 || argv[1][0] == L'-') {
    fwprintf(stderr, L"usage: mksetup.exe <module-out> [<id>=<archive> ...]\n"
                     L"  id: resource identifier, a whole number from 1 to 65535\n"
                     L"%ls", kSetupUsage);
    return kExitUsage;
  }
  return moduleForm(argc, argv);
}
