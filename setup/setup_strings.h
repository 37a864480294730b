// String-table identifiers of setup.exe (setup.rc). Shared by the engine and the wizard:
// each keeps to its own range.
#pragma once

// Engine: reasons checkInstallDir answers, one line each (100..199).
#define IDS_DIR_NOT_ABSOLUTE 100
#define IDS_DIR_TOO_LONG 101
#define IDS_DIR_DRIVE_ROOT 102
#define IDS_DIR_NO_SPACE 103

// Engine: other texts (200..299).
#define IDS_USAGE_TITLE 200

// Wizard: 1000 and above.
