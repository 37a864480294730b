#include "installer/resource_extraction.h"

#include "foundation/bounded_string.h"
#include "foundation/path.h"
#include "foundation/timeline.h"
#include "package/package_archive.h"
#include "package/package_log.h"

ExtractResult extractResource(HMODULE module, const PackageResource& resource, const wchar_t* destination,
                              RootScope scope, InstallListener& listener) {
  timelineMark("archive-begin", resource.id);
  listener.startArchive();
  const uint8_t* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, resource.handle)));
  if (data == nullptr) return 0;

  PackageArchiveHandle archive = PackageArchive::create();
  if (!archive.valid()) return kExtractNoExtractor;
  archive->setDestination(destination);
  // The root of the entries that follow: "Unpacking - <name>" names them relative to it.
  wchar_t root[kPathUnits];
  boundedCopy(root, kPathUnits, archive->destination());
  toBackslashes(root);
  const DWORD_PTR arguments[2] = {resource.id, reinterpret_cast<DWORD_PTR>(root)};
  logFormatted(L"Unpacking archive %1!u! into %2%n", arguments);
  const int prepared = listener.prepareDestination(archive->destination(), scope);
  if (prepared != kRootReady) return prepared;
  // Only the files there before the archive are asked about now: those not the product's.
  listener.setSettingAside(true);
  listener.rollback().setAsideTargets(data, resource.size, archive->destination(), &listener);
  listener.setSettingAside(false);
  timelineMark("targets-checked", resource.id);
  const int result = archive->extract(data, resource.size, &listener);
  timelineMark("archive-end", resource.id);
  archive.reset();
  return result;
}
