// The names of files set aside: a file that is in use (a running program, a loaded library)
// cannot be deleted or overwritten, but it can be renamed within its folder. The installer
// renames a file it replaces, the uninstaller one it cannot delete, to a name of this form
// beside it; such a file goes at the next restart, or with the next install of the product.
#pragma once
#include <stdint.h>

#include "foundation/bounded_string.h"

// In: fullPath, number. Out: name (260 units): fullPath, "~", number in decimal,
// ".setaside". Returns false when it does not fit (name then holds a cut text).
bool setAsideName(const wchar_t* fullPath, uint32_t number, wchar_t* name);

// In: fileName (a name without folder; null is no name). True when it has the form above:
// at least one unit, "~", one or more decimal digits, ".setaside" (case-insensitive).
bool isSetAsideName(const wchar_t* fileName);

// In: fullPath, an existing file. Renames it to the first free setAsideName (numbers 1 to 99)
// and writes that name into aside (260 units). Returns false, with aside empty, when no name
// fits or the rename is refused.
bool renameAside(const wchar_t* fullPath, wchar_t* aside);
