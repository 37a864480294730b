// The vendor tools' folder packing: a directory tree into a complete package archive, as
// mkpackage writes it, for mkpackage and mksetup --setup alike.
#pragma once
#include <string>
#include <vector>

struct PackOptions {
  bool compress = true;              // false: every file stored as it is (--store)
  bool storeIncompressible = false;  // a file whose compressed form is not smaller is stored
};

// Walks source (walk root ".", current directory at the tree's root, so names come out
// relative) and writes the archive to archivePath, printing the package library's line per
// entry. A package that silently lacks a file is worse than none: every file that could not
// be read, every short write and every part of the tree that could not be walked fails it.
// Returns true when the archive is complete; false with one or more lines in problems. The
// file at archivePath is created (replacing one that is there) once the checks of source
// and archivePath pass, and removed when the archive fails. The current directory is
// restored.
bool packFolder(const std::wstring& source, const std::wstring& archivePath, const PackOptions& options,
                std::vector<std::wstring>& problems);

