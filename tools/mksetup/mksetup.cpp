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
//               [--texts <dll>] [--no-payload] [--verbose] [--sign "<command>"]
//               <id>=<archive-or-folder> ...
//
// The --setup form carries setup.exe's texts in every language of setup-texts.dll (beside
// mksetup.exe, or --texts), or only in those --languages names (English always: the texts
// that setup.exe does not hold itself): one text pack, LZMA-compressed, in the texts archive.
// The --setup form checks every input before it writes anything (setup_checks.h) and
// refuses, with one line and nothing written, what would give a setup that cannot install,
// register or uninstall; it makes the output's folder, and prints one line per archive
// (--verbose: every packed file and resource too). --sign runs the vendor's command ({} the
// file) on the carried installer and uninstaller before the build, on setup.exe last; its
// failure writes nothing.
// Exit codes: 0 the module was written; 2 bad command line (usage, identifier, duplicate);
// 1 an archive could not be read or the module could not be built or written. On failure
// no module is left at <module-out>: the work is done on a temporary file beside it, which
// replaces the output only once it is complete and verified.
#include "platform/platform.h"
#ifdef _WIN32
#include <objbase.h>
#include <winver.h>
#endif

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bounded_string.h"
#include "foundation/com_handles.h"
#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"
#include "foundation/properties_file.h"
#include "language/language.h"
#include "language/string_table.h"
#include "package/archive_format.h"
#include "package/packed_block.h"
#include "setup/setup_bundle.h"
#include "setup/web_address.h"
#include "setup/wizard_image.h"
#include "tools/common/tool_support.h"
#include "tools/mksetup/deployment.h"
#include "tools/mksetup/setup_checks.h"
#include "tools/pack/pack_folder.h"
#include "tools/pack/packed_archive.h"
#include "tools/pack/text_pack.h"
#include "tools/pe/pe_resources.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const wchar_t kResourceType[] = L"IPRT";
const wchar_t kBaseModuleName[] = L"setup-base.dll";

using Bytes = std::vector<unsigned char>;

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
  const LocalBlock owned(text);
  std::wstring result = text != nullptr ? text : L"";
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
    result.pop_back();
  wchar_t number[32];
  swprintf(number, 32, L"error %lu", static_cast<unsigned long>(code));
  return result.empty() ? number : result + L" (" + number + L")";
}

void fail(const std::wstring& message) { toolErrorPrintf(L"mksetup: %ls\n", message.c_str()); }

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

// Writes bytes as a new file at path (replacing none); false with the last error set.
bool writeWholeFile(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                              nullptr) &&
                                    written == bytes.size());
  const DWORD error = GetLastError();
  file.reset();
  SetLastError(error);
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

// The resource key of a type or name given the Win32 way (an integer resource or a string).
pe::ResourceKey keyOf(const wchar_t* typeOrName) {
  if (IS_INTRESOURCE(typeOrName)) return pe::keyOf(static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(typeOrName)));
  std::u16string text;
  for (const wchar_t* c = typeOrName; *c != 0; ++c) text.push_back(static_cast<char16_t>(*c));
  return pe::keyOf(text);
}

pe::Resource resourceOf(const wchar_t* type, unsigned id, WORD language, const unsigned char* data, size_t size) {
  pe::Resource resource;
  resource.type = keyOf(type);
  resource.name = pe::keyOf(static_cast<uint16_t>(id));
  resource.language = language;
  resource.data.assign(data, data + size);
  return resource;
}

// Puts icon's images as RT_ICON 1..n and the group RT_GROUP_ICON 1 in place of the base's
// icons, in the base's usual language (US English, as the resource compiler writes it).
void putIcons(std::vector<pe::Resource>& resources, const IconFile& icon) {
  const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  removeType(resources, keyOf(RT_ICON));
  removeType(resources, keyOf(RT_GROUP_ICON));
  std::vector<unsigned char> group(icon.bytes.begin(), icon.bytes.begin() + 6);
  for (size_t i = 0; i < icon.images.size(); ++i) {
    const IconFile::Image& image = icon.images[i];
    const WORD id = static_cast<WORD>(i + 1);
    putResource(resources, resourceOf(RT_ICON, id, language, icon.bytes.data() + image.offset, image.size));
    group.insert(group.end(), image.entry, image.entry + 12);
    group.push_back(static_cast<unsigned char>(id));
    group.push_back(static_cast<unsigned char>(id >> 8));
  }
  putResource(resources, resourceOf(RT_GROUP_ICON, 1, language, group.data(), group.size()));
}

