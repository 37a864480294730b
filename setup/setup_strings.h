// String-table identifiers of setup.exe (setup.rc). Shared by the engine and the wizard:
// each keeps to its own range.
#pragma once

// Engine: reasons checkInstallDir answers, one line each (100..199).
#define IDS_DIR_NOT_ABSOLUTE 100
#define IDS_DIR_TOO_LONG 101
#define IDS_DIR_DRIVE_ROOT 102
#define IDS_DIR_NO_SPACE 103
#define IDS_DIR_INVALID_CHARACTER 104
#define IDS_DIR_WINDOWS 105        // the Windows folder or one below it
#define IDS_DIR_SHARED 106         // a root shared by programs or the person's files
#define IDS_DIR_OTHER_PRODUCT 107  // %s: the folder, %s: the product whose record it holds
#define IDS_DIR_TRAILING_DOT 108   // a name that ends in a dot or a blank
#define IDS_DIR_TOO_LONG_FOR 109   // %s: the product, %s: the longest folder it can take
#define IDS_DIR_FILE_IN_WAY 110    // %s: the file where a folder of the path must be
#define IDS_DIR_RESERVED_NAME 111  // %s: the name of the path that Windows reserves

// Engine: why an install or the opening of setup.exe failed, one line each (112..199; the
// failures shown before the texts archive is read are below).
#define IDS_FAIL_NO_PROPERTIES 112
#define IDS_FAIL_PROPERTY_KEYS 113
#define IDS_FAIL_ELEVATION_REFUSED 114
#define IDS_FAIL_ELEVATION_START 115
#define IDS_FAIL_ELEVATED 116
#define IDS_FAIL_64_ON_32 117
#define IDS_FAIL_NO_64 118
#define IDS_FAIL_NO_32 119
#define IDS_FAIL_NO_SPACE 120
#define IDS_FAIL_BAD_FOLDER 121
#define IDS_FAIL_RUNNING 122
#define IDS_FAIL_PIPE 123
#define IDS_FAIL_CLEAN_ROOM 124
#define IDS_FAIL_WRITE 125
#define IDS_FAIL_DAMAGED 126
#define IDS_FAIL_ROOM_PATH 127
#define IDS_FAIL_START 128
#define IDS_FAIL_NOT_CONNECTED 129
#define IDS_FAIL_INCOMPLETE 130
#define IDS_FAIL_EARLIER_STAYS 131  // %s: the earlier install's folder
#define IDS_FAIL_UNINSTALL_RUNNING 160  // the product's run lock is held by its uninstaller
#define IDS_FAIL_CANCELLED 161          // the person cancelled the install; it was taken back

// Engine: the texts setup.exe holds itself, in English (200..223: two string-table blocks):
// those it may show before its texts archive is read, or when it has none (a setup.exe not
// built by mksetup --setup). The rest of English comes with the other languages in that archive.
#define IDS_USAGE_TITLE 200  // the caption of setup.exe's own message boxes
#define IDS_USAGE 201
#define IDS_OPTIONS_UNKNOWN 202   // %s: the switch
#define IDS_OPTIONS_CONFLICT 203  // %s: the switches
#define IDS_OPTIONS_BAD_DIR 204   // %s: the /D= switch
#define IDS_OPTIONS_BAD_LOG 205   // %s: the /LOG= switch
#define IDS_OPTIONS_TOO_LONG 206  // no insert
#define IDS_LOG_UNWRITABLE 207
#define IDS_OPTIONS_BAD_LANGUAGE 208  // %s: the /LANG= switch
#define IDS_FAIL_SELF_PATH 209
#define IDS_FAIL_NO_BUNDLE 210
#define IDS_FAIL_DETAILS_LOG 211     // %s: the failure, %s: the log
#define IDS_FAIL_DETAILS_NO_LOG 212  // %s: the failure
#define IDS_FAIL_GENERIC 213

