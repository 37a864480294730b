// The result codes of an extraction (PackageArchive::extract and the extraction run that
// does its work), in their own header so that both include them without including each other.
#pragma once

using ExtractResult = int;

// Every failure prints one line (below) and stops the extraction after the entry it
// concerns; files and directories written before stay and were reported to the listener.
constexpr ExtractResult kExtractOk = 0;
// A file cannot be created ("Error writing file %1%n"), its target path does not fit 259
// units (same message, nothing written), or the file at the target cannot be opened and
// mapped for verification (same message).
constexpr ExtractResult kExtractWriteFailed = 1;
// The content decoded or stored for a file entry does not have fileSize bytes
// ("Size mismatch for %1%n"); nothing is written, verification still runs.
constexpr ExtractResult kExtractSizeMismatch = 2;
// The file at the target does not have the entry's size and checksum ("CRC mismatch for %1%n").
constexpr ExtractResult kExtractChecksumMismatch = 3;
// The image is shorter than the 16-byte header or does not begin with "ZEPK"
// ("Not a package archive\n"); nothing is extracted, the listener is not called.
constexpr ExtractResult kExtractNotArchive = 5;
// directoryChecksum differs ("Corrupt directory\n"); nothing is extracted.
constexpr ExtractResult kExtractCorruptDirectory = 6;
// directoryLength exceeds the archive minus the header ("Malformed directory: length %1!u!
// in an archive of %2!u! bytes%n"), or an entry is malformed ("Malformed directory entry
// %1!u! at offset %2!u!: %3%n", entries counted from 1, offset from the archive's start,
// %3 one of the reasons below). Nothing of that entry is done and no progress is reported
// for it.
constexpr ExtractResult kExtractMalformedDirectory = 7;
// An entry name that could lead outside the destination ("Unsafe name in directory entry
// %1!u! at offset %2!u!: %3%n", %3 the name): see isSafeEntryName. Nothing of that entry is
// done and no progress is reported for it.
constexpr ExtractResult kExtractUnsafeName = 8;
// The decoder of a compressed entry cannot have its memory ("Not enough memory to unpack
// %1%n"); nothing is written for that entry.
constexpr ExtractResult kExtractNoMemory = 9;
// The listener asked to stop (ExtractionListener::stopRequested) after an entry that
// succeeded ("Stopped on request after %1%n", the entry's name).
constexpr ExtractResult kExtractStopped = 10;

// Reasons of the malformed-entry line, by readDirectoryEntry's result.
//   kEntryPastEnd       "entry runs past the end of the archive"
//   kEntryTooShort      "entry length below 20"
//   kEntryUnterminated  "name not terminated inside the entry"
//   kEntryNameTooLong   "name longer than 259 units"
//   kEntryDataOutside   "data lies beyond the end of the archive"
