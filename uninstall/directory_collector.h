// DirectoryCollector: a DirectoryVisitor that gathers every directory a walk enters, longest
// path first, so that removing them in list order goes bottom-up.
#pragma once
#include <windows.h>

#include "foundation/sorted_string_list.h"
#include "foundation/directory_walker.h"

class DirectoryCollector : public DirectoryVisitor {
 public:
  // An empty list: initial capacity 10, owning its strings, ordered by compareLongerFirst.
  DirectoryCollector();
  // Frees every collected copy with the list.
  ~DirectoryCollector() override;
  DirectoryCollector(const DirectoryCollector&) = delete;
  DirectoryCollector& operator=(const DirectoryCollector&) = delete;

  // Files are of no interest to the collector.
  void fileFound(const wchar_t* path, const WIN32_FIND_DATAW& findData) override;
  // Adds a heap copy of path; a copy the heap refuses is not added.
  void directoryEntered(const wchar_t* path) override;

  // The directories collected so far, longest first; owned by the collector.
  const SortedStringList& directories() const { return directories_; }

 private:
  SortedStringList directories_;
};
