/*
 * Reads a mapped record file one line at a time. The constructor compares the first line with the
 * header, and only a match sets loaded_ and puts position_ behind that line. Each call of next()
 * moves position_ on, decodes a line and splits it at its first blank.
 */
#include "record/record_reader.h"

#include <windows.h>

RecordReader::RecordReader(const wchar_t* path, const char* header) : position_(0), loaded_(false) {
  word_[0] = L'\0';
  if (path == nullptr || file_.open(path) != MappedFile::kOk || file_.data() == nullptr) return;
  if (header == nullptr) header = recordTag(kTagVersion).text;
  const uint8_t* data = file_.data();
  const uint32_t size = file_.size();
  uint32_t end = 0;
  while (end < size && data[end] != '\n') ++end;
  uint32_t matched = 0;
  while (matched < end && header[matched] != '\0' && data[matched] == static_cast<uint8_t>(header[matched])) ++matched;
  // Both texts must end together: "VERSION-10" stops with matched at 9 and end at 10, and
  // "VERSION" leaves "-1" of the header over.
  if (matched != end || header[matched] != '\0') return;
  position_ = end < size ? end + 1 : end;
  loaded_ = true;
}

bool RecordReader::next(RecordTagIndex& tag, wchar_t* value) {
  value[0] = L'\0';
  word_[0] = L'\0';
  tag = kRecordTagCount;
  if (!loaded_) return false;
  const uint8_t* data = file_.data();
  const uint32_t size = file_.size();
  while (position_ < size) {
    const uint32_t start = position_;
    uint32_t end = start;
    while (end < size && data[end] != '\n') ++end;
    // Moved on before the line is judged, so that a line passed over below is not read again.
    position_ = end < size ? end + 1 : end;
    const uint32_t length = end - start;
    // The longest line the writer writes is 1039 bytes with its LF.
    if (length == 0 || length >= kRecordLineBytes - 1) continue;

    wchar_t line[kRecordLineUnits];
    const int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data + start),
                                          static_cast<int>(length), line, static_cast<int>(kRecordLineUnits) - 1);
    if (units <= 0) continue;
    line[units] = L'\0';

    uint32_t blank = 0;
    while (line[blank] != L'\0' && line[blank] != L' ') ++blank;
    if (line[blank] == L' ') {
      tag = findRecordTag(line, blank);
      // Ends the word where the value begins: "RK HKLM SOFTWARE" gives "RK" and "HKLM SOFTWARE".
      line[blank] = L'\0';
      boundedCopy(word_, 16, line);
      boundedCopy(value, kRecordLineUnits, line + blank + 1);
    } else {
      tag = kRecordTagCount;
    }
    return true;
  }
  return false;
}
