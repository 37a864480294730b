#include "record/record_owner.h"

#include <windows.h>

#include "foundation/bounded_string.h"
#include "foundation/path.h"
#include "record/record_reader.h"

bool folderHoldsOtherProduct(const wchar_t* installDir, const wchar_t* productGUID, wchar_t* holder) {
  holder[0] = L'\0';
  wchar_t path[kPathUnits];
  if (!joinPath(path, installDir, recordTagText(kTagFileName))) return false;
  RecordReader reader(path);
  if (!reader.loaded()) return false;
  // The writer puts GUID, PRODUCT and NAME first; later lines are not looked at.
  wchar_t guid[kRecordLineUnits], product[kRecordLineUnits], name[kRecordLineUnits], value[kRecordLineUnits];
  guid[0] = product[0] = name[0] = L'\0';
  bool hasGuid = false;
  RecordTagIndex tag;
  for (int line = 0; line < 3 && reader.next(tag, value); ++line) {
    if (tag == kTagGUID) {
      hasGuid = true;
      boundedCopy(guid, kRecordLineUnits, value);
    } else if (tag == kTagPRODUCT) {
      boundedCopy(product, kRecordLineUnits, value);
    } else if (tag == kTagNAME) {
      boundedCopy(name, kRecordLineUnits, value);
    }
  }
  if (hasGuid && lstrcmpW(guid, orEmpty(productGUID)) == 0) return false;
  const wchar_t* shown = name[0] != L'\0' ? name : product[0] != L'\0' ? product : guid[0] != L'\0' ? guid
                                                                                   : recordTagText(kTagFileName);
  boundedCopy(holder, kRecordLineUnits, shown);
  return true;
}
