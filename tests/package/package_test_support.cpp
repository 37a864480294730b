/*
 * Builds package archives by hand, reads them back with a parser of its own, and supplies what the
 * tests need around them: repeatable content, folder listings, captured output and scoped changes
 * to process state. FixtureBuilder collects data bytes and entries; its build step joins header,
 * data and directory, and sealDirectory then writes the directory's checksum and length into the
 * header. readArchive walks the same layout and verifies it with the same referenceChecksum. The
 * environment, the current directory and the standard output handle belong to the whole process,
 * so the helpers that change them must not overlap across threads.
 */
#include "package_test_support.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "LzmaLib.h"

namespace fs = std::filesystem;

namespace packagetest {

using namespace testsupport;

// A reflected CRC-32 that starts from the length and has no final inversion. The inner loop
// computes what a lookup table would hold for the low byte. Empty input gives 0 without touching
// data; the single byte 0x01 also gives 0, since the starting value 1 cancels it.
uint32_t referenceChecksum(const uint8_t* data, size_t length) {
  uint32_t crc = static_cast<uint32_t>(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t value = (crc ^ data[i]) & 0xFF;
    for (int round = 0; round < 8; ++round) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    crc = (crc >> 8) ^ value;
  }
  return crc;
}

Bytes lzmaStoredForm(const Bytes& content, int level, unsigned dictionarySize, size_t room) {
  Bytes out((room != 0 ? room : content.size() + content.size() / 2 + 1024) + 5);
  // Goes in as the space available and comes back as the bytes written. For 1000 bytes of content
  // and no room given, the stream may take 1000 + 500 + 1024 = 2524 bytes.
  size_t streamLength = out.size() - 5;
  size_t propertySize = 5;
  int code = LzmaCompress(out.data() + 5, &streamLength, content.data(), content.size(), out.data(),
                          &propertySize, level, dictionarySize, -1, -1, -1, -1, 1);
  if (code != 0) ADD_FAILURE() << "LzmaCompress failed in a fixture: " << code;
  out.resize(streamLength + 5);
  return out;
}

// saved_ must stay declared before hadValue_. Members are initialized in declaration order, so in
// the other order the zeroing of saved_ would wipe the value just read.
ScopedThreads::ScopedThreads(const std::wstring& threads)
    : hadValue_(GetEnvironmentVariableW(L"PACKAGE_THREADS", saved_, 16) != 0) {
  SetEnvironmentVariableW(L"PACKAGE_THREADS", threads.c_str());
}

// Passing nullptr removes the variable, which restores its absence rather than leaving it empty.
ScopedThreads::~ScopedThreads() { SetEnvironmentVariableW(L"PACKAGE_THREADS", hadValue_ ? saved_ : nullptr); }

Bytes randomBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // A xorshift generator stays at zero once its state is zero; the + 1 keeps seed 0 away from
  // that.
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 7);
  }
  return bytes;
}

Bytes compressibleBytes(size_t size) {
  Bytes bytes;
  bytes.reserve(size);
  // The line number makes every line differ slightly, and the last line is cut so that the result
  // has exactly the requested size.
  for (uint32_t line = 0; bytes.size() < size; ++line) {
    std::string text = "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    for (char c : text) {
      if (bytes.size() == size) break;
      bytes.push_back(static_cast<uint8_t>(c));
    }
  }
  return bytes;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint32_t FixtureBuilder::addData(const Bytes& bytes) {
  // Taken before the bytes are appended: the first block lies at 16 and, if it has 10 bytes, the
  // next at 26.
  uint32_t offset = 16 + static_cast<uint32_t>(data_.size());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return offset;
}

FixtureEntry& FixtureBuilder::addFile(const std::wstring& name, const Bytes& content, bool compressed) {
  FixtureEntry entry;
  entry.name = name;
  // Checksum and file size describe the original content, whereas the stored size below describes
  // the bytes placed in the data area.
  entry.checksum = referenceChecksum(content);
  entry.fileSize = static_cast<uint32_t>(content.size());
  Bytes stored = compressed ? lzmaStoredForm(content) : content;
  entry.flags = compressed ? 2 : 0;
  entry.storedSize = static_cast<uint32_t>(stored.size());
  entry.dataOffset = stored.empty() ? 16 + static_cast<uint32_t>(data_.size()) : addData(stored);
  return addEntry(entry);
}

