#include "installer/install_listener.h"

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "foundation/path.h"
#include "foundation/timeline.h"
#include "package/archive_checksum.h"
#include "installer/controller_channel.h"
#include "package/package_log.h"

InstallListener::InstallListener(InstallRecord& record, InstallJob& job, InstallRollback& rollback,
                                 uint32_t grandTotal)
    : record_(record),
      job_(job),
      rollback_(rollback),
      roots_(&platformRoots_),
      grandTotal_(grandTotal),
      bytesDone_(0),
      archiveBytesDone_(0),
      lastPercentage_(-1),
      earlier_(nullptr),
      kept_(4, true, compareText),
      foreign_(4, true, compareOrdinal),
      settingAside_(false),
      entriesUnasked_(0),
      percentageSent_(false),
      repair_(false),
      intact_(0),
      repaired_(0) {}

bool InstallListener::stopRequested() {
  // A look at the pipe is a call into the platform; a percentage sent is one already.
  if (job_.stopped) return true;
  if (!percentageSent_ && ++entriesUnasked_ < 16) return false;
  return stopRequestedNow();
}

bool InstallListener::stopRequestedNow() {
  entriesUnasked_ = 0;
  percentageSent_ = false;
  if (!job_.stopped && stopRequestArrived(job_.pipe)) job_.stopped = true;
  return job_.stopped;
}

namespace {

// Whether the file at path (not a link, one name) holds fileSize bytes whose archiveChecksum
// is checksum: read in pieces, never through a link.
bool holdsEntryContent(const wchar_t* path, uint32_t fileSize, uint32_t checksum) {
  if (!isPlainFileOrAbsent(path)) return false;
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size;
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart != fileSize) return false;
  constexpr uint32_t kPiece = 256u << 10;
  HeapBlock<uint8_t> buffer(memoryAllocArray<uint8_t>(kPiece));
  if (buffer.get() == nullptr) return false;
  uint32_t state = fileSize;
  for (uint32_t left = fileSize; left > 0;) {
    DWORD got = 0;
    const DWORD piece = left < kPiece ? left : kPiece;
    if (!ReadFile(file.get(), buffer.get(), piece, &got, nullptr) || got != piece) return false;
    state = archiveChecksumUpdate(state, buffer.get(), piece);
    left -= piece;
  }
  return state == checksum;
}

}  // namespace

bool InstallListener::mayKeepExisting(const wchar_t* destination) {
  const wchar_t* tagText = record_.classifyRoot(destination);
  const RecordTagIndex tag = findRecordTag(tagText, static_cast<uint32_t>(stringLength(tagText)));
  const bool stamped = earlier_ != nullptr && (tag == kTagPD || tag == kTagUL || tag == kTagUD);
  return stamped || settingAside_ || repair_;
}

bool InstallListener::keepsExisting(const wchar_t* destination, const wchar_t* name, uint32_t fileSize,
                                    uint32_t checksum) {
  const wchar_t* tagText = record_.classifyRoot(destination);
  const RecordTagIndex tag = findRecordTag(tagText, static_cast<uint32_t>(stringLength(tagText)));
  const bool stamped = earlier_ != nullptr && (tag == kTagPD || tag == kTagUL || tag == kTagUD);
  // The extraction asks for every entry: one look at the disk only where an answer needs it.
  if (!stamped && !settingAside_ && !repair_) return false;
  wchar_t target[kPathUnits];
  if (!joinRecordPath(destination, name, target)) return false;
  if (kept_.find(target) != SortedStringList::NotFound) return true;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(target, GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  wchar_t path[kPathUnits];
  boundedCopy(path, kPathUnits, name);
  toForwardSlashes(path);
  const bool listed = earlier_ != nullptr && earlier_->lists(tagText, path);
  uint64_t stamp = 0;
  const uint64_t now = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  if (listed && stamped && earlier_->stampOf(tag, path, &stamp) && now != stamp) {
    kept_.add(duplicateString(target));
    toBackslashes(target);
    logFormattedText(L"Kept, changed since the earlier install: %1%n", target);
    return true;
  }
  // A repair leaves what is whole as it is: nothing in use is replaced for nothing.
  if (repair_ && holdsEntryContent(target, fileSize, checksum)) {
    kept_.add(duplicateString(target));
    record_.addPath(destination, name);
    ++intact_;
    return true;
  }
  if (!listed && settingAside_) foreign_.addUnique(duplicateString(target));
  return false;
}

void InstallListener::onFileWritten(const wchar_t* destination, const wchar_t* name) {
  record_.addPath(destination, name);
  rollback_.noteCreated(destination, name);
  wchar_t target[kPathUnits];
  if (repair_ && joinRecordPath(destination, name, target)) {
    ++repaired_;
    toBackslashes(target);
    logFormattedText(L"Repaired - %1%n", target);
  }
  if (foreign_.count() == 0 || !joinRecordPath(destination, name, target) ||
      foreign_.find(target) == SortedStringList::NotFound)
    return;
  toBackslashes(target);
  logFormattedText(L"Replaced a file that was not the product's - %1%n", target);
}

void InstallListener::onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) {
  record_.addPath(destination, relativePath);
  rollback_.noteCreated(destination, relativePath);
}

