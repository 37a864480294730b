// Scratch files for the foundation tests: a folder of this test program's own under
// TEST_SCRATCH (or the temporary folder), and small helpers to write and read files there.
#pragma once
#include <string>

// The scratch folder (created on first use), with a trailing backslash.
const std::wstring& scratchDirectory();
// scratchDirectory() + name.
std::wstring scratchPath(const std::wstring& name);
// Writes bytes to path, replacing it; fails the test when the file cannot be written.
void writeBytes(const std::wstring& path, const std::string& bytes);
// The whole content of path; empty when it cannot be read.
std::string readBytes(const std::wstring& path);
