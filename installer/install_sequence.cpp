#include "installer/install_sequence.h"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <string.h>

#include "foundation/bounded_string.h"
#include "foundation/com_handles.h"
#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/output_file.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"
#include "foundation/run_lock.h"
#include "foundation/timeline.h"
#include "installer/controller_channel.h"
#include "installer/destination_root.h"
#include "installer/desktop_shortcut.h"
#include "installer/earlier_record.h"
#include "package/package_archive.h"
#include "installer/install_failures.h"
#include "installer/install_listener.h"
#include "installer/resource_extraction.h"
#include "installer/install_rollback.h"
#include "installer/module_path.h"
#include "installer/package_resources.h"
#include "installer/post_install_plugin.h"
#include "installer/temp_directory.h"
#include "installer/uninstall_registration.h"
#include "package/package_log.h"
#include "record/install_journal.h"
#include "record/install_record.h"
#include "record/record_owner.h"
#include "record/uninstall_entries.h"

namespace {

const wchar_t kRecordFileName[] = L"uninstall.info";


// Log lines of the rollback of an interrupted install.
class JournalLog : public JournalReport {
 public:
  void rolledBack(const wchar_t* what, const wchar_t* path) override {
    const DWORD_PTR arguments[2] = {reinterpret_cast<DWORD_PTR>(what), reinterpret_cast<DWORD_PTR>(path)};
    logFormatted(L"Interrupted install: %1 %2%n", arguments);
  }
};

// Where the install directory's and the temporary folder's archives go; the install directory
// is the controller's text. The known-folder archives go to the install record's own roots
// (forward slashes, productName appended), asked of it when such an archive comes, so that
// every path the extraction reports is recorded under its root's tag.
struct Destinations {
  const wchar_t* installDir;
  wchar_t temporary[kPathUnits];
  RootScope installScope;  // installFolderScope
  RootScope commonScope;   // the all-users data folder's: kAllUsers when elevated, else kPerUser
};

// The folder an archive of kind unpacks into and that folder's scope; false for an
// identifier outside 1..7. The known folders are the record's roots, asked only now.
bool archiveRoot(DestinationKind kind, const Destinations& destinations, const InstallRecord& record,
                 const wchar_t*& folder, RootScope& scope) {
  switch (kind) {
    case DestinationKind::InstallDir32:
    case DestinationKind::InstallDir64:
    case DestinationKind::InstallDirAny:
      folder = destinations.installDir;
      scope = destinations.installScope;
      return true;
    case DestinationKind::CommonAppData:
      folder = record.commonAppDataRoot();
      scope = destinations.commonScope;
      return true;
    case DestinationKind::LocalAppData:
      folder = record.localAppDataRoot();
      scope = RootScope::kPerUser;
      return true;
    case DestinationKind::Documents:
      folder = record.documentsRoot();
      scope = RootScope::kPerUser;
      return true;
    case DestinationKind::TempDir:
      folder = destinations.temporary;
      scope = RootScope::kPrivate;
      return true;
  }
  return false;
}

// Unpacks the archives in identifier order. Adds the size of every taken archive that is
// not of kind TempDir to estimatedSize. Returns 0, kInstallBadIdentifier, or the first
// failing extraction's code (the loop stops there).
InstallResult unpackArchives(const InstallJob& job, const PackageResourceList& resources,
                             const Destinations& destinations, InstallRecord& record, InstallListener& listener,
                             uint32_t& estimatedSize) {
  for (uint32_t i = 0; i < resources.count; ++i) {
    const PackageResource& resource = resources.items[i];
    const DestinationKind kind = static_cast<DestinationKind>(resource.id);
    // The payload of the other bitness is skipped: not unpacked, not counted.
    if ((kind == DestinationKind::InstallDir32 || kind == DestinationKind::InstallDir64) &&
        job.is64Bit != (kind == DestinationKind::InstallDir64))
      continue;
    const wchar_t* folder = nullptr;
    RootScope scope = RootScope::kPrivate;
    if (!archiveRoot(kind, destinations, record, folder, scope)) return kInstallBadIdentifier;
    // Temporary payload (the plug-in among others) is deleted with the directory, so the
    // uninstaller is not told about it.
    const bool temporary = kind == DestinationKind::TempDir;
    if (temporary) record.setRecording(false);
    const ExtractResult result = extractResource(resources.module, resource, folder, scope, listener);
    if (temporary) {
      record.setRecording(true);
      // What it holds now goes at the restart too, should the run be killed.
      removeAtRestart(destinations.temporary);
    } else {
      estimatedSize += resource.size;
    }
    if (result != 0) return result;
  }
  return 0;
}

// Stamps every file of the record's own lines below the PD, UL and UD roots with its
// last-write time as this run leaves it, so that the next upgrade can tell a file the person
// changed since (InstallListener::keepsExisting).
void stampKnownFolderFiles(InstallRecord& record) {
  const uint32_t count = record.lineCount();
  wchar_t value[kRecordLineUnits];
  for (uint32_t i = 0; i < count; ++i) {
    const wchar_t* line = record.lineAt(i);
    size_t blank = 0;
    while (line[blank] != L'\0' && line[blank] != L' ') ++blank;
    const RecordTagIndex tag = findRecordTag(line, static_cast<uint32_t>(blank));
    if ((tag != kTagPD && tag != kTagUL && tag != kTagUD) || line[blank] != L' ') continue;
    boundedCopy(value, kRecordLineUnits, line + blank + 1);
    const size_t length = stringLength(value);
    if (length == 0 || value[length - 1] != L'\n') continue;
    value[length - 1] = L'\0';
    wchar_t path[kPathUnits];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!joinRecordPath(record.rootOf(tag), value, path) || !GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    record.addStamp(tag, static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime,
                    value);
  }
}

// Whether the vendor lets the install keep a copy of its setup for repairs: keepForRepair is
// absent or anything but "false".
bool keepsForRepair(const ProductProperties& properties) {
  const wchar_t* keep = properties.properties.getValue(L"keepForRepair", nullptr);
  return keep == nullptr || lstrcmpiW(keep, L"false") != 0;
}

// Whether files a and b hold the same bytes (both plain files, read in pieces).
bool sameContent(const wchar_t* a, const wchar_t* b) {
  if (!isPlainFileOrAbsent(a) || !isPlainFileOrAbsent(b)) return false;
  FileHandle first(CreateFileW(a, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  FileHandle second(CreateFileW(b, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER firstSize, secondSize;
  if (!first.valid() || !second.valid() || !GetFileSizeEx(first.get(), &firstSize) ||
      !GetFileSizeEx(second.get(), &secondSize) || firstSize.QuadPart != secondSize.QuadPart)
    return false;
  constexpr DWORD kPiece = 256u << 10;
  HeapBlock<uint8_t> buffer(memoryAllocArray<uint8_t>(2 * kPiece));
  if (buffer.get() == nullptr) return false;
  for (;;) {
    DWORD gotFirst = 0, gotSecond = 0;
    if (!ReadFile(first.get(), buffer.get(), kPiece, &gotFirst, nullptr) ||
        !ReadFile(second.get(), buffer.get() + kPiece, kPiece, &gotSecond, nullptr) || gotFirst != gotSecond)
      return false;
    if (gotFirst == 0) return true;
    if (memcmp(buffer.get(), buffer.get() + kPiece, gotFirst) != 0) return false;
  }
}

// The copy of setup.exe kept for repairs (kRepairSetupName in the install folder): the one
// setup.exe put beside the installer is copied there; without one (a repair run from the kept
// copy itself, or a controller that keeps none) an existing copy the earlier record lists
// stays. keepForRepair = false removes a kept copy of the earlier install instead (put back by
// a rollback). Sets job.keptForRepair when a copy is there for the registration.
void keepSetupForRepair(InstallJob& job, const EarlierRecord& earlier, InstallRecord& record, InstallRollback& rollback) {
  wchar_t target[kPathUnits];
  if (!joinPath(target, job.installDir, kRepairSetupName)) return;
  const bool listed = earlier.lists(L"PF", kRepairSetupName) && isPlainFileOrAbsent(target) && fileExists(target);
  if (!keepsForRepair(job.properties)) {
    if (!listed) return;
    rollback.preserve(target);
    if (DeleteFileW(target)) logFormattedText(L"Repair copy removed (keepForRepair = false) - %1%n", target);
    return;
  }
  if (fileExists(kRepairSetupName)) {
    // The same setup again (a repair from another copy of it) leaves the kept one as it is.
    if (!(listed && sameContent(kRepairSetupName, target))) {
      rollback.preserve(target);
      if (!isPlainFileOrAbsent(target) || !CopyFileW(kRepairSetupName, target, FALSE)) {
        logFormattedText(L"Repair copy not kept - %1%n", target);
        return;
      }
    }
  } else if (!listed) {
    return;
  }
  record.addPath(job.installDir, kRepairSetupName);
  job.keptForRepair = true;
  logFormattedText(L"Repair copy kept - %1%n", target);
}

// The final steps after every archive was unpacked. Returns true when "uninstall.info" was
// written in full; false when it was not (the run must then be taken back).
bool runFinalSteps(InstallJob& job, const Destinations& destinations, uint32_t estimatedSizeKiB,
                   const EarlierRecord& earlier, InstallRecord& record, InstallRollback& rollback,
                   ComApartment& apartment) {
  const ProductProperties& properties = job.properties;

  // The uninstaller copy; a relative uninstallExe is taken against the current directory.
  timelineMark("uninstaller-copy-begin");
  if (fileExists(properties.uninstallExe)) {
    wchar_t target[kPathUnits];
    if (PathCombineW(target, job.installDir, properties.uninstallExe) != nullptr) {
      rollback.preserveBelow(job.installDir, properties.uninstallExe);
      if (copyFileOver(properties.uninstallExe, target)) {
        record.addPath(job.installDir, properties.uninstallExe);
      } else {
        logFormattedText(L"Uninstaller not copied - %1%n", target);
      }
    }
  }

  timelineMark("uninstaller-copy-end");
  keepSetupForRepair(job, earlier, record, rollback);
  timelineMark("registration-begin");
  rollback.beforeRegistration(properties.productGUID);
  registerUninstallByScope(record, job, estimatedSizeKiB, properties);

  timelineMark("registration-end");
  // A repair without the shortcut (a change that takes it away) removes the one the earlier
  // install made, and its line is not carried.
  wchar_t removedLink[kRecordLineUnits] = L"";
  wchar_t linkPath[kPathUnits];
  if (job.createShortcut) {
    if (desktopShortcutPath(properties, linkPath)) rollback.preserve(linkPath);
    apartment.enter();
    createDesktopShortcut(record, job, properties);
  } else if (job.repair && desktopShortcutPath(properties, linkPath)) {
    wchar_t recorded[kPathUnits];
    boundedCopy(recorded, kPathUnits, linkPath);
    toForwardSlashes(recorded);
    if (earlier.lists(L"AP", recorded) && isPlainFileOrAbsent(linkPath) && fileExists(linkPath)) {
      rollback.preserve(linkPath);
      if (DeleteFileW(linkPath)) logFormattedText(L"Shortcut removed - %1%n", linkPath);
    }
    boundedCopy(removedLink, kRecordLineUnits, L"AP ");
    boundedConcat(removedLink, kRecordLineUnits, recorded);
    boundedConcat(removedLink, kRecordLineUnits, L"\n");
  }

  runPostInstallPlugin(destinations.temporary, apartment);

  // An earlier version's entries that this one did not list again, so that one uninstall
  // removes what either installed; a rollback leaves them alone.
  stampKnownFolderFiles(record);
  const uint32_t carriedFirst = record.lineCount();
  earlier.carryInto(record, removedLink[0] != L'\0' ? removedLink : nullptr);
  earlier.carryStampsInto(record);
  rollback.noteCarriedLines(carriedFirst, record.lineCount());

  rollback.preserveBelow(job.installDir, kRecordFileName);
  timelineMark("record-begin");
  const bool written = record.finish(job.installDir, kRecordFileName);
  timelineMark("record-end");
  return written;
}

// Whether the earlier install of this product made the install folder itself (its record
// lists the folder as "PF" with an empty path).
bool madeByEarlierInstall(const EarlierRecord& earlier) {
  for (uint32_t i = 0; i < earlier.count(); ++i) {
    if (lstrcmpW(earlier.lineAt(i), L"PF \n") == 0) return true;
  }
  return false;
}

}  // namespace

InstallResult runInstall(InstallJob& job, const wchar_t* modulePath) {
  // The thread's single-threaded COM apartment, entered by the first step that uses COM (the
  // shortcut, the plug-in) and left as the sequence ends; the steps before use none.
  ComApartment com(ComApartment::Start::kOnFirstUse);

  wchar_t path[kPathUnits];
  boundedCopy(path, kPathUnits, modulePath);
  if (mayBeNetworkPath(path) && PathIsNetworkPathW(path)) resolveMappedDrive(path, modulePath);

  // Read only, never run. A module that cannot be loaded is no installation at all.
  ModuleHandle module(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module.valid()) return kInstallModuleNotLoaded;
  timelineMark("module-mapped");
  PackageResourceList resources(module.get());
  // Integer identifiers come in ascending order, so the archives go 1, 2, ... 7.
  EnumResourceNamesW(module.get(), kPackageResourceType, collectPackageResource,
                     reinterpret_cast<LONG_PTR>(&resources));
  if (!resources.complete()) return kInstallResourceListIncomplete;
  timelineMark("module-loaded");

  const ProductProperties& properties = job.properties;
  // One run of the product at a time: the uninstaller looks for the pipe this run's
  // controller serves, and this run for the uninstaller's mark.
  if (isUninstallRunning(properties.productGUID)) return kInstallUninstallRunning;
  const bool elevated = isProcessElevated();
  Destinations destinations;
  destinations.installDir = job.installDir;
  destinations.installScope = installFolderScope(job.installDir, elevated);
  destinations.commonScope = elevated ? RootScope::kAllUsers : RootScope::kPerUser;
  // An install folder that is a link, or another user's folder, is refused before anything
  // in it is read (the journal, the earlier record).
  if (fileExists(job.installDir)) {
    bool existed = false;
    PlatformRootFileSystem roots;
    const int judged = prepareRoot(job.installDir, destinations.installScope, roots, nullptr, existed);
    if (judged != kRootReady) {
      logFormattedText(rootRefusalFormat(judged), job.installDir);
      return judged;
    }
  }
  // One product per folder, whatever the controller checked: another product's record there
  // means its files, and nothing of this run may land among them.
  wchar_t holder[kRecordLineUnits];
  if (folderHoldsOtherProduct(job.installDir, properties.productGUID, holder)) {
    const DWORD_PTR arguments[2] = {reinterpret_cast<DWORD_PTR>(job.installDir), reinterpret_cast<DWORD_PTR>(holder)};
    logFormatted(L"%1 holds %2; choose another folder.%n", arguments);
    return kInstallFolderOfOtherProduct;
  }
  // A run of this product that was killed in this folder is taken back first, so that what
  // follows sees the folder as the last complete install left it. Its journal is outside
  // input: what it may act on is judged by this product's own properties (name, shortcut,
  // key values), never by the journal (looked at only when there is one: the shortcut's
  // path loads the shell).
  wchar_t journalFile[kPathUnits];
  if (joinPath(journalFile, job.installDir, kJournalFileName) && fileExists(journalFile)) {
    JournalLog journalLog;
    wchar_t shortcut[kPathUnits];
    if (!desktopShortcutPath(properties, shortcut)) shortcut[0] = L'\0';
    const JournalOwner owner = {job.installDir, properties.productGUID, properties.productName,
                                {shortcut, nullptr}, kUninstallValueNames, kUninstallValueCount};
    rollBackJournal(owner, &journalLog, &job.restartNeeded);
  }
  timelineMark("journal-rolled-back");
  InstallRecord record(job.installDir, properties);
  // Read before anything of this run lands in the install directory.
  EarlierRecord earlier(job.installDir, properties);
  if (destinations.installScope == RootScope::kAllUsers && madeByEarlierInstall(earlier)) {
    // The product's own folder from an earlier install, which may have inherited its
    // parent's rights: it gets the DACL a new one gets. What it holds keeps its own security
    // until this run replaces it (nothing is pushed into files a link may share).
    PlatformRootFileSystem roots;
    roots.protectFolder(job.installDir, RootScope::kAllUsers);
  }
  InstallRollback rollback(record);
  InstallListener listener(record, job, rollback, resources.totalSize);
  // A repair (setup.exe's installMode = repair in the properties it hands over) writes again
  // only what is missing or differs from its entry.
  const wchar_t* mode = properties.properties.getValue(L"installMode", nullptr);
  const bool repair = mode != nullptr && lstrcmpiW(mode, L"repair") == 0;
  job.repair = repair;
  listener.setRepair(repair);
  if (repair) logFormattedText(L"Repair of %1: each installed file is checked against its entry%n", job.installDir);
  // A file of the per-user, program-data or documents folders that the person changed since
  // the earlier install stays; the install folder's files are replaced.
  listener.keepChangedFiles(&earlier);
  // The journal lives in the install directory, made first; it names each change after this.
  const int prepared = listener.prepareDestination(job.installDir, destinations.installScope);
  if (prepared != kRootReady) {
    rollback.undo();
    return prepared;
  }
  rollback.startJournal(job.installDir, properties);
  timelineMark("journal-opened");

  FileHandle temporaryLock;
  if (!prepareTemporaryDirectory(properties.productName, elevated, destinations.temporary, &temporaryLock)) {
    rollback.undo();
    return kInstallNoTemporaryDirectory;
  }
  rollback.noteTemporaryFolder(destinations.temporary);
  timelineMark("temporary-folder-ready");

  uint32_t estimatedSize = 0;
  int result = unpackArchives(job, resources, destinations, record, listener, estimatedSize);
  // A stop asked for while the last entries were unpacked still comes before any final step.
  if (result == 0 && listener.stopRequestedNow()) result = kInstallStopped;
  if (result == kExtractStopped || result == kInstallStopped)
    logText(L"Stopped at the controller's request: the run is taken back\n");
  if (result == 0 && repair) {
    const DWORD_PTR counts[2] = {listener.intactFiles(), listener.repairedFiles()};
    logFormatted(L"Repair: %1!u! files intact, %2!u! restored%n", counts);
  }
  if (result == 0 && !runFinalSteps(job, destinations, estimatedSize >> 10, earlier, record, rollback, com))
    result = kInstallRecordNotWritten;
  if (result != 0) {
    // A failed run leaves nothing behind; the controller sees the pipe close without 100.
    rollback.undo();
    removeTemporaryDirectory(destinations.temporary, temporaryLock);
    return result;
  }

  rollback.commit();
  removeTemporaryDirectory(destinations.temporary, temporaryLock);
  timelineMark("committed");
  writeInt32(job.pipe, 100);
  timelineMark("final-100");
  return kInstallOk;
}
