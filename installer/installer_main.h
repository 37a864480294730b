// The installer's main procedure: properties, controller pipe, handshake, install sequence.
#pragma once

// Exit codes.
using InstallerExitCode = int;
constexpr InstallerExitCode kExitDone = 0;           // whatever happened after the properties loaded
constexpr InstallerExitCode kExitNoProperties = 6;   // "install.properties" could not be loaded
// As kExitDone, and the rollback of a killed run's journal left a deletion or replacement
// for the next restart (the run itself may have completed or failed, as the pipe said).
constexpr InstallerExitCode kExitRestartRequired = 3010;

// argument: the setup module path (the program's single argument). Returns the exit code.
InstallerExitCode installerMain(const wchar_t* argument);
