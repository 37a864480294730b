// The install record's tag table: the thirteen words that the installer writes into
// "uninstall.info" and the uninstaller reads back, carried by both programs.
#pragma once
#include <stdint.h>
#include <wchar.h>

// Layout of "uninstall.info" (UTF-8 without byte-order mark, every line ends with one LF,
// no CR bytes, no empty lines):
//
//   bytes            meaning
//   "VERSION-1" LF   header, exactly these 10 bytes; a reader rejects anything else
//   tag SP value LF  one record line: a word of the table below, one space (0x20), the
//                    value up to the LF (it may hold spaces), repeated in recording order
//
// Lines in order: GUID, PRODUCT, NAME (the product's identity, always present, possibly with
// an empty value), then the path and registry lines in the order the install created them,
// and last "PF uninstall.info" (the record lists itself).
//
//   tag   value
//   GUID  productGUID                     PRODUCT  productName
//   NAME  productDisplayName              AP       absolute path
//   PF    path below the install directory
//   PD    path below CSIDL_COMMON_APPDATA (35) + product name
//   UL    path below CSIDL_LOCAL_APPDATA (28) + product name
//   UD    path below CSIDL_PERSONAL (5) + product name
//   NA    path below a root that is none of those four
//   RK    "HKLM" or "HKCU", one space, the key path (backslashes as the registry has them)
//   RV    reserved, never written
//
// Paths use forward slashes and hold at most 259 UTF-16 units. A line holds at most 519
// UTF-16 units and at most 1039 UTF-8 bytes, each counting its LF.

enum RecordTagIndex : uint32_t {
  kTagVersion = 0,   // "VERSION-1"
  kTagFileName,      // "uninstall.info"
  kTagNA,
  kTagGUID,
  kTagPRODUCT,
  kTagNAME,
  kTagAP,
  kTagPF,
  kTagPD,
  kTagUL,
  kTagUD,
  kTagRK,
  kTagRV,
  kRecordTagCount    // 13; also the answer of findRecordTag for an unknown word
};

struct RecordTag {
  const char* text;      // 8-bit text, terminated
  const wchar_t* wide;   // the same word as UTF-16, terminated
  uint32_t length;       // characters, without terminator
};

// The table in the order of RecordTagIndex; static data, nothing to free.
extern const RecordTag kRecordTags[kRecordTagCount];

// In: index below kRecordTagCount (not validated). Returns the table entry.
inline const RecordTag& recordTag(RecordTagIndex index) { return kRecordTags[index]; }
// The UTF-16 word of index; static, nothing to free.
inline const wchar_t* recordTagText(RecordTagIndex index) { return kRecordTags[index].wide; }

// In: word (length units, need not be terminated; null with length 0 allowed). Returns the
// index of the table word equal to it unit for unit (exact, case-sensitive), or
// kRecordTagCount when there is none.
RecordTagIndex findRecordTag(const wchar_t* word, uint32_t length);
