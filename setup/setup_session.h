// SetupSession: what setup.exe knows about the product it carries, and one install run.
// It reads the bundle (the properties, the payload archives) from setup.exe's own resources,
// answers the facts the wizard shows, and runs an install: clean room, pipe, installer,
// handshake, progress, clean room removed. Runtime-free: no std::, fixed buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/memory.h"
#include "setup/setup_bundle.h"
#include "setup/setup_log.h"
#include "setup/setup_options.h"
#include "setup/setup_texts.h"

// Exit codes of setup.exe, those of Windows Installer.
using SetupExitCode = int;
constexpr SetupExitCode kSetupInstalled = 0;
constexpr SetupExitCode kSetupRestartRequired = 3010;  // installed; files in use go at the next restart
constexpr SetupExitCode kSetupCancelled = 1602;
constexpr SetupExitCode kSetupFailed = 1603;          // the installation failed; nothing is left
constexpr SetupExitCode kSetupLogFailed = 1622;       // the /LOG= file cannot be created or written
constexpr SetupExitCode kSetupAlreadyRunning = 1618;  // another install of this product runs (pipe taken)
constexpr SetupExitCode kSetupNotInstalled = 1605;    // /REPAIR of a product (version) that is not installed
constexpr SetupExitCode kSetupNewerInstalled = 1638;  // a newer version is installed (no /ALLOWDOWNGRADE)
constexpr SetupExitCode kSetupNotSupported = 1633;    // platform or payload not supported
constexpr SetupExitCode kSetupBadCommandLine = 1639;

// Buffer sizes in UTF-16 units, terminator included (paths: kPathUnits, bounded_string.h).
constexpr size_t kPropertyUnits = 512;  // a value of install.properties that setup.exe keeps
constexpr size_t kLineUnits = 520;      // one line of a refusal or failure, its inserts included
constexpr size_t kPatternUnits = 260;   // a string-table text that a line is formatted from

// What the pages show; filled by SetupSession::open.
struct SetupProduct {
  // productDisplayName, displayVersion, companyDisplayName
  wchar_t displayName[kPropertyUnits], version[kPropertyUnits], publisher[kPropertyUnits];
  wchar_t productName[kPropertyUnits], productGUID[kPropertyUnits], mainExe[kPropertyUnits];
  wchar_t supportURL[kPropertyUnits];  // supportURL, empty when not given
  bool has32, has64;        // a payload archive for 32 / 64-bit (ids 1 / 2; id 3 counts for both)
  bool windows64;           // running on 64-bit Windows
  uint64_t bytesNeeded[2];  // [0] 32-bit, [1] 64-bit: sum of the archives' fileSize
  // [0] 32-bit, [1] 64-bit: the longest path (units) the install writes below the install
  // folder (the archives' entry names, the record and journal names); 0 when unknown.
  uint32_t longestEntry[2];
  bool installed;           // Uninstall key of productGUID under HKLM or HKCU
  wchar_t installedVersion[kPropertyUnits], installedLocation[kPathUnits];
  bool installedPerUser;               // the key found is HKCU's
  wchar_t installedUninstaller[kPathUnits];   // UninstallString's program, unquoted; empty when none
  uint32_t versionMajor, versionMinor;       // this setup's (versionMajor, versionMinor)
  uint32_t installedMajor, installedMinor;   // the key's VersionMajor, VersionMinor
  uint32_t installedBits;    // 32 or 64 as the kept setup's ModifyPath says; 0 when it does not
  bool installedShortcut;    // the earlier install's record lists a desktop shortcut
  bool keepForRepair;        // install.properties does not say keepForRepair = false
};

// How this setup's version stands to the installed one's: VersionMajor, VersionMinor, then
// displayVersion compared as dotted numbers (each run of digits by its value, anything else
// unit by unit). Answers <0 when this setup is older, 0 the same version, >0 newer.
int compareVersions(uint32_t major, uint32_t minor, const wchar_t* display, uint32_t otherMajor, uint32_t otherMinor,
                    const wchar_t* otherDisplay);

// The choices an install runs with.
struct SetupChoices {
  wchar_t installDir[kPathUnits];
  bool allUsers;
  bool shortcut;
  uint32_t bits;  // 32 or 64
  bool repair;    // the installed version again: missing and damaged files restored (installMode = repair)
};

// Whether an exit code means the product is installed (a restart may still be due).
inline bool isInstalledCode(int code) { return code == kSetupInstalled || code == kSetupRestartRequired; }

class ProductFiles;
class RunningPrograms;
class SelfCopy;

// Receives the installer's percentages during SetupSession::install.
class SetupProgress {
 public:
  virtual void onPercent(uint32_t percent) = 0;  // from any thread
  // A manual-reset event that, once set, cancels the install (the installer stops at its
  // next entry and takes the run back); null when the run cannot be cancelled.
  virtual HANDLE stopEvent() { return nullptr; }
  virtual ~SetupProgress() {}
};