void InstallListener::onProgress(uint32_t done, uint32_t) {
  // A running count below the last one would make the difference wrap; it adds nothing. A
  // sum beyond 32 bits stays at the largest value instead of wrapping back to a small one.
  if (done > archiveBytesDone_) {
    const uint32_t added = done - archiveBytesDone_;
    bytesDone_ = added > 0xFFFFFFFFu - bytesDone_ ? 0xFFFFFFFFu : bytesDone_ + added;
  }
  archiveBytesDone_ = done;

  uint64_t percentage = 0;
  if (grandTotal_ != 0) percentage = static_cast<uint64_t>(bytesDone_) * 100u / grandTotal_;
  // Well-formed archives stay below 100 by themselves (headers and directories are not
  // counted); the bounds keep a malformed one from announcing success or going backwards.
  if (percentage > static_cast<uint64_t>(kMaxExtractionPercentage)) percentage = kMaxExtractionPercentage;
  int32_t value = static_cast<int32_t>(percentage);
  if (value < lastPercentage_) value = lastPercentage_;
  // The controller sees each percentage once: a value equal to the last one sent is not sent
  // again (every pipe write is a round trip to the platform); the -1 held before the first
  // write equals no value.
  if (value == lastPercentage_) return;
  lastPercentage_ = value;
  writeInt32(job_.pipe, value);
  percentageSent_ = true;
}

namespace {

// Notes each folder prepareRoot makes for the rollback and the record.
class MadeFolders : public RootFolderSink {
 public:
  MadeFolders(InstallRecord& record, InstallRollback& rollback, const wchar_t* destination)
      : record_(record), rollback_(rollback), destination_(destination) {}
  void folderMade(const wchar_t* path, bool isRoot) override {
    rollback_.noteCreatedFolder(path);
    // The root under its path exactly as given, so that it is classified as the record's root.
    if (isRoot) {
      record_.addPath(destination_, L"");
    } else {
      record_.addPath(nullptr, path);
    }
  }

 private:
  InstallRecord& record_;
  InstallRollback& rollback_;
  const wchar_t* destination_;
};

}  // namespace

RootResult InstallListener::prepareDestination(const wchar_t* destination, RootScope scope, bool* existed) {
  wchar_t folder[kPathUnits];
  boundedCopy(folder, kPathUnits, destination);
  toForwardSlashes(folder);
  // A trailing separator names the same folder.
  size_t length = stringLength(folder);
  while (length > 1 && folder[length - 1] == L'/' && folder[length - 2] != L':') folder[--length] = L'\0';
  MadeFolders made(record_, rollback_, destination);
  bool there = false;
  const int result = folder[0] == L'\0' ? kRootNotMade : prepareRoot(folder, scope, *roots_, &made, there);
  if (existed != nullptr) *existed = there;
  if (result != kRootReady) logFormattedText(rootRefusalFormat(result), destination);
  return result;
}
