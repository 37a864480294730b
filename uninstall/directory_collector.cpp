/*
 * Duplicates each path a walk enters before listing it, since DirectoryWalker builds child paths
 * in a short-lived stack buffer.
 */
#include "uninstall/directory_collector.h"

DirectoryCollector::DirectoryCollector() : directories_(10, true, compareLongerFirst) {}

DirectoryCollector::~DirectoryCollector() {}

void DirectoryCollector::fileFound(const wchar_t*, const WIN32_FIND_DATAW&) {}

void DirectoryCollector::directoryEntered(const wchar_t* path) {
  wchar_t* copy = duplicateString(path);
  if (copy != nullptr) directories_.add(copy);
}
