/*
 * Builds and clears the folders the tests work in. freshDirectory joins a name to the root, which
 * is worked out once per process, then deletes that subtree and creates it empty. Results of
 * creating and deleting folders are not checked; writeFile alone raises a test failure.
 */
#include "scratch_tree.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>

namespace {

std::wstring makeScratchRoot() {
  std::wstring base;
  const char* scratch = std::getenv("TEST_SCRATCH");
  if (scratch != nullptr && scratch[0] != '\0') {
    std::string value(scratch);
    // ctest hands a Linux path; Wine shows the Linux root as drive Z:.
    if (value[0] == '/') value = "Z:" + value;
    base.assign(value.begin(), value.end());
  } else {
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    base.assign(temp, length);
  }
  for (wchar_t& c : base) {
    if (c == L'/') c = L'\\';
  }
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  base += L"\\uninstall_tests";
  makeDirectories(base);
  return base;
}

}  // namespace

const std::wstring& scratchRoot() {
  static const std::wstring root = makeScratchRoot();
  return root;
}

void makeDirectories(const std::wstring& path) {
  SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
}

void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      // Recursing into these would re-enter this folder or climb to its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &data));
    // An open search handle can keep the folder in use, so it closes before RemoveDirectoryW,
    // which needs an empty folder.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

std::wstring freshDirectory(const std::wstring& name) {
  std::wstring path = scratchRoot() + L"\\" + name;
  removeTree(path);
  makeDirectories(path);
  return path;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create a scratch file";
  DWORD written = 0;
  BOOL ok = bytes.empty() ? TRUE : WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the assertion, because a failing ASSERT_TRUE returns at once.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write a scratch file";
}

bool pathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
