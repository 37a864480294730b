// RecordReader: reads an install record ("uninstall.info", layout in record_tags.h) back,
// line by line, for an install over an earlier one.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "foundation/mapped_file.h"
#include "record/install_record.h"
#include "record/record_tags.h"

class RecordReader {
 public:
  // In: path of a record file (null allowed). Maps it; the record is loaded when the file
  // can be mapped (a missing or empty file cannot) and its first line is exactly the bytes
  // "VERSION-1" (byte for byte: the writer's header, nothing else), or header when one is
  // given (a file of the same line layout, such as the install journal).
  explicit RecordReader(const wchar_t* path, const char* header = nullptr);
  ~RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  bool loaded() const { return loaded_; }

  // Takes the next line after the header. Out: tag, the table index of the text before the
  // line's first blank (kRecordTagCount for a word not in the table, and for a line without
  // a blank); value (kRecordLineUnits units), the text after that blank up to the LF,
  // decoded from UTF-8, terminated. Empty lines, lines longer than the writer writes (1039
  // bytes with the LF) and lines that do not decode into the buffer are passed over.
  // Returns false, with value empty, when no line is left (always, when not loaded).
  bool next(RecordTagIndex& tag, wchar_t* value);
  // The word before the first blank of the line next() took last (cut to 15 units; empty
  // for a line without a blank), for words that are not in the tag table.
  const wchar_t* word() const { return word_; }

 private:
  MappedFile file_;
  uint32_t position_;
  bool loaded_;
  wchar_t word_[16];
};
