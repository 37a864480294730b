// The writing side of the packed form (package/packed_block.h) of what setup.exe and the
// uninstaller carry compressed: a package archive with its files stored (setup/setup_bundle.h)
// or a text pack, compressed whole as one LZMA stream in the "lzma86" form. The same input
// always gives the same bytes (one encoder thread). Portable: the host's text-pack uses it too.
#pragma once
#include <vector>

// What the archive mostly holds, which picks the stream's settings.
enum class PackedContent {
  kPrograms,   // x86 programs: the x86 branch filter first
  kUtf16Text,  // UTF-16 text: literals coded by their position in a 2-byte unit
};

// Packs archive (any image: an archive, a text pack) into packed. False when the encoder
// fails (no memory).
bool packArchiveImage(const std::vector<unsigned char>& archive, PackedContent content,
                      std::vector<unsigned char>& packed);