FixtureEntry& FixtureBuilder::addDirectory(const std::wstring& name) {
  FixtureEntry entry;
  entry.name = name;
  entry.flags = 1;
  return addEntry(entry);
}

// The reference points into the vector, so a test must finish changing the entry before it adds
// another, which may move them all.
FixtureEntry& FixtureBuilder::addEntry(const FixtureEntry& entry) {
  entries_.push_back(entry);
  return entries_.back();
}

static void put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
static void put32(Bytes& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
static uint32_t get32(const uint8_t* bytes) {
  // The top byte is widened before the shift, since a value of 0x80 or more would run into the
  // sign bit of an int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

Bytes FixtureBuilder::directoryBytes() const {
  Bytes out;
  for (const FixtureEntry& entry : entries_) {
    uint32_t nameBytes = static_cast<uint32_t>(entry.name.size() + (entry.terminated ? 1 : 0)) * 2;
    // An explicit length changes only the field, not the bytes that follow, so a fixture can lie
    // about its size. Otherwise the name "a" gives 20 + (1 + 1) * 2 = 24.
    uint32_t length = entry.entryLength >= 0 ? static_cast<uint32_t>(entry.entryLength) : 20 + nameBytes;
    put16(out, length);
    put16(out, entry.flags);
    put32(out, entry.checksum);
    put32(out, entry.dataOffset);
    put32(out, entry.fileSize);
    put32(out, entry.storedSize);
    for (wchar_t unit : entry.name) put16(out, static_cast<uint16_t>(unit));
    if (entry.terminated) put16(out, 0);
  }
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  return out;
}

// The directory must already be the last directoryLength bytes of the image. Checksum and length
// go into bytes 8 to 15, outside the summed range, so writing them does not alter the checksum.
void sealDirectory(Bytes& image, uint32_t directoryLength) {
  uint32_t checksum = referenceChecksum(image.data() + image.size() - directoryLength, directoryLength);
  for (int i = 0; i < 4; ++i) {
    image[8 + i] = static_cast<uint8_t>(checksum >> (8 * i));
    image[12 + i] = static_cast<uint8_t>(directoryLength >> (8 * i));
  }
}

Bytes FixtureBuilder::build() const {
  Bytes image = {'Z', 'E', 'P', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  image.insert(image.end(), data_.begin(), data_.end());
  Bytes directory = directoryBytes();
  image.insert(image.end(), directory.begin(), directory.end());
  sealDirectory(image, static_cast<uint32_t>(directory.size()));
  return image;
}

// Stops at the first problem and names it; valid stays false then, while the entries read so far
// remain in the result.
ReadArchive readArchive(const Bytes& image) {
  ReadArchive archive;
  if (image.size() < 16) {
    archive.problem = "shorter than the header";
    return archive;
  }
  if (!std::equal(image.begin(), image.begin() + 4, "ZEPK")) {
    archive.problem = "magic";
    return archive;
  }
  archive.reserved = get32(&image[4]);
  archive.directoryChecksum = get32(&image[8]);
  archive.directoryLength = get32(&image[12]);
  // The size check above keeps this subtraction from wrapping, and the limit keeps the directory
  // clear of the header.
  if (archive.directoryLength > image.size() - 16) {
    archive.problem = "directory length";
    return archive;
  }
  size_t position = image.size() - archive.directoryLength;
  if (referenceChecksum(&image[position], archive.directoryLength) != archive.directoryChecksum) {
    archive.problem = "directory checksum";
    return archive;
  }
  while (position < image.size()) {
    if (image.size() - position < 20) {
      archive.problem = "entry past end";
      return archive;
    }
    ReadEntry entry;
    const uint8_t* bytes = &image[position];
    entry.position = static_cast<uint32_t>(position);
    entry.entryLength = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    entry.flags = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    entry.checksum = get32(bytes + 4);
    entry.dataOffset = get32(bytes + 8);
    entry.fileSize = get32(bytes + 12);
    entry.storedSize = get32(bytes + 16);
    // 22 is the 20 fixed bytes plus the terminator of an empty name. The lower limit also
    // guarantees that the walk advances, the upper one that the name is read within the image.
    if (entry.entryLength < 22 || entry.entryLength > image.size() - position) {
      archive.problem = "entry length";
      return archive;
    }
    size_t unit = 20;
    for (;; unit += 2) {
      // An odd length ends here as well: with 23, the unit at 22 would need 24 bytes.
      if (unit + 2 > entry.entryLength) {
        archive.problem = "name terminator";
        return archive;
      }
      wchar_t value = static_cast<wchar_t>(bytes[unit] | bytes[unit + 1] << 8);
      if (value == 0) break;
      entry.name.push_back(value);
    }
    archive.entries.push_back(entry);
    position += entry.entryLength;
  }
  archive.valid = true;
  return archive;
}

std::vector<std::wstring> listTree(const std::wstring& root) {
  std::vector<std::wstring> items;
  std::error_code error;
  if (!fs::exists(root, error)) return items;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::wstring relative = fs::relative(it->path(), root, error).generic_wstring();
    if (it->is_directory(error)) relative += L"/";
    items.push_back(relative);
  }
  // Directory iteration has no guaranteed order, so sorting is what makes two listings comparable.
  std::sort(items.begin(), items.end());
  return items;
}

OutsideSnapshot OutsideSnapshot::take(const std::vector<std::wstring>& extraFolders) {
  OutsideSnapshot snapshot;
  // The first two characters of the scratch path are its drive, such as "D:".
  std::vector<std::wstring> folders = {scratchFolder(kScratchSuite).substr(0, 2)};
  folders.insert(folders.end(), extraFolders.begin(), extraFolders.end());
  for (const std::wstring& folder : folders) snapshot.folders.push_back({folder, folderNames(folder)});
  return snapshot;
}

std::wstring OutsideSnapshot::changedFolder() const {
  for (const auto& [folder, names] : folders) {
    // Only the bare drive has two characters; it is reported with a backslash, because "D:" alone
    // means the current directory on that drive.
    if (folderNames(folder) != names) return folder.size() == 2 ? folder + L"\\" : folder;
  }
  return std::wstring();
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& directory) {
  // Read before the change. If the change fails, the destructor merely sets the same directory
  // again.
  GetCurrentDirectoryW(MAX_PATH, previous_);
  EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str())) << utf8(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectoryW(previous_); }

std::string captureOutput(const std::function<void()>& work) {
  // One file per process: the test programs run side by side.
  std::wstring path = scratchPath(kScratchSuite, processUniqueName(L"captured-output-", L".txt"));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot capture output";
    // The work still runs without a capture, so results that it assigns for the caller are set.
    work();
    return std::string();
  }
  HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
  // This replaces the Win32 handle only. It catches code that asks for the handle when it writes,
  // not a C runtime stream that obtained its handle earlier.
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  work();
  SetStdHandle(STD_OUTPUT_HANDLE, previous);
  CloseHandle(file);
  return readFile(path);
}

// The strings are copied, so the pointers need to be valid only during the call.
void RecordingListener::onFileWritten(const wchar_t* destination, const wchar_t* name) {
  destinations.push_back(destination);
  files.push_back(name);
}

void RecordingListener::onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) {
  destinations.push_back(destination);
  directories.push_back(relativePath);
}

void RecordingListener::onProgress(uint32_t done, uint32_t size) { progress.push_back({done, size}); }

std::string relativeToDestination(const std::string& output, const std::wstring& destination) {
  // The messages show paths with backslashes, so the destination is brought into that form before
  // it is searched for.
  std::wstring shown = destination;
  for (wchar_t& unit : shown) {
    if (unit == L'/') unit = L'\\';
  }
  const std::string prefix = utf8(shown) + "\\";
  std::string text = output;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
  for (size_t at = text.find(" (error "); at != std::string::npos; at = text.find(" (error ", at)) {
    // The line break is part of the search because the error text may itself contain a
    // parenthesis. It is kept: "x (error 5: denied)\r\n" becomes "x\r\n".
    const size_t end = text.find(")\r\n", at);
    if (end == std::string::npos) break;
    text.erase(at, end + 1 - at);
  }
  return text;
}

}  // namespace packagetest
