// The interactive setup wizard: welcome, install folder and options, progress, finish. It
// shows the product's facts from the session, lets the person choose the folder, the scope
// and a desktop shortcut, runs the install on a worker thread (relaunching elevated for an
// all-users install without administrative rights) and ends on a success or failure page.
#pragma once
#include "setup/setup_options.h"
#include "setup/setup_session.h"
#include "setup/wizard_page.h"

// The frame's header and buttons as control tables (their places are the frame's; a button's
// box gives its size), for the fit test.
ControlTable wizardHeader();
ControlTable wizardButtons();

// In: an opened session; options as parsed (mode Wizard); /D=, the scope, shortcut and bits
// switches given with it preset the pages.
// Returns kSetupInstalled, kSetupCancelled (the person cancelled before the install started;
// nothing was written), or the failure code of the install (kSetupFailed,
// kSetupAlreadyRunning, kSetupNotSupported); kSetupFailed also when the window cannot be made;
// kSetupAlreadyRunning at once when the product's wizard is open already (in another
// setup.exe: that window is brought to the front instead).
SetupExitCode runWizard(SetupSession& session, const SetupOptions& options);
