// The install sequence: unpacks the setup module's package archives and runs the final
// steps (uninstaller copy, registration, shortcut, plug-in, install record, final 100).
#pragma once
#include "installer/install_failures.h"
#include "installer/install_job.h"

// Runs the sequence for job with the setup module at modulePath. Returns kInstallOk (100
// was sent), kInstallBadIdentifier, or the failing extraction's code.
InstallResult runInstall(InstallJob& job, const wchar_t* modulePath);
