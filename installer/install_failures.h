// Result codes of runInstall, sent to the controller as they are: kInstallOk, and the
// failures below (and the extraction codes it passes on, package/extraction_codes.h and
// installer/resource_extraction.h, and the refusals of a destination,
// installer/destination_root.h), all in one range of values. Every failure means: nothing
// is left of the run, no 100 was sent.
#pragma once

using InstallResult = int;

constexpr InstallResult kInstallOk = 0;
// A resource identifier outside 1..7.
constexpr InstallResult kInstallBadIdentifier = 4;
// The setup module cannot be loaded as a data file (no such file, a quoted path, not an
// image): nothing is unpacked, registered or recorded.
constexpr InstallResult kInstallModuleNotLoaded = 20;
// "uninstall.info" could not be written in full: without it the product could not be
// removed, so the run is taken back.
constexpr InstallResult kInstallRecordNotWritten = 21;
// The list of the module's package archives could not hold them all.
constexpr InstallResult kInstallResourceListIncomplete = 23;
// No temporary directory could be prepared for the run.
constexpr InstallResult kInstallNoTemporaryDirectory = 24;
// The product's uninstaller is at work (it holds the product's run lock,
// foundation/run_lock.h): nothing is taken back or unpacked. setup.exe never gets here (it
// holds the lock itself); other controllers do.
constexpr InstallResult kInstallUninstallRunning = 25;
// The install directory holds another product's install record: nothing is written there
// (neither journal nor folder), so that product keeps its folder, record and uninstaller.
constexpr InstallResult kInstallFolderOfOtherProduct = 26;
// The controller's stop request came after the last entry, before the final steps (one that
// came during an archive ends it with kExtractStopped): the run is taken back.
constexpr InstallResult kInstallStopped = 27;
