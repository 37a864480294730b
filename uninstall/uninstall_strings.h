// String-table identifiers of the uninstaller's texts (texts/<tag>.rc); all in the first
// block of the table, which also tells the languages the uninstaller carries.
#pragma once

#define IDS_UNINSTALL_MISSING_RECORD 1          // %1: the record file's path
#define IDS_UNINSTALL_MISSING_RECORD_CAPTION 2
#define IDS_UNINSTALL_LAUNCH_ERROR 3
#define IDS_UNINSTALL_NO_ACCESS 4               // %1: the install folder
#define IDS_UNINSTALL_DELETE_SELF_ERROR 5
#define IDS_UNINSTALL_ERROR_CAPTION 6
#define IDS_UNINSTALL_CONFIRM 7                 // %1: the product's display name
#define IDS_UNINSTALL_CONFIRM_CAPTION 8
#define IDS_UNINSTALL_CONFIRM_RUNNING 9         // %1: the display name, %2: the programs, one a line
#define IDS_UNINSTALL_RESTART 10                // %1: the display name
#define IDS_UNINSTALL_LEFT_OVER 11              // %1: the display name, %2: the files, one a line
#define IDS_UNINSTALL_BUSY 15                  // %1: the display name; a setup of the product runs
