/*
 * Builds a shell link to the product's main program in memory and saves it as a file on the
 * desktop. The path is settled first, so an unusable display name ends the work before any COM
 * object exists. One interface of the link object takes the target and description, a second one
 * of the same object writes them out. The install record is touched last, once the save has
 * succeeded.
 */
#include "installer/desktop_shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/output_file.h"
#include "package/package_log.h"

namespace {

// The shell link object and the two interfaces used on it, as const data so that the
// installer needs no GUID library.
const CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Owns one COM interface reference and releases it.
template <typename Interface>
class ComReference {
 public:
  ComReference() : pointer_(nullptr) {}
  ~ComReference() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would release it twice.
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;

  Interface* get() const { return pointer_; }
  // Exposes the bare slot without releasing what it holds, so pass it only while the holder is
  // still empty.
  void** out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_;
};

// An empty name passes, so the caller has to test for that itself.
bool isPlainFileName(const wchar_t* name) {
  for (const wchar_t* unit = name; *unit != L'\0'; ++unit) {
    if (*unit == L'\\' || *unit == L'/' || *unit == L':') return false;
  }
  return true;
}

}  // namespace

bool desktopShortcutPath(const ProductProperties& properties, wchar_t* linkPath) {
  linkPath[0] = L'\0';
  const wchar_t* displayName = properties.productDisplayName;
  if (displayName == nullptr || displayName[0] == L'\0' || !isPlainFileName(displayName)) return false;

  wchar_t desktop[kPathUnits];
  desktop[0] = L'\0';
  SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop);

  wchar_t fileName[kPathUnits];
  boundedCopy(fileName, kPathUnits, displayName);
  // Appended, never swapped for an existing extension: "Tool 1.5" becomes "Tool 1.5.lnk".
  boundedConcat(fileName, kPathUnits, L".lnk");
  if (PathCombineW(linkPath, desktop, fileName) == nullptr) {
    linkPath[0] = L'\0';
    return false;
  }
  return true;
}

void createDesktopShortcut(InstallRecord& record, const InstallJob& job, const ProductProperties& properties) {
  wchar_t linkPath[kPathUnits];
  if (!desktopShortcutPath(properties, linkPath)) return;

  // Released in reverse order of creation: IPersistFile, then IShellLinkW.
  ComReference<IShellLinkW> link;
  if (FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_ALL, kIidShellLinkW, link.out())) ||
      link.get() == nullptr) {
    return;
  }

  wchar_t target[kPathUnits];
  if (PathCombineW(target, job.installDir, properties.mainExe != nullptr ? properties.mainExe : L"") == nullptr)
    target[0] = L'\0';
  link.get()->SetPath(target);
  wchar_t description[kPathUnits];
  // The display name cannot be null here: desktopShortcutPath has already turned that case away.
  boundedCopy(description, kPathUnits, properties.productDisplayName);
  link.get()->SetDescription(description);

  // Declared after link, so it is destroyed first; Save below writes what was set through link.
  ComReference<IPersistFile> file;
  if (FAILED(link.get()->QueryInterface(kIidPersistFile, file.out())) || file.get() == nullptr) return;
  // Save writes by name: a link there, or a file with a second name, would be written through.
  if (!isPlainFileOrAbsent(linkPath)) {
    logFormattedText(L"Shortcut not created: a link or a file with other names is in its place - %1%n", linkPath);
    return;
  }
  if (SUCCEEDED(file.get()->Save(linkPath, TRUE))) record.addPath(nullptr, linkPath);
}
