// The names that the Windows Installer package mksetup writes (tools/mksetup/msi_package.h)
// and its custom action (setup_action.cpp) share: the Binary rows, the actions, the
// package's public properties and the fields of the deferred actions' CustomActionData.
#pragma once

// The Binary row of the custom action DLL. The product's setup.exe rides appended to the
// DLL's file (after its last section, where the loader maps nothing), followed by the
// trailer: its size in bytes (8, little-endian) and the 8 bytes "SETUPEXE". Windows
// Installer writes the DLL into a folder of its own before it loads it, so the action reads
// setup.exe from a file only the installer's context could write (a deferred action cannot
// read the package's tables).
#define SETUP_MSI_ACTION_BINARY L"SetupAction"
#define SETUP_MSI_TRAILER_MAGIC "SETUPEXE"
constexpr unsigned kSetupMsiTrailerBytes = 16;

// Entry points of the DLL: the immediate action that decides what the install does and
// hands it to the deferred actions as their CustomActionData, and the deferred one.
#define SETUP_MSI_PREPARE_ENTRY L"SetupPrepare"
#define SETUP_MSI_RUN_ENTRY L"SetupRun"

// The immediate action and the deferred ones. Each deferred action's CustomActionData is
// the property of its name; the package runs it only where that property is set. Machine:
// in the system's context (no impersonation); User: as the installing user.
#define SETUP_MSI_PREPARE_ACTION L"SetupPrepare"
#define SETUP_MSI_INSTALL_MACHINE L"SetupInstallMachine"
#define SETUP_MSI_INSTALL_USER L"SetupInstallUser"
#define SETUP_MSI_UNDO_MACHINE L"SetupUndoMachine"
#define SETUP_MSI_UNDO_USER L"SetupUndoUser"
#define SETUP_MSI_REMOVE_MACHINE L"SetupRemoveMachine"
#define SETUP_MSI_REMOVE_USER L"SetupRemoveUser"

// Public properties of the package (an administrator's command line sets them):
// INSTALLDIR: the install folder (setup.exe's /D=; empty: setup.exe's own default);
// DESKTOPSHORTCUT: 1 /SHORTCUT, 0 /NOSHORTCUT; CLOSEAPPLICATIONS=0 /NOCLOSEAPPLICATIONS;
// RESTARTAPPLICATIONS=0 /NORESTARTAPPLICATIONS; PAYLOADBITS: 32 or 64 (/32, /64).
#define SETUP_MSI_INSTALLDIR L"INSTALLDIR"
#define SETUP_MSI_SHORTCUT L"DESKTOPSHORTCUT"
#define SETUP_MSI_CLOSE_APPLICATIONS L"CLOSEAPPLICATIONS"
#define SETUP_MSI_RESTART_APPLICATIONS L"RESTARTAPPLICATIONS"
#define SETUP_MSI_PAYLOAD_BITS L"PAYLOADBITS"
// Private properties the package carries: the product's productGUID (its Uninstall key) and
// displayVersion (the version its setup.exe registers).
#define SETUP_MSI_PRODUCT_GUID L"SetupProductGuid"
#define SETUP_MSI_DISPLAY_VERSION L"SetupDisplayVersion"
// The Upgrade table's action properties: older packages of the product (removed by
// RemoveExistingProducts) and a newer one (the launch condition refuses the downgrade).
#define SETUP_MSI_OLDER_FOUND L"SETUPOLDERFOUND"
#define SETUP_MSI_NEWER_FOUND L"SETUPNEWERFOUND"

// CustomActionData: lines "<field>=<value>", each ended by a line feed (no value holds one).
#define SETUP_MSI_FIELD_ACTION L"action"      // install, remove or undo
#define SETUP_MSI_FIELD_SCOPE L"scope"        // machine or user
#define SETUP_MSI_FIELD_PRODUCT L"product"    // productGUID
#define SETUP_MSI_FIELD_VERSION L"version"    // the displayVersion this package installs (remove)
#define SETUP_MSI_FIELD_SWITCHES L"switches"  // setup.exe's switches after /S and the scope
#define SETUP_MSI_FIELD_FOLDER L"folder"      // /D=, last on the line (empty: none)
