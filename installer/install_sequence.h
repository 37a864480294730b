// The install sequence: unpacks the setup module's package archives and runs the final
// steps (uninstaller copy, registration, shortcut, plug-in, install record, final 100).
#pragma once
#include "installer/install_job.h"

// Result codes of runInstall.
constexpr int kInstallOk = 0;
constexpr int kInstallBadIdentifier = 4;  // a resource identifier outside 1..7

// Runs the sequence for job with the setup module at modulePath. Returns kInstallOk (100
// was sent), kInstallBadIdentifier, or the failing extraction's code.
int runInstall(InstallJob& job, const wchar_t* modulePath);
