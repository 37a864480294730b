// The installer's main procedure: properties, controller pipe, handshake, install sequence.
#pragma once

// Exit codes.
constexpr int kExitDone = 0;           // whatever happened after the properties loaded
constexpr int kExitNoProperties = 6;   // "install.properties" could not be loaded

// argument: the setup module path (the program's single argument). Returns the exit code.
int installerMain(const wchar_t* argument);
