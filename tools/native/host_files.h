// Reading a whole file on the build machine, for the host tools (standard C library only).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// The bytes of the file at path into bytes (emptied first). False when it cannot be opened or read.
inline bool readFile(const std::string& path, std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  unsigned char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}
