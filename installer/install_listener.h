// InstallListener: the install sequence's extraction listener, which records every path an
// archive creates and sends the running percentage to the controller.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "installer/destination_root.h"
#include "installer/earlier_record.h"
#include "installer/install_job.h"
#include "installer/install_rollback.h"
#include "installer/package_resources.h"
#include "package/extraction_listener.h"
#include "record/install_record.h"

// The highest percentage sent while archives are unpacked: 100 is the controller's sign of
// success and is sent only once every final step has run.
constexpr int32_t kMaxExtractionPercentage = 99;

class InstallListener : public ExtractionListener {
 public:
  // record, job and rollback are borrowed and must outlive the listener. grandTotal: the
  // resource list's totalSize, the denominator of every percentage.
  InstallListener(InstallRecord& record, InstallJob& job, InstallRollback& rollback, uint32_t grandTotal);
  ~InstallListener() override {}
  InstallListener(const InstallListener&) = delete;
  InstallListener& operator=(const InstallListener&) = delete;

  // Both record destination + path with InstallRecord::addPath (dropped while recording
  // is off) and tell the rollback that the run created it.
  void onFileWritten(const wchar_t* destination, const wchar_t* name) override;
  void onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) override;
  // Adds the archive's new bytes to bytesDone and writes bytesDone * 100 / grandTotal (64-bit
  // product, truncated) to the pipe when it differs from the last value written (the first
  // value is always written). The value is held within 0..99 and never below the previous
  // one, whatever the counts an archive reports.
  void onProgress(uint32_t done, uint32_t archiveSize) override;
  // True for a file below the PD, UL or UD root that the earlier install stamped
  // (keepChangedFiles) and whose last-write time now differs: the person changed it, and it
  // stays as it is. Logs "Kept, changed since the earlier install: <path>" once per file.
  // While extractResource sets aside what an archive would overwrite, any other existing
  // file that the earlier record does not list is noted as not the product's: when it is
  // written, onFileWritten logs "Replaced a file that was not the product's - <path>".
  // In a repair (setRepair), a file whose size and content already equal its entry's
  // (fileSize, archiveChecksum of what is there, read without following a link) is kept too,
  // and recorded as this run's; any other is set aside and written again.
  bool keepsExisting(const wchar_t* destination, const wchar_t* name, uint32_t fileSize, uint32_t checksum) override;
  // Whether the controller asked the run to stop (stopRequestArrived): looked at after each
  // percentage sent and every 16th entry between, then kept; sets the job's stopped.
  bool stopRequested() override;
  // Looks at the pipe now (before the final steps); as stopRequested.
  bool stopRequestedNow();
  // A repair: intact files stay (keepsExisting), and each file written is logged as
  // "Repaired - <path>" (one that was missing or differed from its entry).
  void setRepair(bool on) { repair_ = on; }
  uint32_t intactFiles() const { return intact_; }
  uint32_t repairedFiles() const { return repaired_; }
  // Only where keepsExisting looks at the disk: below a stamped root of an earlier install,
  // while setting aside, or in a repair.
  bool mayKeepExisting(const wchar_t* destination) override;
  // On while the rollback sets aside an archive's targets (extractResource).
  void setSettingAside(bool on) { settingAside_ = on; }
  // In: earlier, the earlier install's record (borrowed, must outlive the listener; null:
  // every file is written).
  void keepChangedFiles(const EarlierRecord* earlier) { earlier_ = earlier; }

  // Before each archive: its running count starts again from 0.
  void startArchive() { archiveBytesDone_ = 0; }
  // Prepares destination (either separator) as a root of scope with prepareRoot
  // (destination_root.h) before anything is unpacked there or a final step writes there:
  // missing ancestors and the destination made new with the scope's DACL, an existing one
  // refused when it is a link or, for all users, another user's folder (a log line says
  // which). Each folder made is noted for the rollback and recorded: the destination as a
  // line of its root with an empty path, each ancestor as an AP line of its full path (the
  // uninstaller removes those only when empty). Returns kRootReady, kRootIsLink,
  // kRootForeignOwner or kRootNotMade; existed (may be null) tells whether the destination
  // was there before the call.
  RootResult prepareDestination(const wchar_t* destination, RootScope scope, bool* existed = nullptr);
  // The file system prepareDestination asks (the platform's until a test sets another).
  void setRootFileSystem(RootFileSystem& roots) { roots_ = &roots; }
  InstallRollback& rollback() const { return rollback_; }
  uint32_t bytesDone() const { return bytesDone_; }
  // The last percentage written to the pipe; -1 before the first.
  int32_t lastPercentage() const { return lastPercentage_; }

 private:
  InstallRecord& record_;
  InstallJob& job_;
  InstallRollback& rollback_;
  PlatformRootFileSystem platformRoots_;
  RootFileSystem* roots_;
  uint32_t grandTotal_;
  uint32_t bytesDone_;
  uint32_t archiveBytesDone_;
  int32_t lastPercentage_;
  const EarlierRecord* earlier_;
  SortedStringList kept_;     // full paths (forward slashes) decided to keep
  SortedStringList foreign_;  // full paths (forward slashes) of existing files not the product's
  bool settingAside_;         // extractResource is setting aside the archive's targets
  uint32_t entriesUnasked_;   // entries since the pipe was last looked at
  bool percentageSent_;       // onProgress wrote a new percentage for the last entry
  bool repair_;
  uint32_t intact_;
  uint32_t repaired_;
};
