// bench_extract: reference extractions of a package archive for the benchmark, each a
// stage of what the installer does, timed inside the process.
//
//   bench_extract decode  <archive>          decode every compressed entry into one reused
//                                            buffer; nothing is written (the decode floor)
//   bench_extract longest <archive>          decode only the compressed entry whose decode takes
//                                            longest (the largest decoded file; the first of
//                                            equals), nothing written: the floor's one stream
//   bench_extract write   <archive> <dir>    decode, then create and write every file and
//                                            directory (one CreateFileW + WriteFile each)
//   bench_extract library <archive> <dir>    PackageArchive::extract without a listener
//   bench_extract profile <archive> <dir>    write, then map each written file and checksum it,
//                                            plus the extractor's one log line per entry, with
//                                            every step timed
//   bench_extract threads                    what this process and a child it starts see of
//                                            the processors: "threads: self P W child P W",
//                                            P the processors in the affinity mask, W what
//                                            extractionWorkerCount answers (the one-core check)
//
// Prints one line: "<mode>: entries N files N compressed N bytes N seconds S" (mode library:
// "library: seconds S") and exits 0,
// or 1 with a message when the archive cannot be read, an entry is malformed, a decode
// gives the wrong size or a checksum differs; 2 for bad usage. Mode profile first prints one
// line per step: "step <name> calls N seconds S".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LzmaLib.h"
#include "foundation/handles.h"
#include "foundation/mapped_file.h"
#include "foundation/thread_count.h"
#include "package/archive_checksum.h"
#include "package/archive_format.h"
#include "package/package_archive.h"
#include "package/package_log.h"

namespace {

enum class Mode { kDecode, kLongest, kWrite, kLibrary, kProfile };

// Time and count of one step of the per-entry path (mode profile).
struct Step {
  const wchar_t* name;
  uint32_t calls = 0;
  int64_t ticks = 0;
};

enum StepId {
  kLog, kCreateDirectory, kDecode, kCreateForWrite, kWrite, kCloseWritten, kOpenForRead, kCreateMapping,
  kMapView, kChecksumView, kUnmapAndClose, kStepCount
};

class Profile {
 public:
  Profile() {
    const wchar_t* names[kStepCount] = {
        L"log-line (FormatMessageW + stdout + OutputDebugStringW)", L"CreateDirectoryW", L"LzmaUncompress",
        L"CreateFileW (write)", L"WriteFile", L"CloseHandle (written file)", L"CreateFileW (read)",
        L"CreateFileMappingW", L"MapViewOfFile", L"archiveChecksum of the view (page faults included)",
        L"UnmapViewOfFile + 2 CloseHandle"};
    for (int i = 0; i < kStepCount; ++i) steps_[i].name = names[i];
  }
  // Starts timing a step; stop() charges the time since to it.
  void start() { QueryPerformanceCounter(&started_); }
  void stop(StepId id) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    steps_[id].ticks += now.QuadPart - started_.QuadPart;
    ++steps_[id].calls;
  }
  void print() const {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (const Step& step : steps_) {
      std::fwprintf(stdout, L"step %ls calls %u seconds %.6f\n", step.name, step.calls,
                    static_cast<double>(step.ticks) / static_cast<double>(frequency.QuadPart));
    }
  }

 private:
  Step steps_[kStepCount];
  LARGE_INTEGER started_;
};

struct Counts {
  uint32_t entries = 0;
  uint32_t files = 0;
  uint32_t compressed = 0;
  uint64_t bytes = 0;
};

double secondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int fail(const std::wstring& message) {
  std::fwprintf(stderr, L"bench_extract: %ls\n", message.c_str());
  return 1;
}

// Content of a file entry: decoded into work (grown to the largest entry, reused), or the
// stored bytes. Answers false when the decode fails or gives another size than fileSize.
bool entryContent(const uint8_t* archive, const DirectoryEntry& entry, std::vector<uint8_t>& work,
                  const uint8_t*& content, Counts& counts, Profile& profile) {
  const uint8_t* stored = archive + entry.dataOffset;
  if (!entry.isCompressed() || entry.storedSize <= kLzmaPropertySize) {
    content = stored;
    return entry.storedSize == entry.fileSize;
  }
  if (work.size() < entry.fileSize) work.resize(entry.fileSize);
  size_t decoded = entry.fileSize;
  SizeT sourceLength = entry.storedSize - kLzmaPropertySize;
  profile.start();
  const int status = LzmaUncompress(work.data(), &decoded, stored + kLzmaPropertySize, &sourceLength, stored,
                                    kLzmaPropertySize);
  profile.stop(kDecode);
  ++counts.compressed;
  content = work.data();
  return status == SZ_OK && decoded == entry.fileSize;
}

