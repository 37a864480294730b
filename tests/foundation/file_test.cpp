/*
 * Checks the file helpers against real files: mapping a file for reading, writing an output file,
 * copying over a target, and the path questions asked before something is written by name. Each
 * test prepares its files in the scratch area, calls the helper and reads the result back from
 * disk, so that damage to a neighbouring file shows as well as a wrong answer. The tests use
 * different file or folder names and depend on no order among themselves. Names beginning with
 * no-such must not be created by any of them.
 */
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "foundation/mapped_file.h"
#include "foundation/output_file.h"
#include "foundation/path.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// This program's folder below TEST_SCRATCH.
constexpr wchar_t kScratchSuite[] = L"foundation_tests";

TEST(MappedFile, OpenAnswers) {
  {
    MappedFile file;
    EXPECT_EQ(file.open(scratchPath(kScratchSuite, L"no-such-file.bin").c_str()), MappedFile::kCannotOpen);
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
  }
  {
    // Windows cannot make a mapping of a zero-length file, so an empty file opens but answers
    // kCannotMap. It leaves data() null and size() zero, just as a missing file does.
    writeFile(scratchPath(kScratchSuite, L"empty.bin"), "");
    MappedFile file;
    EXPECT_EQ(file.open(scratchPath(kScratchSuite, L"empty.bin").c_str()), MappedFile::kCannotMap);
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
  }
  {
    // The explicit length keeps the embedded zero. Built from the literal alone, the string would
    // end after "a" and the file would hold one byte instead of three.
    writeFile(scratchPath(kScratchSuite, L"three.bin"), std::string("a\0z", 3));
    MappedFile file;
    // These are assertions rather than expectations because the comparison below reads three bytes
    // through data().
    ASSERT_EQ(file.open(scratchPath(kScratchSuite, L"three.bin").c_str()), MappedFile::kOk);
    ASSERT_NE(file.data(), nullptr);
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 3), std::string("a\0z", 3));
    // The mapping lets others read the file meanwhile.
    EXPECT_EQ(readFile(scratchPath(kScratchSuite, L"three.bin")), std::string("a\0z", 3));
  }
}

