// extractResource: unpacks one of the setup module's package resources into its destination
// with the install sequence's listener.
#pragma once
#include <windows.h>

#include "installer/destination_root.h"
#include "installer/install_listener.h"
#include "installer/package_resources.h"
#include "package/extraction_codes.h"

// Extraction results beyond those of PackageArchive::extract.
constexpr ExtractResult kExtractNoExtractor = 22;  // the extractor object could not be allocated

// Unpacks resource of module into destination, a root of scope, with listener: resets the
// listener's archive count, loads the resource's bytes (LockResource of LoadResource; read
// in place), prepares the destination (a refusal ends it with prepareDestination's code), journals what the archive may create and sets aside for a
// rollback the files it would overwrite (InstallRollback::setAsideTargets), runs a fresh PackageArchive (create,
// setDestination, extract, destroy) and notes what it created. Returns 0 when the
// resource's data cannot be loaded (it counts as unpacked), kExtractNoExtractor, or the
// result of PackageArchive::extract.
ExtractResult extractResource(HMODULE module, const PackageResource& resource, const wchar_t* destination,
                              RootScope scope, InstallListener& listener);
