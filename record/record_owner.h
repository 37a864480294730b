// Which product an install folder belongs to: the GUID and name of the install record
// ("uninstall.info") in it. Setup and the installer refuse a folder whose record is another
// product's, before anything is written there, so that one product never takes over
// another's folder (its record, its uninstaller, the files both ship).
#pragma once
#include <wchar.h>

#include "record/install_record.h"

// In: installDir (either separator), productGUID (this product's; null counts as empty).
// Out: holder (kRecordLineUnits units), when true is returned: the record's NAME (the other
// product's display name), else its PRODUCT, else its GUID, else the record's file name.
// Returns true when installDir\uninstall.info loads as a record (RecordReader: its header)
// and its GUID line is missing or differs from productGUID (exact comparison, as the
// installer writes it); false for a folder without a record, a record of this product, or a
// file of that name that is no record at all. Reads only.
bool folderHoldsOtherProduct(const wchar_t* installDir, const wchar_t* productGUID, wchar_t* holder);