TEST(MappedFile, ReleasesTheFileOnDestruction) {
  const std::wstring path = scratchPath(kScratchSuite, L"released.bin");
  writeFile(path, "abc");
  {
    // The inner block ends the mapping before the deletion at the end, which a handle still open
    // without delete sharing would make fail.
    MappedFile file;
    ASSERT_EQ(file.open(path.c_str()), MappedFile::kOk);
    // Held for reading only: a writer is refused while the mapping lives.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The writer shares reading, the access the mapping holds, so the refusal comes from the
    // mapping's share mode and not from the writer's own.
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(OutputFile, CreatesTruncatesAndWrites) {
  const std::wstring path = scratchPath(kScratchSuite, L"output.txt");
  writeFile(path, "previous content that is longer");
  {
    // Nothing is written in this block, so the empty file read back afterwards shows that open()
    // itself truncates.
    OutputFile file;
    ASSERT_EQ(file.open(path.c_str()), OutputFile::kOk);
    EXPECT_NE(file.handle(), INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(readFile(path), "");
  EXPECT_TRUE(fileExists(path.c_str()));

  OutputFile file;
  ASSERT_EQ(file.open(path.c_str()), OutputFile::kOk);
  EXPECT_EQ(file.write("hello", 5), 5u);
  EXPECT_EQ(file.write(" world", 6), 6u);
  // Opening again closes the first file and truncates.
  ASSERT_EQ(file.open(path.c_str()), OutputFile::kOk);
  // Had the second open kept the old bytes, writing "new" at the start would leave "newlo world".
  EXPECT_EQ(file.write("new", 3), 3u);
  file.close();
  EXPECT_EQ(file.handle(), INVALID_HANDLE_VALUE);
  // A write after close() reports zero bytes and does not reopen the file, which still holds
  // "new".
  EXPECT_EQ(file.write("late", 4), 0u);
  EXPECT_EQ(readFile(path), "new");
}

TEST(OutputFile, MissingDirectoryAnswersOne) {
  OutputFile file;
  // open() does not create missing folders. After the failure the handle stays invalid and write()
  // answers zero, so a caller that goes on regardless writes nothing.
  EXPECT_EQ(file.open(scratchPath(kScratchSuite, L"no-such-dir\\file.txt").c_str()), OutputFile::kCannotCreate);
  EXPECT_EQ(file.handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file.write("x", 1), 0u);
}

// The record and the journal are written with OutputFile: a file there that is also a file
// elsewhere (a hard link), or a folder, is not written through; nothing of it changes.
TEST(OutputFile, NeverWritesThroughAHardLinkOrAFolder) {
  const std::wstring folder = freshTestFolder(kScratchSuite, L"output-links");
  const std::wstring elsewhere = folder + L"\\system.ini";
  writeFile(elsewhere, "a file of the system");
  const std::wstring linked = folder + L"\\uninstall.info";
  // Both names now stand for the same content, so truncating uninstall.info would empty system.ini
  // too. Without the link the path would be absent and the open below would rightly succeed.
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), elsewhere.c_str(), nullptr));
  OutputFile file;
  EXPECT_EQ(file.open(linked.c_str()), OutputFile::kCannotCreate);
  // The refusal has to come before any truncation: an open that emptied the file and only then
  // counted its names would fail here.
  EXPECT_EQ(readFile(elsewhere), "a file of the system");
  makeDirectories(folder + L"\\install.journal");
  EXPECT_EQ(file.open((folder + L"\\install.journal").c_str()), OutputFile::kCannotCreate);
  // The one name left, the link gone: an ordinary file is created and later truncated.
  DeleteFileW(linked.c_str());
  ASSERT_EQ(file.open(linked.c_str()), OutputFile::kOk);
  EXPECT_EQ(file.write("record", 6), 6u);
  // The file now exists with a single name, so it is opened again and "record" is dropped.
  ASSERT_EQ(file.open(linked.c_str()), OutputFile::kOk);
  file.close();
  EXPECT_EQ(readFile(linked), "");
  EXPECT_EQ(readFile(elsewhere), "a file of the system");
}

TEST(PassesLinkBelow, FoldersBetweenTheRootAndThePathAreAsked) {
  const std::wstring root = freshTestFolder(kScratchSuite, L"passes-link");
  // The link's target lies outside root, so a path that begins with root by its text can still end
  // up elsewhere.
  const std::wstring elsewhere = freshTestFolder(kScratchSuite, L"passes-link-elsewhere");
  makeDirectories(root + L"\\real\\deeper");
  writeFile(root + L"\\real\\deeper\\file.txt", "x");
  const bool linked = makeFolderLink(root + L"\\real\\link", elsewhere);
  const struct {
    std::wstring root, path;
    bool passes;
    // Marks the cases that mean something only if the link could be made; the others run
    // regardless.
    bool needsLink;
  } cases[] = {
      {root, root + L"\\real\\deeper\\file.txt", false, false},
      {forwardSlashes(root), forwardSlashes(root) + L"/real/deeper/file.txt", false, false},
      {root, root + L"\\top.txt", false, false},
      // Outside the root counts as passing a link: nothing is done by name there.
      {root + L"\\real", root + L"\\other\\file.txt", true, false},
      {root, root + L"\\real\\link\\file.txt", true, true},
      {root, root + L"\\real\\link\\sub\\file.txt", true, true},
      // The link itself as the last component: acting on it acts on the link, not through it.
      {root, root + L"\\real\\link", false, true},
      // The root itself, or folders above it, are the caller's to judge.
      {root + L"\\real\\link", root + L"\\real\\link\\file.txt", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.path));
    if (c.needsLink && !linked) continue;
    EXPECT_EQ(passesLinkBelow(c.root.c_str(), c.path.c_str()), c.passes);
  }
  // GTEST_SKIP leaves the test at once, so it stands after the loop, when the cases without a link
  // have been checked.
  if (!linked) GTEST_SKIP() << "no symbolic links can be made here: the link cases were left out";
}

TEST(FileExists, FilesAndDirectories) {
  writeFile(scratchPath(kScratchSuite, L"exists.txt"), "x");
  EXPECT_TRUE(fileExists(scratchPath(kScratchSuite, L"exists.txt").c_str()));
  // A folder counts as existing too, even when written with a trailing separator.
  EXPECT_TRUE(fileExists((scratchFolder(kScratchSuite) + L"\\").c_str()));
  EXPECT_FALSE(fileExists(scratchPath(kScratchSuite, L"no-such-file.txt").c_str()));
  EXPECT_FALSE(fileExists(nullptr));
}