class SetupSession {
 public:
  // options, log, texts and self (setup.exe's own file, for the copy an install keeps) are
  // borrowed and must outlive the session. Nothing is read yet.
  SetupSession(const SetupOptions& options, SetupLog& log, const SetupTexts& texts, const SelfCopy& self);
  // Out of line, where RunningPrograms is complete: its owner must run its destructor.
  ~SetupSession();
  SetupSession(const SetupSession&) = delete;
  SetupSession& operator=(const SetupSession&) = delete;

  // Reads the bundle's properties and the module's facts (archives, installed state).
  // False when setup.exe carries no readable bundle or its properties lack productGUID or
  // productName; failureDetails then says why.
  bool open();
  // open() on any module that carries a bundle and archives, named by modulePath (at most
  // 259 units), for instance one loaded as a data file; module must outlive the session.
  bool openModule(HMODULE module, const wchar_t* modulePath);
  const SetupProduct& product() const { return product_; }
  // The texts of the chosen language, for every window of this run.
  const SetupTexts& texts() const { return texts_; }
  // The bundle's file called name (the vendor's wizard files, setup_bundle.h), decoded and
  // verified into content (size bytes); false when the bundle has no such file or it is
  // damaged.
  bool readBundleFile(const wchar_t* name, HeapBlock<uint8_t>& content, uint32_t& size) const;

  // 64 when windows64 && has64, else 32.
  uint32_t defaultBits() const;
  // compareVersions of this setup with the installed product (>0 when none is installed).
  int versionRelation() const;
  // Whether this setup can repair the installed product: the same version, registered with
  // its folder.
  bool canRepair() const;
  // The choices of a repair of the installed product: its folder, scope and bits, its
  // shortcut (as its record lists one), repair set; the switches given win.
  void repairChoices(SetupChoices& choices) const;
  // Starts the installed product's uninstaller (the registered one, in its folder beside a
  // record of this product), without waiting: it asks the person itself. False (logged) when
  // there is none or it could not be started.
  bool startUninstaller();
  // all users: %ProgramFiles%\<productName> (%ProgramW6432% for 64-bit);
  // only me: %LOCALAPPDATA%\Programs\<productName>.
  void defaultInstallDir(bool allUsers, uint32_t bits, wchar_t (&out)[kPathUnits]) const;
  // kNone ok, else the one reason (DirRefusal; its line is refusalTextId's):
  // not absolute, over 259 units, a drive root, a character names cannot hold, a name ending
  // in a dot or blank, the Windows folder or a shared root (shared_folders.h), a folder that
  // holds another product's install record (holder then gets that product's name,
  // record_owner.h), a drive or network share that is not there (kNoDrive, kNoShare: holder
  // gets the drive), a name Windows reserves for a device (kReservedName: holder gets the
  // name), too long for the payload's longest path (kTooLongFor: holder gets the longest
  // folder it can take, in decimal), a file where a folder of the path must be
  // (kFileInTheWay: holder gets the file), not enough space. Reads only.
  DirRefusal checkInstallDir(const wchar_t* dir, uint32_t bits, wchar_t (&holder)[kLineUnits]) const;
  // The one line of string-table id reason (refusalTextId of checkInstallDir's answer, with
  // its holder) about dir: in the chosen language, or in English for the log.
  void refusalText(UINT reason, const wchar_t* dir, const wchar_t* holder, bool english,
                   wchar_t (&out)[kLineUnits]) const;
  // Why dir's drive cannot hold it: kNoDrive for a drive letter the computer does not have,
  // kNoShare for a network share that cannot be reached; kNone when it is there or dir
  // names none. root gets the drive as people write it ("Q:", "\\server\share").
  static DirRefusal missingRoot(const wchar_t* dir, wchar_t (&root)[kPathUnits]);
  // The folder an install goes to when none is given (/S without /D=, the wizard's
  // proposal): the registered folder of an earlier install of the product, unless the
  // scope or bits asked for (askedExplicitly) differ from those whose default folder it is
  // (an earlier install in the default folder of 32 bits, asked /64, moves to the 64-bit
  // one; one in a folder of its own stays there); else defaultInstallDir.
  void proposedInstallDir(bool allUsers, uint32_t bits, bool askedExplicitly, wchar_t (&out)[kPathUnits]) const;
  // The longest install folder (units) the payload of bits leaves room for.
  uint32_t longestInstallDir(uint32_t bits) const;
  // Free space on dir's drive (nearest existing ancestor); 0 when unknown.
  uint64_t freeBytes(const wchar_t* dir) const;
  // Whether this process runs with administrative rights (elevated token).
  bool isElevated() const;
  // Starts setup.exe again through "runas" with the choices as switches plus the internal
  // relaunch mark (and /P when progressOnly, else /S), waits for it and answers its exit
  // code; kSetupCancelled when the user refused the elevation, kSetupFailed when it could
  // not be started. With a log, the relaunch gets /LOGPIPE= and sends its lines to this
  // process (SetupLogServer), which writes them into its file; only when the pipe cannot be
  // made does it get /LOG= and open the file itself.
  SetupExitCode relaunchElevated(const SetupChoices& choices, bool progressOnly);
  // Whether the last relaunchElevated ended because the person refused the elevation (its
  // kSetupCancelled; an elevated copy cancelled by the person also ends with that code).
  bool elevationRefused() const { return elevationRefused_; }
  // A repair (choices.repair) tells the installer so (installMode = repair), which writes
  // only what is missing or differs. Unless keepForRepair is false, or this setup.exe is the
  // kept copy, setup.exe's own file (SelfCopy) goes into the clean room as kRepairSetupName
  // for the installer to keep; when it cannot be (logged), the install goes on without.
  // Blocking: clean room (with the bundle's files and the payload module, a resource-only
  // copy of the open module's archives made from its mapped image: payload_module.h), pipe,
  // installer on that copy, handshake, progress, clean room removed. An earlier install of the
  // product registered in another folder is removed first, through its own uninstaller
  // (removeEarlierInstall); when it cannot be, nothing is installed (kSetupFailed) and it
  // stays. Before the
  // installer starts, files an earlier run left set aside in the install folder (foundation/
  // set_aside.h) are deleted where they can be. Answers kSetupInstalled, or
  // kSetupRestartRequired when set-aside files are still in the install folder afterwards
  // (in use: the installer has scheduled them for the restart; each is logged),
  // kSetupFailed, kSetupAlreadyRunning or kSetupNotSupported (bits asked for has no
  // payload, or 64 on 32-bit Windows), or kSetupCancelled when progress's stop event was set
  // before the installer finished: it stopped and took the run back (an upgrade leaves the
  // earlier version as it was); a stop that comes after the installer's 100 changes nothing.
  // progress gets every percentage.
  SetupExitCode install(const SetupChoices& choices, SetupProgress& progress);

