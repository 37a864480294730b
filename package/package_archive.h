// PackageArchive: unpacks a package archive image into a destination directory with
// verification (extraction). Building archives is PackageBuilder's (package_builder.h).
#pragma once
#include <stdint.h>
#include "platform/platform.h"

#include "foundation/bounded_string.h"
#include "package/archive_format.h"
#include "package/extraction_codes.h"
#include "package/extraction_listener.h"
#include "foundation/entry_name.h"

class PackageArchiveHandle;

class PackageArchive {
 public:
  // A new object with an empty destination. The handle is empty when the object cannot be
  // allocated. (Extraction needs no buffer of the object's own: files are decoded into their
  // own mappings or in pieces, see ExtractionRun.)
  static PackageArchiveHandle create();
  // Runs the destructor and frees the object; null does nothing.
  static void destroy(PackageArchive* archive);

  ~PackageArchive();
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  // Empties destination, then copies directory (null leaves it empty) cut at 259 units and
  // turns its backslashes into "/". An empty destination leaves entry names relative to
  // the current directory.
  void setDestination(const wchar_t* directory);
  const wchar_t* destination() const { return destination_; }

  // Unpacks the archive image (size bytes, read in place and never copied) into the
  // destination, entry by entry in stored order, verifying each file written by its size
  // and checksum through a mapping of that same file. listener may be null. Prints
  // "Unpacking - %1%n" for each entry handled. Each target is the destination, one
  // backslash and the entry name joined verbatim (no canonicalization), or the name alone
  // when the destination is empty. Files are written and decoded on extractionWorkerCount()
  // worker threads (see ExtractionRun); the output, the listener's calls, the result and
  // what is left on disk do not depend on that number. Returns one of the kExtract codes
  // above.
  ExtractResult extract(const uint8_t* archive, uint32_t size, ExtractionListener* listener);

 private:
  PackageArchive();

  wchar_t destination_[kPathUnits];
};

// Owns a PackageArchive: destroys it on destruction; movable, not copyable.
class PackageArchiveHandle {
 public:
  explicit PackageArchiveHandle(PackageArchive* archive = nullptr) : archive_(archive) {}
  ~PackageArchiveHandle() { PackageArchive::destroy(archive_); }
  PackageArchiveHandle(PackageArchiveHandle&& other) : archive_(other.release()) {}
  PackageArchiveHandle& operator=(PackageArchiveHandle&& other) {
    if (this != &other) {
      PackageArchive::destroy(archive_);
      archive_ = other.release();
    }
    return *this;
  }
  PackageArchiveHandle(const PackageArchiveHandle&) = delete;
  PackageArchiveHandle& operator=(const PackageArchiveHandle&) = delete;

  PackageArchive* get() const { return archive_; }
  PackageArchive* operator->() const { return archive_; }
  bool valid() const { return archive_ != nullptr; }
  PackageArchive* release() {
    PackageArchive* archive = archive_;
    archive_ = nullptr;
    return archive;
  }
  // Destroys the held object (if any) and empties the handle.
  void reset() { PackageArchive::destroy(release()); }

 private:
  PackageArchive* archive_;
};