TEST(ToForwardSlashes, ReplacesInPlace) {
  const struct {
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\a\\b", L"C:/a/b"},
      {L"no/backslash", L"no/backslash"},
      {L"\\\\server\\share\\", L"//server/share/"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    // The conversion writes into its argument, so each literal is copied first. For the empty
    // text, &text[0] points at the terminator, which is still a valid string.
    std::wstring text(c.text);
    wchar_t* end = toForwardSlashes(&text[0]);
    EXPECT_EQ(text, c.expected);
    // The answer points at the terminating zero, so a caller can append there: for "C:\a\b" it is
    // the start plus 6.
    EXPECT_EQ(end, text.c_str() + text.size());
  }
  EXPECT_EQ(toForwardSlashes(nullptr), nullptr);
}

TEST(CopyFileOver, ReplacesAnExistingTarget) {
  const std::wstring source = scratchPath(kScratchSuite, L"copy-source.txt");
  const std::wstring target = scratchPath(kScratchSuite, L"copy-target.txt");
  writeFile(source, "fresh");
  // The old content is longer on purpose: overwriting without truncating would leave "fresh and
  // longer".
  writeFile(target, "stale and longer");
  EXPECT_TRUE(copyFileOver(source.c_str(), target.c_str()));
  EXPECT_EQ(readFile(target), "fresh");
  // A missing source must fail before the target is touched, which keeps the earlier copy.
  EXPECT_FALSE(copyFileOver(scratchPath(kScratchSuite, L"no-such-source.txt").c_str(), target.c_str()));
  EXPECT_EQ(readFile(target), "fresh");
}

// The uninstaller copy and the desktop link are written by name into folders others may
// have prepared: a second name of a file elsewhere there is not written through.
TEST(CopyFileOver, NeverWritesThroughAHardLinkOrAFolder) {
  const std::wstring folder = freshTestFolder(kScratchSuite, L"copy-links");
  const std::wstring source = folder + L"\\source.exe";
  const std::wstring elsewhere = folder + L"\\system.dll";
  writeFile(source, "the uninstaller");
  writeFile(elsewhere, "a file of the system");
  const std::wstring linked = folder + L"\\uninstall.exe";
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), elsewhere.c_str(), nullptr));
  EXPECT_FALSE(copyFileOver(source.c_str(), linked.c_str()));
  EXPECT_EQ(readFile(elsewhere), "a file of the system");
  makeDirectories(folder + L"\\folder.exe");
  EXPECT_FALSE(copyFileOver(source.c_str(), (folder + L"\\folder.exe").c_str()));
  // This removes one name only; the content stays under system.dll. The same path is then
  // accepted, so the refusal above came from the second name and not from the path itself.
  DeleteFileW(linked.c_str());
  EXPECT_TRUE(copyFileOver(source.c_str(), linked.c_str()));
  EXPECT_EQ(readFile(linked), "the uninstaller");
}

TEST(IsPlainFileOrAbsent, RefusesWhatWouldBeWrittenThrough) {
  const std::wstring folder = freshTestFolder(kScratchSuite, L"plain-or-absent");
  writeFile(folder + L"\\plain.lnk", "a link file");
  writeFile(folder + L"\\elsewhere.txt", "x");
  // The new name gives elsewhere.txt two names, which is what makes second.lnk not plain although
  // it looks like an ordinary file.
  ASSERT_TRUE(CreateHardLinkW((folder + L"\\second.lnk").c_str(), (folder + L"\\elsewhere.txt").c_str(), nullptr));
  makeDirectories(folder + L"\\folder.lnk");
  // Absent means that only the last component is missing: absent.lnk passes because its folder
  // exists, while no-folder\a.lnk does not.
  const struct {
    const wchar_t* name;
    bool plain;
  } cases[] = {{L"absent.lnk", true},
               {L"plain.lnk", true},
               {L"second.lnk", false},
               {L"folder.lnk", false},
               {L"no-folder\\a.lnk", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isPlainFileOrAbsent((folder + L"\\" + c.name).c_str()), c.plain) << utf8(c.name);
  }
}

TEST(KnownFolderPath, AppendsTheSubfolderWithForwardSlashes) {
  // The expected folder is asked of the system, since its place can differ between machines, and
  // then brought to forward slashes like the result.
  wchar_t expected[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
  const std::wstring folder = forwardSlashes(expected);

  wchar_t buffer[MAX_PATH];
  knownFolderPath(CSIDL_COMMON_APPDATA, buffer, L"Foo");
  std::wstring path(buffer);
  EXPECT_EQ(path, folder + L"/Foo");
  EXPECT_EQ(path.find(L'\\'), std::wstring::npos);
  // A name that begins with dots stays below the folder.
  knownFolderPath(CSIDL_COMMON_APPDATA, buffer, L"..Notes");
  // Only the exact component ".." leads to the parent folder; a check for leading dots alone would
  // wrongly reject or alter this name.
  EXPECT_EQ(std::wstring(buffer), folder + L"/..Notes");

  // A folder number the platform does not resolve leaves just the subfolder.
  for (wchar_t& c : buffer) c = L'#';
  // The buffer was filled with # and holds no terminator, so the comparison passes only if the
  // call writes the name from the first unit, without a slash before it, and ends it.
  knownFolderPath(0x00EE, buffer, L"Foo");
  EXPECT_EQ(std::wstring(buffer), L"Foo");
}

}  // namespace
