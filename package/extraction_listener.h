// ExtractionListener: what a caller of PackageArchive::extract is told about the files and
// directories written and about progress. Strings are valid during the call only.
#pragma once
#include <stdint.h>

class ExtractionListener {
 public:
  // After a file entry's content was written into its newly created file, before the
  // file is closed and verified. destination: the archive's destination ("/" separators);
  // name: the entry's name as stored.
  virtual void onFileWritten(const wchar_t* destination, const wchar_t* name) = 0;
  // After each directory that the extraction itself created. relativePath: the part after
  // destination and one separator; empty for the destination and for its ancestors.
  virtual void onDirectoryCreated(const wchar_t* destination, const wchar_t* relativePath) = 0;
  // After every handled entry, file or directory, successful or not. done: the sum of the
  // handled entries' storedSize, never above archiveSize; archiveSize: the size passed
  // to extract.
  virtual void onProgress(uint32_t done, uint32_t archiveSize) = 0;
  // Before a file entry is written: true keeps what is at its target as it is (nothing is
  // written for the entry and onFileWritten is not called; progress goes on). destination
  // and name as for onFileWritten; fileSize and checksum are the entry's (its uncompressed
  // size and archiveChecksum). The default writes every entry.
  virtual bool keepsExisting(const wchar_t* destination, const wchar_t* name, uint32_t fileSize, uint32_t checksum) {
    (void)destination;
    (void)name;
    (void)fileSize;
    (void)checksum;
    return false;
  }
  // After each entry's onProgress: true stops the extraction there with kExtractStopped, as
  // a failed entry stops it (what was written stays and was reported). The default goes on.
  virtual bool stopRequested() { return false; }
  // Whether keepsExisting may answer true for an entry of destination; asked once, before
  // the walk. false lets extraction start a file before its turn (the largest first);
  // keepsExisting is still asked for it in its turn. The default may.
  virtual bool mayKeepExisting(const wchar_t* destination) {
    (void)destination;
    return true;
  }
  virtual ~ExtractionListener() {}
};
