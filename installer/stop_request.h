// The stop request: the one message a setup controller may write on the pipe after the
// handshake. The installer then stops after the entry it is unpacking, takes the whole run
// back as a failed one (no 100) and exits with kStopRequestExitCode. A controller that never
// writes it sees the channel exactly as before; any other bytes after the handshake are read
// and ignored, as the installer always ignored them.
#pragma once
#include <stdint.h>

constexpr uint32_t kStopRequestSize = 16;
// Sixteen bytes no handshake field begins with by chance (one message of its own).
constexpr char kStopRequest[kStopRequestSize + 1] = "ZEPK:stop-run:v1";
// The installer's exit code after a run it stopped on request (Windows Installer's
// ERROR_INSTALL_USEREXIT): only a controller that sent the request ever sees it.
constexpr int kStopRequestExitCode = 1602;
