// The installer's main procedure: properties, controller pipe, handshake, install sequence.
#pragma once

// Exit codes.
constexpr int kExitDone = 0;           // whatever happened after the properties loaded
constexpr int kExitNoProperties = 6;   // "install.properties" could not be loaded
// As kExitDone, and the rollback of a killed run's journal left a deletion or replacement
// for the next restart (the run itself may have completed or failed, as the pipe said).
constexpr int kExitRestartRequired = 3010;

// argument: the setup module path (the program's single argument). Returns the exit code.
int installerMain(const wchar_t* argument);