// Wizard: 1000 and above.
// Wizard: the two dialog templates (resource type DIALOG, wizard.rc).
#define IDD_WIZARD 1000
#define IDD_PROGRESS 1001
// Wizard: window and buttons.
#define IDS_WIZ_CAPTION 1000
#define IDS_WIZ_BACK 1001
#define IDS_WIZ_NEXT 1002
#define IDS_WIZ_INSTALL 1003
#define IDS_WIZ_FINISH 1004
#define IDS_WIZ_CANCEL 1005
#define IDS_WIZ_CANCEL_TITLE 1006
#define IDS_WIZ_CANCEL_QUESTION 1007
// Wizard: welcome page.
#define IDS_WELCOME_TITLE 1010
#define IDS_WELCOME_SUBTITLE 1011
#define IDS_WELCOME_INTRO 1012
#define IDS_WELCOME_PRODUCT 1013
#define IDS_WELCOME_VERSION 1014
#define IDS_WELCOME_PUBLISHER 1015
#define IDS_WELCOME_NEEDED 1016
#define IDS_WELCOME_FREE 1017
#define IDS_WELCOME_INSTALLED 1018
#define IDS_WELCOME_HINT 1019
#define IDS_WELCOME_INSTALLED_NO_FOLDER 1008
// Wizard: destination and options page.
#define IDS_OPTIONS_TITLE 1020
#define IDS_OPTIONS_SUBTITLE 1021
#define IDS_OPTIONS_FOLDER 1022
#define IDS_OPTIONS_BROWSE 1023
#define IDS_OPTIONS_SPACE 1024
#define IDS_OPTIONS_SCOPE 1025
#define IDS_OPTIONS_ALL_USERS 1026
#define IDS_OPTIONS_ONLY_ME 1027
#define IDS_OPTIONS_SHORTCUT 1028
#define IDS_OPTIONS_NO_ELEVATION 1029
#define IDS_OPTIONS_BROWSE_TITLE 1030
#define IDS_OPTIONS_HINT 1031
#define IDS_OPTIONS_SPACE_NEEDED 1032
// Wizard: progress page and the /P progress window.
#define IDS_PROGRESS_TITLE 1040
#define IDS_PROGRESS_SUBTITLE 1041
#define IDS_PROGRESS_STATUS 1042
#define IDS_PROGRESS_PERCENT 1043
#define IDS_PROGRESS_NOTE 1044
#define IDS_PROGRESS_ELEVATED 1045
#define IDS_PROGRESS_CLOSING 1046
#define IDS_PROGRESS_CANCEL_QUESTION 1047  // %s: the product
#define IDS_PROGRESS_CANCELLING 1048
// Wizard: finish page.
#define IDS_FINISH_TITLE 1050
#define IDS_FINISH_SUBTITLE 1051
#define IDS_FINISH_TEXT 1052
#define IDS_FINISH_RUN 1053
#define IDS_FINISH_HINT 1054
#define IDS_FAILED_TITLE 1055
#define IDS_FAILED_SUBTITLE 1056
#define IDS_FAILED_TEXT 1057
#define IDS_FAILED_ELEVATED 1058
#define IDS_FINISH_RESTART 1059
#define IDS_FINISH_NO_RUN 1049

#define IDS_PROGRAMS_TITLE 1060
#define IDS_PROGRAMS_SUBTITLE 1061
#define IDS_PROGRAMS_INTRO 1062
#define IDS_PROGRAMS_CLOSE 1063
#define IDS_PROGRAMS_CLOSE_ONLY 1064
#define IDS_PROGRAMS_KEEP 1065
#define IDS_PROGRAMS_LOOK_AGAIN 1066
#define IDS_PROGRAMS_NONE 1067
#define IDS_PROGRAMS_HINT 1068
#define IDS_FINISH_SUPPORT 1069
// Wizard: license page.
#define IDS_LICENSE_TITLE 1070
#define IDS_LICENSE_SUBTITLE 1071
#define IDS_LICENSE_INTRO 1072
#define IDS_LICENSE_ACCEPT 1073
#define IDS_LICENSE_DECLINE 1074
#define IDS_LICENSE_HINT 1075
// Wizard: texts of the welcome, options and finish pages added later (their own block).
#define IDS_WELCOME_INTRO_LICENSE 1080
#define IDS_OPTIONS_TYPE_FOLDER 1081
#define IDS_OPTIONS_BAD_CHARACTER 1082  // %s: the character found
#define IDS_FINISH_RESTART_TITLE 1083
#define IDS_FINISH_RESTART_SUBTITLE 1084
#define IDS_FINISH_RESTART_NOW 1085
#define IDS_FINISH_RESTART_LATER 1086
#define IDS_FINISH_RESTART_QUESTION 1087
#define IDS_OPTIONS_NO_DRIVE 1088  // %s: the drive ("Q:")
#define IDS_OPTIONS_NO_SHARE 1089  // %s: the share ("\\server\share")
// Wizard: a size in the unit of its text, %s the number as the person's locale writes it.
#define IDS_SIZE_BYTES 1090
#define IDS_SIZE_KB 1091
#define IDS_SIZE_MB 1092
#define IDS_SIZE_GB 1093
#define IDS_SIZE_TB 1094
// Wizard: the finish page of a cancelled install.
#define IDS_CANCELLED_TITLE 1095
#define IDS_CANCELLED_TEXT 1096  // %s: the product

// The installed version again: the maintenance page, the repair, the downgrade refusal.
#define IDS_DOWNGRADE 1200           // %s: the product; the message of exit code 1638
#define IDS_MAINT_TITLE 1201
#define IDS_MAINT_SUBTITLE 1202      // %s %s: the product and its version
#define IDS_MAINT_INTRO 1203         // %s %s: the product and its version
#define IDS_MAINT_REPAIR 1204
#define IDS_MAINT_REPAIR_NOTE 1205
#define IDS_MAINT_ADD_SHORTCUT 1206
#define IDS_MAINT_REMOVE_SHORTCUT 1207
#define IDS_MAINT_MODIFY_NOTE 1208
#define IDS_MAINT_REMOVE 1209
#define IDS_MAINT_REMOVE_NOTE 1210   // %s: the product
#define IDS_PROGRESS_REPAIRING 1211  // %s %s %s: the product, its version, the folder
#define IDS_FINISH_REPAIRED 1212     // %s %s %s: the product, its version, the folder
#define IDS_FAIL_NOT_INSTALLED 1213  // %s %s: the product and its version; exit code 1605