  // Programs in use: the product's programs (ProductFiles: this payload and the earlier
  // record in installDir, in the install folder and the product's known folders).
  // findPrograms looks for the programs whose executable or a loaded module is one of those
  // files, or that hold one open (RunningPrograms; each found is logged), and answers their
  // number; programs() is the last look (null before the first, or when the heap refused).
  // closePrograms closes what the last look found, waiting up to 30 s (each attempt and
  // outcome logged), and answers how many are still running; it may run on a worker thread
  // while nothing else uses the session. startProgramsAgain starts each program of the
  // person's own that a close ended, by the path it ran from and only while that is still a
  // file of the product (payload or record) in the folder of the last look, with the person's own rights,
  // logs each and forgets them; an elevated relaunch never does (its parent does), nor a
  // process that could start them only with its elevated token (canStartPrograms false:
  // elevated and no unelevated shell).
  uint32_t findPrograms(const wchar_t* installDir);
  const RunningPrograms* programs() const { return programs_.get(); }
  uint32_t closePrograms();
  void startProgramsAgain();
  bool canStartPrograms() const;
  // One line of the run's log, for the wizard's pages.
  void logLine(const wchar_t* text) { log_.line(text); }
  // One plain line: why the last install (or open) failed and where the details (log) are.
  void failureDetails(wchar_t (&out)[kLineUnits]) const;

 private:
  // Logs the text reason in English and keeps it in the chosen language for failureDetails;
  // answers code.
  int fail(int code, UINT reason);
  bool collectArchives(HMODULE module);
  void findInstalled();
  // The earlier install registered in another folder than installDir: its quiet uninstall
  // is run (its uninstaller, in its registered folder beside its record of this product) and
  // waited for, then checked: its key and its record are gone. True when there is none to
  // remove, or it was removed; false (logged, failure set) when it could not be.
  bool removeEarlierInstall(const wchar_t* installDir);
  int failText(int code, const wchar_t* english, const wchar_t* shown);
  // The copy of setup.exe's own file for the install to keep (see install), into room.
  void keepSelfForRepair(const wchar_t* room, const wchar_t* installDir);
  // Whether the registered uninstaller lies directly in the registered folder, beside a
  // record of this product (not of another one).
  bool uninstallerIsProducts() const;
  // Logs where the install was registered (hive, key, registry view) and every value there.
  void logRegistration(const wchar_t* installDir);
  // The product's files for installDir: this payload's and the earlier record's.
  // A new object owned by the caller; null when the heap refused.
  ProductFiles* newProductFiles(const wchar_t* installDir) const;
  // Set-aside files below installDir and the product's known folders: deleted (remove) or
  // logged as left for the restart. Answers how many are there (remove: how many could not
  // be deleted); files (may be null) gets the number of files of any name below them.
  uint32_t setAsideFiles(const wchar_t* installDir, bool remove, uint32_t* files = nullptr);

  const SetupOptions& options_;
  SetupLog& log_;
  const SetupTexts& texts_;
  const SelfCopy& self_;
  SetupProduct product_;
  HeapBlock<uint8_t> bundleImage_;  // the decoded bundle, which bundle_ views
  ArchiveView bundle_;
  HeapObject<RunningPrograms> programs_;
  HeapObject<ProductFiles> files_;  // the files programs_ last looked for
  HMODULE module_ = nullptr;        // the setup module (borrowed); install copies the payload from it
  wchar_t selfPath_[kPathUnits];
  wchar_t failure_[kLineUnits];
  bool elevationRefused_ = false;
};
