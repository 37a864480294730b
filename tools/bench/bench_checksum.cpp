// bench_checksum: throughput of archiveChecksum on a large buffer, beside a slicing-by-8
// form of the same checksum for reference (it must give the same value).
//
//   bench_checksum [<MiB> [<repeats>]]      defaults: 256 MiB, 5 repeats
//
// Prints "archiveChecksum: <MB/s> MB/s (median of N, spread a..b) value 0x..." and the same
// for the reference; exits 1 when the two values differ, 2 for bad usage.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "package/archive_checksum.h"

namespace {

double now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The same register rule (start at the length, no final inversion) eight bytes per step.
class SlicedChecksum {
 public:
  SlicedChecksum() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t value = n;
      for (int round = 0; round < 8; ++round) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
      table_[0][n] = value;
    }
    for (uint32_t n = 0; n < 256; ++n) {
      for (int slice = 1; slice < 8; ++slice)
        table_[slice][n] = (table_[slice - 1][n] >> 8) ^ table_[0][table_[slice - 1][n] & 0xFF];
    }
  }

  uint32_t operator()(const uint8_t* data, uint32_t length) const {
    uint32_t reg = length;
    uint32_t left = length;
    while (left >= 8) {
      const uint32_t low = reg ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
      reg = table_[7][low & 0xFF] ^ table_[6][(low >> 8) & 0xFF] ^ table_[5][(low >> 16) & 0xFF] ^
            table_[4][low >> 24] ^ table_[3][data[4]] ^ table_[2][data[5]] ^ table_[1][data[6]] ^
            table_[0][data[7]];
      data += 8;
      left -= 8;
    }
    while (left-- > 0) reg = (reg >> 8) ^ table_[0][(reg ^ *data++) & 0xFF];
    return reg;
  }

 private:
  uint32_t table_[8][256];
};

struct Timing {
  double median, lowest, highest;
  uint32_t value;
};

template <typename Checksum>
Timing measure(Checksum checksum, const std::vector<uint8_t>& buffer, int repeats) {
  std::vector<double> rates;
  uint32_t value = 0;
  const double megabytes = static_cast<double>(buffer.size()) / 1e6;
  for (int i = 0; i < repeats; ++i) {
    const double start = now();
    value = checksum(buffer.data(), static_cast<uint32_t>(buffer.size()));
    rates.push_back(megabytes / (now() - start));
  }
  std::sort(rates.begin(), rates.end());
  return Timing{rates[rates.size() / 2], rates.front(), rates.back(), value};
}

void print(const wchar_t* label, const Timing& timing, int repeats) {
  std::fwprintf(stdout, L"%ls: %.1f MB/s (median of %d, spread %.1f..%.1f) value 0x%08X\n", label, timing.median,
                repeats, timing.lowest, timing.highest, timing.value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  long mebibytes = 256, repeats = 5;
  if (argc > 1) mebibytes = std::wcstol(argv[1], nullptr, 10);
  if (argc > 2) repeats = std::wcstol(argv[2], nullptr, 10);
  if (argc > 3 || mebibytes < 1 || mebibytes > 1024 || repeats < 1 || repeats > 100) {
    std::fwprintf(stderr, L"usage: bench_checksum [<MiB 1..1024> [<repeats 1..100>]]\n");
    return 2;
  }
  // Fixed pseudo-random content (xorshift32, fixed seed).
  std::vector<uint8_t> buffer(static_cast<size_t>(mebibytes) << 20);
  uint32_t state = 0x12345678;
  for (uint8_t& byte : buffer) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  const Timing library = measure(archiveChecksum, buffer, static_cast<int>(repeats));
  const SlicedChecksum sliced;
  const Timing reference = measure(sliced, buffer, static_cast<int>(repeats));
  print(L"archiveChecksum", library, static_cast<int>(repeats));
  print(L"slicing-by-8 reference", reference, static_cast<int>(repeats));
  if (library.value != reference.value) {
    std::fwprintf(stderr, L"bench_checksum: the two checksums differ\n");
    return 1;
  }
  return 0;
}
