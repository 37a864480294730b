// Unpacking one file entry of a package archive: its content written into the file at the
// target and verified, size and checksum, through a mapping of that same file, or for a file
// that fits in a scratch block (up to 1 MiB) by reading it back through its handle (no second
// open of the path either way). Extraction runs it for each file entry, on a worker thread or
// on its own; everything it reports is collected in a FileOutcome for extraction to pass on
// in archive order.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "package/archive_format.h"

class BlockPool;
class OrderedWork;

// Files up to this size that do not fit in a scratch block are written, or decoded straight
// into, one view of their own mapping. Larger ones go in pieces: decoded with the LZMA SDK's
// incremental decoder into a dictionary of the smaller of the declared dictionary size and
// the file size, written from it piece by piece, and verified through views of kPieceBytes.
constexpr uint32_t kWholeViewLimit = 16u << 20;
constexpr uint32_t kPieceBytes = 4u << 20;

// The messages of a file entry, each with the path of the entry's target as %1.
extern const wchar_t kErrorWritingFormat[];      // "Error writing file %1%n"
extern const wchar_t kSizeMismatchFormat[];      // "Size mismatch for %1%n"
extern const wchar_t kChecksumMismatchFormat[];  // "CRC mismatch for %1%n"
extern const wchar_t kNoMemoryFormat[];          // "Not enough memory to unpack %1%n"

// What unpacking one file entry did, in the order extraction reports it: when written is
// set, the listener's onFileWritten first, then each message (a format whose %1 is the
// entry's name).
struct FileOutcome {
  int result;         // a kExtract code of PackageArchive::extract
  bool written;       // the content went into the file
  bool redo;          // nothing that stays was done: unpack again on the extraction's thread
  bool noView;        // a mapping or a view of the file could not be had
  uint32_t messageCount;
  const wchar_t* messages[2];
  DWORD error;  // the Windows error of the first failed write (kErrorWritingFormat); 0 when none
};

// Whether the entry's content is decoded: flagged compressed, more than the 5 property bytes
// stored, and a non-empty file (an empty file's content is empty whatever is stored).
bool isDecodedEntry(const DirectoryEntry& entry);

// Whether unpacking the entry fails before any file is created: stored content whose length
// is not fileSize, or properties that the decoder rejects. Extraction unpacks such entries
// only on its own thread, in order.
bool failsBeforeCreation(const uint8_t* archive, const DirectoryEntry& entry);

// Bytes of memory that unpacking the entry holds while it runs: the decoder's probability
// tables and, above kWholeViewLimit, its dictionary. 0 for stored content.
size_t unpackingMemory(const uint8_t* archive, const DirectoryEntry& entry);

// Creates target as a new file for unpackFile (read, write and delete access, others may
// read). Answers INVALID_HANDLE_VALUE when anything is at the target already or it cannot be
// created; nothing is changed then.
HANDLE createNewTarget(const wchar_t* target);

// Unpacks a file entry of the archive image (checked by readDirectoryEntry) to target.
// created: a handle from createNewTarget, which unpackFile takes over and closes; or
// INVALID_HANDLE_VALUE, and unpackFile creates or truncates the target itself, as extraction
// does on its own thread: a file there is opened without following a link and truncated, and
// a link, a folder or a file with more than one hard link there is not written ("Error
// writing file"). work (may be null) is polled between pieces: once it is stopping,
// the file is deleted and the outcome is left unused. scratch (may be null) lends a block to
// a file that fits in it beside its decoder's tables (and one byte more): the file is then
// decoded there, written with one call and verified by reading it back through its handle
// instead of through a mapping; a write that fails takes the file away again ("Error
// writing file"), as for a file whose space cannot be had. Results, in outcome:
//   stored content of another length than fileSize: "Size mismatch", nothing created, then
//     the target as it is verified by path (verifyTargetByPath);
//   no memory for the decoder: "Not enough memory to unpack", kExtractNoMemory, nothing
//     created (with created: the new file is deleted and redo is set instead);
//   the file cannot be created: "Error writing file", kExtractWriteFailed, then the target
//     verified by path;
//   the file cannot be mapped for writing, or its space cannot be allocated before it is
//     decoded into its mapping: the file is deleted, "Error writing file",
//     kExtractWriteFailed;
//   the memory of the file's view or of the archive's stream faults while decoding (see
//     foundation/view_guard.h), or the file's view faults while verifying: the file is
//     deleted (decoding) or left for the caller (verifying), "Error writing file",
//     kExtractWriteFailed;
//   the stream does not give fileSize bytes: the file is deleted, "Size mismatch" and
//     "Error writing file", kExtractWriteFailed;
//   otherwise written, then verified through its mapping: "CRC mismatch" and
//     kExtractChecksumMismatch for another size or checksum, "Error writing file" and
//     kExtractWriteFailed when it cannot be mapped.
// With created, a failure that another thread's memory or views could have caused (no
// memory for the decoder, no mapping or view) deletes the new file and sets redo instead.
void unpackFile(const uint8_t* archive, const DirectoryEntry& entry, const wchar_t* target, HANDLE created,
                const OrderedWork* work, BlockPool* scratch, FileOutcome& outcome);
