// DirRefusal: why a folder cannot be the install folder, as checkInstallDir and the checks
// it runs answer it. Each reason's value is the string-table id of its one line
// (setup_strings.h), which refusalTextId gives where the line is shown.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "setup/setup_strings.h"

enum class DirRefusal : uint32_t {
  kNone = 0,
  kNotAbsolute = IDS_DIR_NOT_ABSOLUTE,
  kTooLong = IDS_DIR_TOO_LONG,
  kDriveRoot = IDS_DIR_DRIVE_ROOT,
  kNoSpace = IDS_DIR_NO_SPACE,
  kInvalidCharacter = IDS_DIR_INVALID_CHARACTER,
  kWindows = IDS_DIR_WINDOWS,
  kShared = IDS_DIR_SHARED,
  kOtherProduct = IDS_DIR_OTHER_PRODUCT,
  kTrailingDot = IDS_DIR_TRAILING_DOT,
  kNoDrive = IDS_OPTIONS_NO_DRIVE,  // the drive letter names no drive of the computer
  kNoShare = IDS_OPTIONS_NO_SHARE,  // the network share cannot be reached
  kTooLongFor = IDS_DIR_TOO_LONG_FOR,     // the payload's longest path does not fit below it
  kFileInTheWay = IDS_DIR_FILE_IN_WAY,    // a file where a folder of the path must be
  kReservedName = IDS_DIR_RESERVED_NAME,  // a name of the path Windows takes as a device
};

// Whether a reason is told as it is (refusalText) when /D= or an install meets it: those a
// folder of the right form can still have.
inline bool refusedWithReason(DirRefusal reason) {
  return reason == DirRefusal::kWindows || reason == DirRefusal::kShared || reason == DirRefusal::kOtherProduct ||
         reason == DirRefusal::kNoDrive || reason == DirRefusal::kNoShare || reason == DirRefusal::kTooLongFor ||
         reason == DirRefusal::kFileInTheWay || reason == DirRefusal::kReservedName;
}

// The string-table id of refusal's line (0 for kNone).
inline UINT refusalTextId(DirRefusal refusal) { return static_cast<UINT>(refusal); }