// Creates dir and its missing ancestors.
void createDirectories(const std::wstring& dir) {
  for (size_t at = dir.find_first_of(L"\\/", 3); at != std::wstring::npos; at = dir.find_first_of(L"\\/", at + 1))
    CreateDirectoryW(dir.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(dir.c_str(), nullptr);
}

std::wstring targetPath(const std::wstring& dir, const wchar_t* name) {
  if (name[0] == L'\0') return dir;
  return dir + L"\\" + name;
}

// The written file mapped read-only and checksummed, each platform call timed.
bool verifyWritten(const std::wstring& target, const DirectoryEntry& entry, Profile& profile) {
  profile.start();
  FileHandle file(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  profile.stop(kOpenForRead);
  if (!file.valid()) return false;
  profile.start();
  KernelHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  profile.stop(kCreateMapping);
  if (!mapping.valid()) return false;
  profile.start();
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  profile.stop(kMapView);
  if (view == nullptr) return false;
  profile.start();
  const bool same = archiveChecksum(static_cast<const uint8_t*>(view), entry.fileSize) == entry.checksum;
  profile.stop(kChecksumView);
  profile.start();
  UnmapViewOfFile(view);
  mapping.reset();
  file.reset();
  profile.stop(kUnmapAndClose);
  return same;
}

// The staged extraction of modes decode, write and profile.
int runStages(Mode mode, const uint8_t* archive, uint32_t size, const std::wstring& dir, Counts& counts,
              Profile& profile) {
  uint32_t directory = 0;
  switch (locateArchiveDirectory(archive, size, directory)) {
    case kDirectoryNotArchive: return fail(L"not a package archive");
    case kDirectoryBadLength: return fail(L"directory length beyond the archive");
    case kDirectoryBadChecksum: return fail(L"directory checksum mismatch");
  }
  std::vector<uint8_t> work(1048576);
  DirectoryEntry entry;
  // Mode longest: the offset of the largest compressed file entry (none: 0).
  uint32_t longest = 0;
  if (mode == Mode::kLongest) {
    uint32_t largest = 0;
    for (uint32_t position = directory; position < size; position += entry.entryLength) {
      if (readDirectoryEntry(archive, size, position, entry) != kEntryValid)
        return fail(L"malformed directory entry at offset " + std::to_wstring(position));
      if (!entry.isDirectory() && entry.isCompressed() && entry.storedSize > kLzmaPropertySize &&
          (longest == 0 || entry.fileSize > largest)) {
        longest = position;
        largest = entry.fileSize;
      }
    }
  }
  for (uint32_t position = directory; position < size; position += entry.entryLength) {
    const int read = readDirectoryEntry(archive, size, position, entry);
    if (read != kEntryValid) return fail(L"malformed directory entry at offset " + std::to_wstring(position));
    if (mode == Mode::kLongest && position != longest) continue;
    ++counts.entries;
    if (mode == Mode::kProfile) {
      profile.start();
      logFormattedText(L"Unpacking - %1%n", entry.name);
      profile.stop(kLog);
    }
    const std::wstring target = targetPath(dir, entry.name);
    if (entry.isDirectory()) {
      if (mode != Mode::kDecode && mode != Mode::kLongest) {
        profile.start();
        CreateDirectoryW(target.c_str(), nullptr);
        profile.stop(kCreateDirectory);
      }
      continue;
    }
    ++counts.files;
    const uint8_t* content = nullptr;
    if (!entryContent(archive, entry, work, content, counts, profile))
      return fail(L"size mismatch for " + std::wstring(entry.name));
    counts.bytes += entry.fileSize;
    if (mode == Mode::kDecode || mode == Mode::kLongest) continue;
    {
      profile.start();
      FileHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      profile.stop(kCreateForWrite);
      if (!file.valid()) return fail(L"cannot create " + target);
      DWORD written = 0;
      profile.start();
      const bool wrote = entry.fileSize == 0 ||
                         (WriteFile(file.get(), content, entry.fileSize, &written, nullptr) && written == entry.fileSize);
      profile.stop(kWrite);
      if (!wrote) return fail(L"cannot write " + target);
      profile.start();
      file.reset();
      profile.stop(kCloseWritten);
    }
    if (mode != Mode::kWrite && entry.fileSize > 0 && !verifyWritten(target, entry, profile))
      return fail(L"cannot map " + target + L", or its checksum differs");
  }
  return 0;
}

int runLibrary(const uint8_t* archive, uint32_t size, const std::wstring& dir) {
  PackageArchiveHandle extractor = PackageArchive::create();
  if (!extractor.valid()) return fail(L"no memory for the extractor");
  extractor->setDestination(dir.c_str());
  const int result = extractor->extract(archive, size, nullptr);
  if (result != kExtractOk) return fail(L"PackageArchive::extract answered " + std::to_wstring(result));
  return 0;
}

}  // namespace

// "P W": the processors in this process's affinity mask and extractionWorkerCount().
std::wstring processorView() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  uint32_t processors = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++processors;
  }
  return std::to_wstring(processors) + L" " + std::to_wstring(extractionWorkerCount());
}