// Loads the finished module the way the installer does and compares every payload.
bool verifyModule(const std::wstring& path, const std::vector<Payload>& payloads, std::wstring& problem) {
  const ModuleHandle loaded(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  const HMODULE module = loaded.get();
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
  return ok;
}

// Writes the base module with the resources added (and the replacements in place of the
// base's own) to temporary (beside output), with the project's own resource writer, and
// checks them. Answers an empty string on success, else what went wrong.
std::wstring buildModule(const std::wstring& base, const std::wstring& output, const std::wstring& temporary,
                         const std::vector<Payload>& payloads, const Replacements& replacing) {
  if (GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES)
    return L"base module '" + base + L"' is missing: " + lastErrorText();
  Bytes image, written;
  if (!readWholeFile(base, image)) return L"cannot read the base module '" + base + L"': " + lastErrorText();
  std::vector<pe::Resource> resources;
  std::wstring problem;
  if (!pe::readResources(image, resources, problem)) return L"cannot use the base module '" + base + L"': " + problem;
  if (replacing.icon != nullptr) putIcons(resources, *replacing.icon);
  if (replacing.version != nullptr) {
    removeType(resources, keyOf(RT_VERSION));
    putResource(resources, resourceOf(RT_VERSION, VS_VERSION_INFO, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                      replacing.version->data(), replacing.version->size()));
  }
  for (const Payload& payload : payloads)
    putResource(resources, resourceOf(payload.type, payload.id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                      payload.bytes.data(), payload.bytes.size()));
  if (!pe::writeResources(image, resources, written, problem)) return L"cannot use the base module '" + base + L"': " + problem;
  if (!writeWholeFile(temporary, written)) return L"cannot write the module '" + output + L"': " + lastErrorText();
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

// Runs the vendor's sign command on file: the command with each "{}" replaced by the file's
// path quoted for the shell, through cmd.exe (in double quotes) or, outside Windows,
// /bin/sh (in single quotes, so that nothing in the path is expanded), its output the
// vendor's to see. Answers "" when it exits 0, else what failed.
std::wstring signFile(const std::wstring& command, const std::wstring& file) {
  std::wstring expanded;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command.compare(i, 2, L"{}") == 0) {
#ifdef _WIN32
      expanded += L"\"" + file + L"\"";
#else
      std::wstring quoted = L"'";
      for (wchar_t unit : file) quoted += unit == L'\'' ? std::wstring(L"'\\''") : std::wstring(1, unit == L'\\' ? L'/' : unit);
      expanded += quoted + L"'";
#endif
      ++i;
    } else {
      expanded += command[i];
    }
  }
  fflush(stdout);
#ifndef _WIN32
  const KernelHandle child(platformRunShellCommand(expanded.c_str()));
#else
  wchar_t shell[MAX_PATH];
  const UINT length = GetSystemDirectoryW(shell, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(shell, length < MAX_PATH ? length : 0) + L"\\cmd.exe\" /d /s /c \"" + expanded + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  const KernelHandle thread(started ? process.hThread : nullptr);
  const KernelHandle child(started ? process.hProcess : nullptr);
#endif
  if (!child.valid()) return L"cannot run the sign command for '" + file + L"': " + lastErrorText();
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.get(), &code);
  if (code != 0) return L"the sign command failed (exit " + std::to_wstring(code) + L") on '" + file + L"': " + expanded;
  return L"";
}

