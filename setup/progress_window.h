// setup.exe's /P mode: a small window with the product, the install folder and a progress
// bar, no buttons and no questions, for package managers that show progress by default.
#pragma once
#include "setup/setup_session.h"

// In: an opened session and the choices to install with (elevation is the caller's).
// Runs session.install on a worker thread while the window shows the percentages; the window
// cannot be closed by the person. Returns install's exit code, or kSetupFailed when the
// window or the worker cannot be made.
SetupExitCode runProgressWindow(SetupSession& session, const SetupChoices& choices);
