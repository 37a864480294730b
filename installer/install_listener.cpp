#include "installer/install_listener.h"

#include "foundation/bounded_string.h"
#include "foundation/path.h"
#include "installer/controller_channel.h"
#include "package/package_log.h"

InstallListener::InstallListener(InstallRecord& record, const InstallJob& job, InstallRollback& rollback,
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
      settingAside_(false) {}

bool InstallListener::keepsExisting(const wchar_t* destination, const wchar_t* name) {
  const wchar_t* tagText = record_.classifyRoot(destination);
  const RecordTagIndex tag = findRecordTag(tagText, static_cast<uint32_t>(stringLength(tagText)));
  const bool stamped = earlier_ != nullptr && (tag == kTagPD || tag == kTagUL || tag == kTagUD);
  // The extraction asks for every entry: one look at the disk only where an answer needs it.
  if (!stamped && !settingAside_) return false;
  wchar_t target[kPathUnits];
  if (!joinRecordPath(destination, name, target)) return false;
  if (kept_.find(target) != SortedStringList::NotFound) return true;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(target, GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  wchar_t path[kPathUnits];
  boundedCopy(path, kPathUnits, name);
  toForwardSlashes(path);
  if (earlier_ == nullptr || !earlier_->lists(tagText, path)) {
    if (settingAside_) foreign_.addUnique(duplicateString(target));
    return false;
  }
  if (!stamped) return false;
  uint64_t stamp = 0;
  if (!earlier_->stampOf(tag, path, &stamp)) return false;
  const uint64_t now = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  if (now == stamp) return false;
  kept_.add(duplicateString(target));
  toBackslashes(target);
  logFormattedText(L"Kept, changed since the earlier install: %1%n", target);
  return true;
}

void InstallListener::onFileWritten(const wchar_t* destination, const wchar_t* name) {
  record_.addPath(destination, name);
  rollback_.noteCreated(destination, name);
  wchar_t target[kPathUnits];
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
