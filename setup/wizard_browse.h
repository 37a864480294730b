// The platform's folder picker for the wizard's Browse button: IFileOpenDialog with
// FOS_PICKFOLDERS (Windows Vista and later), else SHBrowseForFolderW. The calling thread
// must have COM initialised as a single-threaded apartment.
#pragma once
#include <windows.h>

#include "foundation/bounded_string.h"

// In: owner window, title of the picker, start folder (its nearest existing ancestor is
// opened; null or empty opens the picker's default).
// Out: picked holds the chosen file-system folder (260 units) when the answer is true;
// false when the person cancelled or the folder has no file-system path (picked untouched).
bool browseForFolder(HWND owner, const wchar_t* title, const wchar_t* start, wchar_t (&picked)[kPathUnits]);