// Builds the module into a temporary file beside output (of output's extension, as signing
// tools tell a program by it), signs it with sign (unless empty) and checks it again, and
// moves it over output once it is complete and verified. Answers kExitOk or kExitFailed
// (printed; nothing left).
int writeModule(const std::wstring& base, const std::wstring& output, const std::vector<Payload>& payloads,
                const Replacements& replacing, const std::wstring& sign = std::wstring()) {
  const size_t dot = output.find_last_of(L".\\/");
  const std::wstring extension = dot != std::wstring::npos && output[dot] == L'.' ? output.substr(dot) : L"";
  const std::wstring temporary = output + L".mksetup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp" + extension;
  std::wstring problem = buildModule(base, output, temporary, payloads, replacing);
  if (problem.empty() && !sign.empty()) {
    problem = signFile(sign, temporary);
    if (problem.empty() && !verifyModule(temporary, payloads, problem))
      problem = L"after the sign command: " + problem;
  }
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
    toolPrintf(L"  %ls %5u  %8u bytes  %ls\n", payload.type, payload.id, static_cast<unsigned>(payload.bytes.size()),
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
  toolPrintf(L"mksetup: wrote %ls with %u package archive(s)\n", output.c_str(), static_cast<unsigned>(payloads.size()));
  listPayloads(payloads);
  return kExitOk;
}

// --- the product's version resource ----------------------------------------------------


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
    L"usage: mksetup.exe --setup <setup.exe> --properties <install.properties> [options]\n"
    L"                   <id>=<folder-or-archive> ...\n"
    L"       mksetup.exe <module-out> [<id>=<archive> ...]    (a setup module for setupctl)\n"
    L"       mksetup.exe --help | --version\n"
    L"\n"
    L"--setup writes the product's one-file setup.exe. Each <id>=<path> is a payload: a folder\n"
    L"(packed as mkpackage --store-incompressible packs it) or an archive made by mkpackage.\n"
    L"  1  the install folder, 32-bit installs only     5  the user's local application data\n"
    L"  2  the install folder, 64-bit installs only        folder, in <productName>\n"
    L"  3  the install folder                          6  a temporary folder (a post-install\n"
    L"  4  the all-users application data folder,         plug-in), deleted after the install\n"
    L"     in <productName>                            7  the user's documents, in <productName>\n"
    L"Options:\n"
    L"  --installer <exe>      the installer to carry (default: installer.exe beside mksetup)\n"
    L"  --uninstaller <exe>    the uninstaller to carry (default: uninstall.exe beside mksetup)\n"
    L"  --base <exe>           the setup.exe to build on (default: setup.exe beside mksetup)\n"
    L"  --texts <dll>          setup's texts (default: setup-texts.dll beside mksetup)\n"
    L"  --languages <tag,...>  carry only these languages (English always), e.g. de,fr\n"
    L"  --icon <file.ico>      the icon of the written setup.exe\n"
    L"  --license <file>       a license page: UTF-8 text or RTF, at most 256 KiB\n"
    L"  --license <tag>=<file> a language's own license (a /LANG= tag such as de), once each;\n"
    L"                         the wizard shows its language's, else the untagged, else English\n"
    L"  --wizard-image <file>  Welcome and Finish panel: BMP or PNG, proportions of 164 x 314\n"
    L"  --header-image <file>  the other pages' header image: BMP or PNG, proportions of 150 x 57\n"
    L"  --no-payload           allow a setup without any payload\n"
    L"  --verbose              list every file packed and every resource written\n"
    L"  --sign \"<command>\"     sign the carried installer and uninstaller, then the written\n"
    L"                         setup.exe: the command, with {} for the file, run once per file\n"
    L"  --msi <file.msi>       also (or, without --setup, only) a Windows Installer package that\n"
    L"                         runs setup.exe /S (INSTALLDIR=, DESKTOPSHORTCUT=, ALLUSERS=, ...)\n"
    L"  --msi-action <dll>     its custom action (default: setup-action.dll beside mksetup)\n"
    L"  --winget <folder>      the winget manifests of the written setup.exe and package; with\n"
    L"  --url <address>        the address of the folder they are published in\n"
    L"Every input is checked first: what a customer's machine could not install is refused\n"
    L"with one line naming the key or file (the kit's GUIDE.md lists the limits).\n"
    L"The module form copies setup-base.dll and adds each archive as an \"IPRT\" resource,\n"
    L"identifiers 1 to 65535. Exit codes: 0 written, 1 refused or failed (nothing written),\n"
    L"2 bad command line.\n";

struct MksetupOptions {
  std::wstring output, properties, installer, uninstaller, base, icon, wizardImage, headerImage, languages, texts,
      sign;
  std::wstring msi, msiAction, winget, url;  // deployment.h
  std::vector<std::wstring> licenses;  // each --license as given: <file> or <tag>=<file>
  std::vector<std::wstring> pairs;
  bool noPayload = false;
  bool verbose = false;
};

// --- the texts ---------------------------------------------------------------------------

// The languages --languages names (a comma-separated list of /LANG= tags); false after
// printing the first tag that names no language.
bool parseLanguageList(const std::wstring& list, std::vector<LANGID>& out) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    std::wstring tag = list.substr(start, comma - start);
    // "de, fr" as well as "de,fr".
    while (!tag.empty() && tag.front() == L' ') tag.erase(0, 1);
    while (!tag.empty() && tag.back() == L' ') tag.pop_back();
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

// The string tables (tools/pack/text_pack.h) of the known languages, or of English and those
// of wanted (empty: all), each with the blocks of numbers that find(language, id, block,
// bytes) gives for the block's first id; a language without a block is left out.
template <typename Find>
std::vector<TextTable> textTablesOf(const std::vector<unsigned>& numbers, const std::vector<LANGID>& wanted,
                                    Find find) {
  std::vector<TextTable> languages;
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
    if (!blocks.empty()) languages.push_back({id, std::move(blocks)});
  }
  return languages;
}

