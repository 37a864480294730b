// What mksetup --setup checks before it writes a setup.exe: a setup that the customer's
// machine cannot install, register or uninstall is refused here, with the key or file and
// the rule in one line, instead of failing at the customer. Every function answers an empty
// string when the input passes, else that line (without the tool's prefix).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

class ProductProperties;

// The longest productName: the folder name under Program Files and the per-user folders.
constexpr size_t kMaxProductNameUnits = 64;
// The registered texts (DisplayName, Publisher, DisplayVersion) are copied into buffers of
// 260 units by the installer: longer ones would be cut.
constexpr size_t kMaxRegisteredTextUnits = 259;
// The properties reader keeps keys and values of at most 511 units; a longer value reads
// as empty, a longer key is lost.
constexpr size_t kMaxPropertyUnits = 511;
// The largest license the wizard's page shows at once (larger ones take seconds to appear
// in the rich edit control, and some megabytes crash it under Wine).
constexpr size_t kMaxLicenseBytes = 256u << 10;
// A full path the installer writes has at most 259 units.
constexpr size_t kMaxFullPathUnits = 259;

// The properties as the bundle carries them, from the vendor's file bytes: the byte-order
// mark removed (the installer's reader would take it into the first key), the productGUID's
// hex digits in upper case (the same product, whatever case the vendor wrote; the same
// bytes), and, when the file has no uninstallExe, the documented default line
// "uninstallExe = uninstall.exe" put first. Refuses text that is not UTF-8, a key given
// twice and a key or value longer than the reader keeps. file names the properties in the
// line.
std::wstring prepareProperties(const std::vector<unsigned char>& original, const std::wstring& file,
                               std::vector<unsigned char>& prepared);

// The product's description as the installer and the registry take it: productGUID of the
// form {8-4-4-4-12} hex digits; productName a folder name (no reserved character or
// device name, no trailing dot or blank, at most kMaxProductNameUnits); the registered
// texts at most kMaxRegisteredTextUnits; versionMajor and versionMinor decimal digits, 0
// to 65535; uninstallExe a plain file name other than mainExe, the bundle's own files and
// the record's and journal's names; mainExe a path inside the install folder; the web
// addresses http:// or https://. file names the properties in the line.
std::wstring checkProductProperties(const ProductProperties& properties, const std::wstring& file);

// A program given with option (--installer, --uninstaller, --base): a 32-bit Windows program
// (PE, not a DLL) carrying this system's version resource with OriginalFilename
// originalName and this release's ProductVersion. A signature appended to it is allowed.
std::wstring checkProgram(const std::wstring& path, const wchar_t* option, const wchar_t* originalName);

// Whether image (one image of an .ico file) decodes: a PNG that WIC reads (COM must be
// initialised), or a device-independent bitmap whose header, colour table and masks fit
// its bytes. Answers "" or what is wrong with it.
std::wstring checkIconImage(const unsigned char* image, size_t size);

// One payload as the installer will unpack it: its identifier and its archive's bytes.
struct PayloadToCheck {
  unsigned id;
  std::wstring source;  // the folder or archive the vendor named
  const std::vector<unsigned char>* archive;
};

// Checks the payloads against the properties: an archive's directory must read; the
// install folder's payloads (1, 2, 3) hold no file at their root named like the
// uninstaller, "uninstall.info" or "install.journal" (the system's own files there);
// mainExe is a file of payload 3, or of every one of 1 and 2 given; no path is longer
// than the shortest folder of its destination leaves (kMaxFullPathUnits). A path longer
// than a typical folder of its destination leaves adds a line to warnings. No payload at
// all (--no-payload) passes.
std::wstring checkPayloads(const std::vector<PayloadToCheck>& payloads, const ProductProperties& properties,
                           std::vector<std::wstring>& warnings);

// The destination of payload id in words ("the install folder"), as the lines name it.
std::wstring destinationName(unsigned id);
