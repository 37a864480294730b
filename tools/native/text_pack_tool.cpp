// text-pack: the uninstaller's translations as the build makes them, on the build machine.
//
//   text-pack <in.res> <out.bin>
//
// Reads the string tables of a compiled resource file (windres -O res) and writes them as one
// text pack (tools/pack/text_pack.h), languages and blocks in ascending order, in the packed
// form for UTF-16 text (tools/pack/packed_archive.h), which the uninstaller decodes.
// Exit codes: 0 written; 1 the input could not be read or is damaged, or out could not be
// written; 2 bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/native/host_files.h"
#include "tools/pack/packed_archive.h"
#include "tools/pack/text_pack.h"

namespace {

bool writeFile(const char* path, const std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::remove(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: text-pack <in.res> <out.bin>\n");
    return 2;
  }
  std::vector<unsigned char> res, packed;
  std::vector<TextTable> tables;
  if (!readFile(argv[1], res) || !readResourceStringTables(res, tables)) {
    std::fprintf(stderr, "text-pack: cannot read the string tables of '%s'\n", argv[1]);
    return 1;
  }
  if (!packArchiveImage(writeTextPack(tables), PackedContent::kUtf16Text, packed) || !writeFile(argv[2], packed)) {
    std::fprintf(stderr, "text-pack: cannot write '%s'\n", argv[2]);
    return 1;
  }
  return 0;
}