// Mode threads: prints this process's view, then starts "threads --child" (as setupctl
// starts the installer) and adds the view the child prints.
int reportThreads(bool child) {
  if (child) {
    std::fwprintf(stdout, L"%ls\n", processorView().c_str());
    return 0;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" threads --child";
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return fail(L"cannot create a pipe");
  KernelHandle reader(readEnd);
  KernelHandle writer(writeEnd);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return fail(L"cannot start the child");
  }
  KernelHandle process(started.hProcess);
  KernelHandle thread(started.hThread);
  writer.reset();
  std::string childView;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) childView.append(buffer, got);
  WaitForSingleObject(process.get(), INFINITE);
  while (!childView.empty() && (childView.back() == '\n' || childView.back() == '\r')) childView.pop_back();
  std::fwprintf(stdout, L"threads: self %ls child %hs\n", processorView().c_str(), childView.c_str());
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* usage =
      L"usage: bench_extract decode <archive> | longest <archive> | write <archive> <dir> | library <archive> <dir> | "
      L"profile <archive> <dir> | threads\n";
  if (argc >= 2 && std::wstring(argv[1]) == L"threads" && argc <= 3) {
    return reportThreads(argc == 3 && std::wstring(argv[2]) == L"--child");
  }
  if (argc < 3) {
    std::fwprintf(stderr, L"%ls", usage);
    return 2;
  }
  const std::wstring verb = argv[1];
  Mode mode;
  if (verb == L"decode") {
    mode = Mode::kDecode;
  } else if (verb == L"longest") {
    mode = Mode::kLongest;
  } else if (verb == L"write") {
    mode = Mode::kWrite;
  } else if (verb == L"library") {
    mode = Mode::kLibrary;
  } else if (verb == L"profile") {
    mode = Mode::kProfile;
  } else {
    std::fwprintf(stderr, L"%ls", usage);
    return 2;
  }
  const bool noDir = mode == Mode::kDecode || mode == Mode::kLongest;
  if (noDir != (argc == 3) || argc > 4) {
    std::fwprintf(stderr, L"%ls", usage);
    return 2;
  }
  const std::wstring dir = argc == 4 ? argv[3] : L"";

  MappedFile image;
  if (image.open(argv[2]) != MappedFile::kOk) return fail(L"cannot map " + std::wstring(argv[2]));
  Counts counts;
  Profile profile;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  if (!noDir && mode != Mode::kLibrary) createDirectories(dir);
  const int result = mode == Mode::kLibrary ? runLibrary(image.data(), image.size(), dir)
                                            : runStages(mode, image.data(), image.size(), dir, counts, profile);
  const double seconds = secondsSince(start);
  if (result != 0) return result;
  if (mode == Mode::kProfile) profile.print();
  if (mode == Mode::kLibrary) {
    std::fwprintf(stdout, L"library: seconds %.6f\n", seconds);
    return 0;
  }
  std::fwprintf(stdout, L"%ls: entries %u files %u compressed %u bytes %llu seconds %.6f\n", verb.c_str(),
                counts.entries, counts.files, counts.compressed, static_cast<unsigned long long>(counts.bytes),
                seconds);
  return 0;
}
