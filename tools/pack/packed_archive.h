// The writing side of the packed archives setup.exe carries (setup/setup_bundle.h): a
// package archive, its files stored, compressed whole as one LZMA stream in the "lzma86"
// form. The same input always gives the same bytes (one encoder thread).
#pragma once
#include <vector>

// What the archive mostly holds, which picks the stream's settings.
enum class PackedContent {
  kPrograms,   // x86 programs: the x86 branch filter first
  kUtf16Text,  // UTF-16 text: literals coded by their position in a 2-byte unit
};

// Packs archive into packed. False when the encoder fails (no memory).
bool packArchiveImage(const std::vector<unsigned char>& archive, PackedContent content,
                      std::vector<unsigned char>& packed);
