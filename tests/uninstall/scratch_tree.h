// Scratch folders and files for the uninstaller tests: a folder of this test program's own
// under TEST_SCRATCH (or the temporary folder), fresh subfolders, and small file helpers.
#pragma once
#include <string>

// The scratch folder (created on first use), without a trailing backslash.
const std::wstring& scratchRoot();
// scratchRoot()\name, emptied (removed with everything in it) and created anew.
std::wstring freshDirectory(const std::wstring& name);
// Removes path with everything below it; a missing path is fine.
void removeTree(const std::wstring& path);
// Creates path and its missing parents.
void makeDirectories(const std::wstring& path);
// Writes bytes to path, replacing it; fails the test when it cannot.
void writeFile(const std::wstring& path, const std::string& bytes);
// True when path names a file or a directory.
bool pathExists(const std::wstring& path);
