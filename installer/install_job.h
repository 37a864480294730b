// InstallJob and ControllerHandshake: the installation choices the controller sends and
// the state the install steps share.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/properties_file.h"

// The record read from the controller's pipe.
struct ControllerHandshake {
  int32_t version;
  bool is64Bit;
  bool createShortcut;
  wchar_t installDir[kPathUnits];
};

// Owned by installerMain for the duration of the install sequence. properties and pipe
// are borrowed: installerMain owns and closes them.
struct InstallJob {
  InstallJob(const ProductProperties& productProperties, HANDLE controllerPipe)
      : properties(productProperties), pipe(controllerPipe), createShortcut(false), is64Bit(false),
        restartNeeded(false), stopped(false), repair(false), keptForRepair(false) {
    installDir[0] = L'\0';
  }
  InstallJob(const InstallJob&) = delete;
  InstallJob& operator=(const InstallJob&) = delete;

  const ProductProperties& properties;
  HANDLE pipe;
  wchar_t installDir[kPathUnits];  // exactly as received (backslashes kept)
  bool createShortcut;
  bool is64Bit;
  // Set by the run when the rollback of a killed run's journal could only schedule a step
  // for the next restart.
  bool restartNeeded;
  // Set once the controller's stop request (stop_request.h) has been read: the run stops at
  // the next entry and is taken back.
  bool stopped;
  // A repair of the installed version (installMode = repair): intact files stay, and without
  // createShortcut the earlier install's shortcut is removed.
  bool repair;
  // Set by the final steps when the install folder holds the product's copy of its setup for
  // a repair (kRepairSetupName): the registration then offers Modify and Repair.
  bool keptForRepair;
};
