// setup.exe's /P mode: a small window with the product, the install folder and a progress
// bar and Cancel, no other questions, for package managers that show progress by default.
#pragma once
#include "setup/setup_session.h"
#include "setup/wizard_page.h"

// In: an opened session and the choices to install with (elevation is the caller's).
// Runs session.install on a worker thread while the window shows the percentages. Cancel,
// Esc or closing the window asks once, then the install stops and is taken back
// (kSetupCancelled). Returns install's exit code, or kSetupFailed when the window or the
// worker cannot be made.
SetupExitCode runProgressWindow(SetupSession& session, const SetupChoices& choices);

// The window's controls (a table as a wizard page's, in units of 1/96 inch of its own client
// area) and every text it sets in them, so that the fit test measures them as the pages'.
ControlTable progressWindowControls();
TextTable progressWindowTexts();
