// Result codes of runInstall beyond kInstallOk and kInstallBadIdentifier (and the
// extraction codes it passes on, package/package_archive.h and installer/install_listener.h,
// and the refusals of a destination, installer/destination_root.h).
// Every one of them means: nothing is left of the run, no 100 was sent.
#pragma once

// The setup module cannot be loaded as a data file (no such file, a quoted path, not an
// image): nothing is unpacked, registered or recorded.
constexpr int kInstallModuleNotLoaded = 20;
// "uninstall.info" could not be written in full: without it the product could not be
// removed, so the run is taken back.
constexpr int kInstallRecordNotWritten = 21;
// The list of the module's package archives could not hold them all.
constexpr int kInstallResourceListIncomplete = 23;
// No temporary directory could be prepared for the run.
constexpr int kInstallNoTemporaryDirectory = 24;
// The product's uninstaller is at work (it holds the product's run lock,
// foundation/run_lock.h): nothing is taken back or unpacked. setup.exe never gets here (it
// holds the lock itself); other controllers do.
constexpr int kInstallUninstallRunning = 25;
// The install directory holds another product's install record: nothing is written there
// (neither journal nor folder), so that product keeps its folder, record and uninstaller.
constexpr int kInstallFolderOfOtherProduct = 26;
// The controller's stop request came after the last entry, before the final steps (one that
// came during an archive ends it with kExtractStopped): the run is taken back.
constexpr int kInstallStopped = 27;