// The text pack of the string tables in textsModule (as textTablesOf), with the blocks of
// English that the base setup.exe lacks (it holds the texts it shows before it reads the
// pack); empty when no language has a block. False when either module cannot be read.
bool textPack(const std::wstring& textsModule, const std::wstring& baseModule, const std::vector<LANGID>& wanted,
              Bytes& pack) {
  const ModuleHandle texts(LoadLibraryExW(textsModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!texts.valid()) return false;
  const ModuleHandle baseTexts(LoadLibraryExW(baseModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!baseTexts.valid()) return false;
  const HMODULE module = texts.get();
  const HMODULE base = baseTexts.get();
  const std::vector<TextTable> tables = textTablesOf(
      blockNumbers(module), wanted, [module, base](LANGID language, UINT id, const uint8_t*& block, size_t& bytes) {
        if (language == kLanguageEnglish && findModuleBlock(base, language, id, block, bytes)) return false;
        return findModuleBlock(module, language, id, block, bytes);
      });
  pack = tables.empty() ? Bytes() : writeTextPack(tables);
  return true;
}

// The uninstaller's translations: RCDATA 1, a text pack in the packed form
// (package/packed_block.h) as the build's text-pack writes it, under the language windres
// gives it.
constexpr WORD kTranslationsId = 1;
constexpr WORD kTranslationsLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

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
    toolPrintf(L"mksetup: the uninstaller is signed: it keeps all its languages\n");
    return L"";
  }
  std::vector<unsigned> numbers;
  Bytes stored;
  {
    const ModuleHandle loaded(LoadLibraryExW(uninstaller.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    const HMODULE module = loaded.get();
    if (module == nullptr) return L"cannot read the uninstaller '" + uninstaller + L"': " + lastErrorText();
    numbers = blockNumbers(module);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kTranslationsId), MAKEINTRESOURCEW(10));
    const uint8_t* bytes = found != nullptr ? static_cast<const uint8_t*>(LockResource(LoadResource(module, found))) : nullptr;
    if (bytes == nullptr) return L"";
    stored.assign(bytes, bytes + SizeofResource(module, found));
  }

  HeapBlock<uint8_t> pack;
  uint32_t packSize = 0;
  if (unpackTextBlock(stored.data(), stored.size(), pack, packSize) != UnpackResult::kOk)
    return L"the uninstaller '" + uninstaller + L"' carries damaged translations";
  // None of them: a pack of no language, rather than no resource (the uninstaller reads
  // its translations from this resource).
  const Bytes kept = writeTextPack(
      textTablesOf(numbers, wanted, [&pack, packSize](LANGID language, UINT id, const uint8_t*& block, size_t& size) {
        return findPackBlock(pack.get(), packSize, language, id, block, size);
      }));
  // The same form again.
  Bytes rewritten;
  if (!packArchiveImage(kept, PackedContent::kUtf16Text, rewritten))
    return L"cannot compress the uninstaller's translations: out of memory";
  Bytes image, written;
  std::vector<pe::Resource> resources;
  std::wstring problem;
  if (!readWholeFile(uninstaller, image)) return L"cannot read the uninstaller '" + uninstaller + L"': " + lastErrorText();
  if (!pe::readResources(image, resources, problem) ||
      (putResource(resources, resourceOf(MAKEINTRESOURCEW(10), kTranslationsId, kTranslationsLanguage, rewritten.data(),
                                         rewritten.size())),
       !pe::writeResources(image, resources, written, problem)))
    return L"cannot rewrite the uninstaller's translations in '" + uninstaller + L"': " + problem;
  const std::wstring rewrite = uninstaller + L".mksetup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  if (!writeWholeFile(rewrite, written) || !MoveFileExW(rewrite.c_str(), uninstaller.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    problem = L"cannot rewrite the uninstaller's translations in '" + uninstaller + L"': " + lastErrorText();
    DeleteFileW(rewrite.c_str());
    return problem;
  }
  return L"";
}

bool isReadableFile(const std::wstring& path) {
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
  if (bytes.size() > kMaxLicenseBytes)
    return L"the license '" + path + L"' is " + std::to_wstring(bytes.size()) + L" bytes: the wizard shows at most " +
           std::to_wstring(kMaxLicenseBytes / 1024) + L" KiB at once";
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

// Counts the lines of a growing log file and shows the count on the console until told to
// stop: the progress of a folder being packed.
struct PackProgress {
  std::wstring log;
  std::wstring what;
  HANDLE console;
  HANDLE stop;
};

DWORD WINAPI showProgress(void* context) {
  const PackProgress& progress = *static_cast<PackProgress*>(context);
  FileHandle log(CreateFileW(progress.log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  uint64_t lines = 0;
  char buffer[16384];
  do {
    DWORD got = 0;
    while (log.valid() && ReadFile(log.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
      lines += static_cast<uint64_t>(std::count(buffer, buffer + got, '\n'));
    const std::wstring line = L"\rmksetup: " + progress.what + L": " + std::to_wstring(lines) + L" files and folders packed ";
    DWORD written = 0;
    WriteConsoleW(progress.console, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
  } while (WaitForSingleObject(progress.stop, 200) == WAIT_TIMEOUT);
  log.reset();
  const std::wstring clear = L"\r" + std::wstring(79, L' ') + L"\r";
  DWORD written = 0;
  WriteConsoleW(progress.console, clear.c_str(), static_cast<DWORD>(clear.size()), &written, nullptr);
  return 0;
}

// Whether handle is a console (WriteConsoleW works on nothing else).
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

// Packs folder into archive (in the work folder) and reads it into payload; false after
// printing the problems. Unless verbose, the package library's line per entry goes into
// a log beside the archive instead of the standard output (its error lines are printed
// when the pack fails), and with progress a console shows the count as it goes.
bool packInto(const std::wstring& folder, const std::wstring& archive, const PackOptions& options, bool verbose,
              bool progressShown, const std::wstring& what, Payload& payload) {
  std::vector<std::wstring> problems;
  bool packed = false;
  if (verbose) {
    packed = packFolder(folder, archive, options, problems);
  } else {
    const std::wstring logPath = archive + L".log";
    FileHandle log(CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.valid()) {
      fail(L"cannot write '" + logPath + L"': " + lastErrorText());
      return false;
    }
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const KernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PackProgress progress = {logPath, what, output, stop.get()};
    KernelHandle shower(progressShown && isConsole(output) && stop.valid()
                            ? CreateThread(nullptr, 0, showProgress, &progress, 0, nullptr)
                            : nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, log.get());
    packed = packFolder(folder, archive, options, problems);
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    log.reset();
    if (shower.valid()) {
      SetEvent(stop.get());
      WaitForSingleObject(shower.get(), INFINITE);
      shower.reset();
    }
    if (!packed) {
      // The lines that say what could not be packed; the entries that could are left out.
      std::vector<unsigned char> bytes;
      if (readWholeFile(logPath, bytes)) {
        std::string text(bytes.begin(), bytes.end());
        size_t start = 0;
        while (start < text.size()) {
          size_t end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          std::string line = text.substr(start, end - start);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.find('\t') == std::string::npos && line.compare(0, 18, "Unable to compress") != 0 && !line.empty()) {
            const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
            std::wstring wide(units > 0 ? units : 0, L'\0');
            if (units > 0) MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &wide[0], units);
            fail(wide);
          }
          start = end + 1;
        }
      }
    }
  }
  if (!packed) {
    if (problems.size() == 1) {
      fail(L"cannot pack the folder '" + folder + L"': " + problems[0]);
      return false;
    }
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
                      const std::wstring& what, bool verbose, Payload& payload) {
  PackOptions storing;
  storing.compress = false;
  payload.type = SETUP_BUNDLE_TYPE;
  payload.id = id;
  if (!packInto(folder, archive, storing, verbose, false, what, payload)) return false;
  std::vector<unsigned char> packed;
  if (!packArchiveImage(payload.bytes, content, packed)) {
    fail(L"cannot compress the archive '" + archive + L"': out of memory");
    return false;
  }
  payload.bytes.swap(packed);
  payload.archivePath = what;
  return true;
}

int parseMksetupOptions(int argc, wchar_t** argv, MksetupOptions& options) {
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
    else if (argument == L"--sign") value = &options.sign;
    else if (argument == L"--msi") value = &options.msi;
    else if (argument == L"--msi-action") value = &options.msiAction;
    else if (argument == L"--winget") value = &options.winget;
    else if (argument == L"--url") value = &options.url;
    if (argument == L"--no-payload" || argument == L"--verbose") {
      (argument == L"--verbose" ? options.verbose : options.noPayload) = true;
      continue;
    }
    if (value == nullptr) {
      if (argument.compare(0, 2, L"--") == 0) {
        fail(L"unknown option '" + argument + L"' (mksetup --help lists them)");
        return kExitUsage;
      }
      options.pairs.push_back(argument);
      continue;
    }
    if (i + 1 >= argc || argv[i + 1][0] == L'\0') {
      fail(argument + (argument == L"--languages" ? L" needs a list of language tags"
                       : argument == L"--sign"    ? L" needs a command"
                                                  : L" needs a file"));
      return kExitUsage;
    }
    *value = argv[++i];
    if (value == &options.sign && options.sign.find(L"{}") == std::wstring::npos) {
      fail(L"the --sign command '" + options.sign + L"' has no {} for the file to sign");
      return kExitUsage;
    }
  }
  if (options.properties.empty()) {
    fail(L"--properties <install.properties> is required (mksetup --help shows the usage)");
    return kExitUsage;
  }
  if (options.output.empty() && options.msi.empty()) {
    fail(L"--setup <setup.exe> or --msi <file.msi> is required (mksetup --help shows the usage)");
    return kExitUsage;
  }
  return kExitOk;
}

// Creates the folders above path that are missing; false with the last error set.
bool makeFoldersAbove(const std::wstring& path) {
  const std::wstring full = fullPath(path);
  const size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash < 3) return true;
  const std::wstring folder = full.substr(0, slash);
  if (directoryExists(folder.c_str())) return true;
  if (!makeFoldersAbove(folder)) return false;
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The files, folders and the bytes of the files in an archive image (checked already).
struct ArchiveCount {
  uint64_t files = 0, folders = 0, bytes = 0;
};

ArchiveCount countArchive(const std::vector<unsigned char>& archive) {
  ArchiveCount count;
  uint32_t position = 0;
  const uint32_t size = static_cast<uint32_t>(archive.size());
  if (locateArchiveDirectory(archive.data(), size, position) != kDirectoryFound) return count;
  while (position < size) {
    DirectoryEntry entry;
    if (readDirectoryEntry(archive.data(), size, position, entry) != kEntryValid) break;
    if (entry.isDirectory()) {
      if (entry.name[0] != L'\0') ++count.folders;
    } else {
      ++count.files;
      count.bytes += entry.fileSize;
    }
    position += entry.entryLength;
  }
  return count;
}

// A number with thousands separators, as the lines show sizes.
std::wstring grouped(uint64_t value) {
  std::wstring digits = std::to_wstring(value);
  for (size_t at = digits.size() > 3 ? digits.size() - 3 : 0; at > 0; at = at > 3 ? at - 3 : 0) digits.insert(at, L",");
  return digits;
}

std::wstring plural(uint64_t count, const wchar_t* one, const wchar_t* many) {
  return grouped(count) + L" " + (count == 1 ? one : many);
}

int setupForm(int argc, wchar_t** argv) {
  MksetupOptions options;
  int status = parseMksetupOptions(argc, argv, options);
  if (status != kExitOk) return status;
  std::vector<Payload> payloads;
  status = parsePayloads(options.pairs, 7, payloads);
  if (status != kExitOk) return status;

  // Every input is checked before anything is written.
  if (options.installer.empty()) options.installer = besideThisProgram(L"installer.exe");
  if (options.uninstaller.empty()) options.uninstaller = besideThisProgram(L"uninstall.exe");
  if (options.base.empty()) options.base = besideThisProgram(L"setup.exe");
  if (options.texts.empty()) options.texts = besideThisProgram(L"setup-texts.dll");
  if (options.msiAction.empty()) options.msiAction = besideThisProgram(L"setup-action.dll");
  std::vector<LANGID> languages;
  if (!options.languages.empty() && !parseLanguageList(options.languages, languages)) return kExitUsage;
  if (payloads.empty() && !options.noPayload) {
    fail(L"no payload given: name at least one <id>=<folder-or-archive> (--no-payload builds a setup without one)");
    return kExitFailed;
  }
  std::vector<unsigned char> originalProperties;
  if (!isReadableFile(options.properties) || !readWholeFile(options.properties, originalProperties)) {
    fail(L"cannot read the properties '" + options.properties + L"': " + lastErrorText());
    return kExitFailed;
  }
  std::vector<unsigned char> preparedProperties;
  std::wstring problem = prepareProperties(originalProperties, options.properties, preparedProperties);
  if (!problem.empty()) {
    fail(problem);
    return kExitFailed;
  }
  WorkFolder work;
  if (work.path().empty()) {
    fail(L"cannot make a work folder in the temporary folder: " + lastErrorText());
    return kExitFailed;
  }
  // The bundle's files are staged as they are checked: the properties first, as the
  // installer will read them.
  const std::wstring stage = work.path() + L"\\bundle";
  const std::wstring stagedProperties = stage + L"\\" SETUP_BUNDLE_PROPERTIES;
  if (!CreateDirectoryW(stage.c_str(), nullptr) || !writeWholeFile(stagedProperties, preparedProperties)) {
    fail(L"cannot stage the bundle in '" + stage + L"': " + lastErrorText());
    return kExitFailed;
  }
  ProductProperties properties(stagedProperties.c_str());
  problem = checkProductProperties(properties, options.properties);
  // --msi alone: the package carries a setup.exe written into the work folder.
  const bool setupKept = !options.output.empty();
  if (!setupKept) options.output = work.path() + L"\\setup.exe";
  const DeploymentRequest deployment{options.msi, options.winget, options.url, options.msiAction, options.output,
                                     setupKept, work.path()};
  if (problem.empty()) problem = checkDeployment(deployment, properties);
  if (!problem.empty()) {
    fail(problem);
    return kExitFailed;
  }
  const std::wstring uninstallerName = properties.uninstallExe;
  const std::vector<unsigned char> version = productVersionResource(properties, fileNameOf(options.output));
  for (const std::wstring* file : {&options.installer, &options.uninstaller, &options.base, &options.texts}) {
    if (!isReadableFile(*file)) {
      fail(L"cannot read '" + *file + L"': " + lastErrorText());
      return kExitFailed;
    }
  }
  const struct {
    const std::wstring& path;
    const wchar_t* option;
    const wchar_t* name;
  } programs[] = {{options.installer, L"--installer", SETUP_BUNDLE_INSTALLER},
                  {options.uninstaller, L"--uninstaller", SETUP_BUNDLE_DEFAULT_UNINSTALLER},
                  {options.base, L"--base", L"setup.exe"}};
  for (const auto& program : programs) {
    problem = checkProgram(program.path, program.option, program.name);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
  }
  if (fullPath(options.output) == fullPath(options.base)) {
    fail(L"the setup.exe to write is the base '" + options.base + L"' itself");
    return kExitFailed;
  }
  ComApartment com;  // WIC decodes the images
  IconFile icon;
  if (!options.icon.empty()) {
    problem = readIconFile(options.icon, icon);
    for (size_t i = 0; problem.empty() && i < icon.images.size(); ++i) {
      const std::wstring imageProblem =
          checkIconImage(icon.bytes.data() + icon.images[i].offset, icon.images[i].size);
      if (!imageProblem.empty())
        problem = L"'" + options.icon + L"' is not an icon file (.ico): image " + std::to_wstring(i + 1) + L" " + imageProblem;
    }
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
    problem = checkLicense(path, name);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
    // license.txt becomes license-<tag>.txt.
    const std::wstring stored = tag.empty() ? std::wstring(name) : SETUP_BUNDLE_LICENSE_PREFIX + tag + (name + 7);
    wizardFiles.emplace_back(path, stored);
  }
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
    problem = checkImage(image.path, image.option, image.width, image.height);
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

  PackOptions folderPacking;
  folderPacking.storeIncompressible = true;
  std::vector<std::wstring> sources;
  for (Payload& payload : payloads) {
    sources.push_back(payload.archivePath);
    const std::wstring what = L"payload " + std::to_wstring(payload.id) + L" (" + destinationName(payload.id) + L")";
    const bool packed = directoryExists(payload.archivePath.c_str())
                            ? packInto(payload.archivePath, work.path() + L"\\" + std::to_wstring(payload.id) + L".zpk",
                                       folderPacking, options.verbose, true, what, payload)
                            : readArchive(payload);
    if (!packed) return kExitFailed;
  }
  std::vector<PayloadToCheck> checked;
  for (size_t i = 0; i < payloads.size(); ++i) checked.push_back({payloads[i].id, sources[i], &payloads[i].bytes});
  std::vector<std::wstring> warnings;
  problem = checkPayloads(checked, properties, warnings);
  if (!problem.empty()) {
    fail(problem);
    return kExitFailed;
  }
  for (const std::wstring& warning : warnings) fail(warning);

  // The bundle: installer, uninstaller, properties and the wizard files in one LZMA-
  // compressed archive.
  if (!CopyFileW(options.installer.c_str(), (stage + L"\\" SETUP_BUNDLE_INSTALLER).c_str(), FALSE) ||
      !CopyFileW(options.uninstaller.c_str(), (stage + L"\\" + uninstallerName).c_str(), FALSE)) {
    fail(L"cannot stage the bundle in '" + stage + L"': " + lastErrorText());
    return kExitFailed;
  }
  // With --languages the uninstaller speaks only those, too.
  if (!languages.empty()) {
    problem = restrictTranslations(stage + L"\\" + uninstallerName, languages);
    if (!problem.empty()) {
      fail(problem);
      return kExitFailed;
    }
  }
  // --sign: the copies carried are signed (after the uninstaller's rewrite, which a
  // signature would not survive); setup.exe is signed last, before it takes its place.
  if (!options.sign.empty()) {
    for (const std::wstring& program : {std::wstring(SETUP_BUNDLE_INSTALLER), uninstallerName}) {
      problem = signFile(options.sign, stage + L"\\" + program);
      if (!problem.empty()) {
        fail(problem);
        return kExitFailed;
      }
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
  if (!packSetupArchive(stage, work.path() + L"\\bundle.zpk", kSetupBundleId, PackedContent::kPrograms, L"the bundle",
                        options.verbose, bundle))
    return kExitFailed;
  bundle.archivePath = bundleFiles;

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
    if (!CreateDirectoryW(textStage.c_str(), nullptr) || !writeWholeFile(textStage + L"\\" SETUP_TEXTS_ENTRY, pack)) {
      fail(L"cannot stage the texts in '" + textStage + L"': " + lastErrorText());
      return kExitFailed;
    }
    Payload texts;
    if (!packSetupArchive(textStage, work.path() + L"\\texts.zpk", kSetupTextsId, PackedContent::kUtf16Text,
                          L"the texts", options.verbose, texts))
      return kExitFailed;
    resources.push_back(texts);
  }
  Replacements replacing;
  replacing.icon = options.icon.empty() ? nullptr : &icon;
  replacing.version = &version;
  if (!makeFoldersAbove(options.output)) {
    fail(L"cannot make the folder of '" + options.output + L"': " + lastErrorText());
    return kExitFailed;
  }
  status = writeModule(options.base, options.output, resources, replacing, options.sign);
  if (status != kExitOk) return status;
  // One line per archive: what it holds and what it takes in the setup.exe.
  for (size_t i = 0; i < payloads.size(); ++i) {
    const ArchiveCount count = countArchive(payloads[i].bytes);
    toolPrintf(L"mksetup: payload %u (%ls): %ls, %ls, %ls bytes, an archive of %ls bytes, from %ls\n", payloads[i].id,
            destinationName(payloads[i].id).c_str(), plural(count.files, L"file", L"files").c_str(),
            plural(count.folders, L"folder", L"folders").c_str(), grouped(count.bytes).c_str(),
            grouped(payloads[i].bytes.size()).c_str(), sources[i].c_str());
  }
  toolPrintf(L"mksetup: the bundle: %ls; %ls bytes\n", bundleFiles.c_str(), grouped(bundle.bytes.size()).c_str());
  if (resources.size() > payloads.size() + 1)
    toolPrintf(L"mksetup: the texts: %ls; %ls bytes\n",
            languages.empty() ? L"every language" : (options.languages + L" and English").c_str(),
            grouped(resources.back().bytes.size()).c_str());
  if (options.verbose) listPayloads(resources);
  LARGE_INTEGER size = {};
  const FileHandle written(
      CreateFileW(options.output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (written.valid()) GetFileSizeEx(written.get(), &size);
  if (setupKept)
    toolPrintf(L"mksetup: wrote %ls (%ls bytes)\n", options.output.c_str(), grouped(static_cast<uint64_t>(size.QuadPart)).c_str());
  std::function<std::wstring(const std::wstring&)> signPackage;
  if (!options.sign.empty()) signPackage = [&options](const std::wstring& file) { return signFile(options.sign, file); };
  problem = writeDeployment(deployment, properties, signPackage);
  if (!problem.empty()) {
    fail(problem);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (printedVersion(L"mksetup", argc, argv)) return 0;
  if (argc == 2 && (std::wstring(argv[1]) == L"--help" || std::wstring(argv[1]) == L"-h" || std::wstring(argv[1]) == L"/?")) {
    toolPrintf(L"%ls", kSetupUsage);
    return kExitOk;
  }
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--setup" || argument == L"--msi") return setupForm(argc, argv);
  }
  if (argc < 2 || argv[1][0] == L'-') {
    toolErrorPrintf(L"%ls", kSetupUsage);
    return kExitUsage;
  }
  return moduleForm(argc, argv);
}
