// The in-memory platform (win32_memory.h) and the Win32 calls of windows.h over it. Views of
// files are heap blocks of exactly the mapped size, so that AddressSanitizer sees a read past
// a mapping's end as it would fault on Windows.
#include "win32_memory.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

namespace fakewin {
namespace {

// One entry of the in-memory disk: a file, a folder, or a link to a folder. It has no list of
// children and no parent pointer; its place in the tree follows only from its key in nodes, so
// moving or removing a folder means working on key prefixes.
struct Node {
  bool directory = false;
  // FILE_ATTRIBUTE_DIRECTORY here must agree with the directory flag: callers of the platform see
  // the attributes, while the calls below decide by the flag.
  uint32_t attributes = FILE_ATTRIBUTE_NORMAL;
  std::vector<uint8_t> data;
  Text name;  // the path as it was made, for listings
};

// A value as raw bytes, including whatever terminating zero the setter passed. The type is stored
// and handed back but not interpreted.
struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// What a handle stands for. object() demands the right kind, so a search handle given to ReadFile
// is refused like an unknown one.
enum class Kind { File, Mapping, Find, Key, Thread, Process };

// The state behind one handle. It names its file or registry key instead of pointing at it,
// because the entry may be deleted or moved while the handle is open; the calls look the key up
// again and fail when it is gone.
struct Object {
  Kind kind = Kind::File;
  Text key;                 // file or registry key (pathKey / upper-case key name)
  // Offset of the next read or write. It may lie past the end of the file: a read there gets 0
  // bytes, and a write there first grows the file.
  uint64_t position = 0;
  // For a file, whether it was opened with write access; for a mapping, whether it was made with
  // PAGE_READWRITE.
  bool writable = false;
  // The whole listing, taken when the search starts, so files deleted or made between two
  // FindNextFileW calls do not change what the search returns.
  std::vector<WIN32_FIND_DATAW> found;
  size_t foundIndex = 0;
  // Owned by this object until someone joins it: WaitForSingleObject takes it out, otherwise
  // CloseHandle or reset joins and deletes it.
  std::thread* thread = nullptr;
};

// What is known of one mapped view. The view is a heap copy of the file's bytes, so this records
// where in which file they go back to when the view is flushed.
struct View {
  Text key;
  uint64_t offset = 0;
  size_t size = 0;
  bool writable = false;
};

// A resource whose type is either text or a number: typeId counts only when type is empty. Names
// are numbers only.
struct Resource {
  Text type;
  uint32_t typeId;
  uint32_t nameId;
  std::vector<uint8_t> data;
};

// Guards the shared tables. It is recursive because calls nest while holding it, as when
// UnmapViewOfFile calls FlushViewOfFile or addFolder calls itself for a parent.
std::recursive_mutex lock;
// Keyed by pathKey. The sorted order matters: everything below a folder is one contiguous run
// starting at the folder's key plus a backslash, which listings and child checks rely on. Pointers
// to nodes stay valid while other nodes are added or erased.
std::map<Text, Node> nodes;
// Full upper-case key name to its values, which are again keyed by upper-case name. As with nodes,
// subkeys are found by prefix in the sorted order.
std::map<Text, std::map<Text, RegValue>> keys;
std::map<uintptr_t, Object> objects;
// Keyed by the address handed to the caller. The blocks are owned here until they are unmapped or
// reset frees them.
std::map<const void*, View> views;
// The changes in the order they were made, through the Win32 calls only; the set-up functions such
// as addFile and setValue do not write to it.
std::vector<Change> changeLog;
// An HRSRC is the index in this vector plus one, so entries must not be removed singly or
// reordered while a resource handle is in use.
std::vector<Resource> resources;
// Kept with its terminating zero, since GetCommandLineW hands out the buffer itself.
std::vector<wchar_t> commandLine = {L'p', 0};
// Grows by 4 for each handle and is not set back by reset, so a handle left from an earlier run is
// not found instead of meeting a new object.
uintptr_t nextHandle = 0x1000;
// Per thread, as the last error is on Windows, so it needs no lock.
thread_local DWORD lastError = 0;

// The folders of a fresh machine, also the list isShellFolder protects. reset enters each one by
// itself without making its parents, so a new entry needs its parent folders in the list too.
const char16_t* const kFolders[] = {
    u"C:\\",
    u"C:\\ProgramData",
    u"C:\\Program Files",
    u"C:\\Program Files (x86)",
    u"C:\\Users",
    u"C:\\Users\\Public",
    u"C:\\Users\\Public\\Desktop",
    u"C:\\Users\\fuzz",
    u"C:\\Users\\fuzz\\AppData",
    u"C:\\Users\\fuzz\\AppData\\Local",
    u"C:\\Users\\fuzz\\AppData\\Local\\Temp",
    u"C:\\Users\\fuzz\\AppData\\Roaming",
    u"C:\\Users\\fuzz\\Desktop",
    u"C:\\Users\\fuzz\\Documents",
    u"C:\\windows",
    u"C:\\windows\\system32",
    u"C:\\windows\\SystemTemp",
    u"C:\\windows\\Temp",
};

// Folds ASCII letters only. Names that differ in the case of other letters, such as é and É, are
// different files and keys on this platform.
char16_t upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }
char16_t lower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// The key of the folder that holds this one. A drive's root keeps its backslash: "C:\A\B" gives
// "C:\A", but "C:\A" gives "C:\", not "C:", because that is how the root is keyed. A key without a
// backslash gives an empty text.
Text parentKey(const Text& key) {
  const size_t at = key.rfind(u'\\');
  if (at == Text::npos) return Text();
  if (at == 2 && key.size() > 3) return key.substr(0, 3);  // "C:\"
  return key.substr(0, at);
}

// Takes a path in any spelling and folds it itself. The pointer is good until that node is erased,
// so the caller must hold the lock as long as it uses it.
Node* find(const Text& path) {
  auto it = nodes.find(pathKey(path));
  return it == nodes.end() ? nullptr : &it->second;
}

// Takes a key that pathKey made, not a raw path. The backslash added to the prefix keeps "C:\AB"
// from counting as a child of "C:\A"; the first key at or after the prefix settles the answer.
bool hasChildren(const Text& key) {
  const Text prefix = key.back() == u'\\' ? key : key + u'\\';
  auto it = nodes.lower_bound(prefix);
  return it != nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The file object behind a handle and its node; null, with the last error set, when either
// is gone. The caller holds the lock.
Object* object(HANDLE handle, Kind kind);
// Declared ahead, like object, because nodeOf uses both before their definitions.
bool fail(DWORD error);
Node* nodeOf(HANDLE file, Object*& opened) {
  opened = object(file, Kind::File);
  if (opened == nullptr) {
    fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle may outlive its file: once the node is deleted or moved by path, the lookup fails
  // here even though the handle itself is still known.
  auto it = nodes.find(opened->key);
  if (it == nodes.end()) {
    fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return &it->second;
}

// Registers the object and returns its new handle. The caller holds the lock; the table owns the
// object until the matching close call or reset.
HANDLE newObject(Object object) {
  const uintptr_t handle = nextHandle;
  nextHandle += 4;
  objects[handle] = std::move(object);
  return reinterpret_cast<HANDLE>(handle);
}

// Null for an unknown handle and for one of another kind alike. It sets no last error, so each
// caller picks its own error code, and it does not take the lock itself.
Object* object(HANDLE handle, Kind kind) {
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Returns false so that a BOOL call can end with "return fail(code)". Calls with another result
// type write "fail(code), result", where the comma drops the false.
bool fail(DWORD error) {
  lastError = error;
  return false;
}

size_t length(const wchar_t* units) {
  size_t n = 0;
  while (units[n] != 0) ++n;
  return n;
}

// The kind strings are read by tests: the record harness tells "rmdir", "reg-delete-key" and the
// "reg-" prefix apart, so a renamed kind changes what it checks.
void log(const char* kind, const Text& path, const Text& target = Text()) { changeLog.push_back({kind, path, target}); }

// The registry key a handle stands for: a predefined root or an opened key.
bool keyName(HKEY key, Text& name) {
  // The predefined roots are fixed numbers that need no opening and are not in objects; any other
  // value must be a handle from RegOpenKeyExW or RegCreateKeyExW.
  switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000u: name = u"HKCR"; return true;
    case 0x80000001u: name = u"HKCU"; return true;
    case 0x80000002u: name = u"HKLM"; return true;
    case 0x80000003u: name = u"HKU"; return true;
  }
  // The name is returned even if the key was deleted since it was opened, so callers look it up in
  // keys again.
  Object* opened = object(key, Kind::Key);
  if (opened == nullptr) return false;
  name = opened->key;
  return true;
}

// The folding for registry keys, value names, resource types and environment names. Unlike pathKey
// it leaves slashes and repeated separators as they are.
Text upperText(const Text& value) {
  Text result = value;
  for (char16_t& unit : result) unit = upper(unit);
  return result;
}

// A null or empty sub stands for the parent itself. Backslashes at the end are dropped so that one
// key has one name: "HKLM" with "Software\" gives "HKLM\SOFTWARE".
Text joinKey(const Text& parent, const wchar_t* sub) {
  Text name = parent;
  if (sub != nullptr && sub[0] != 0) name += u'\\' + upperText(text(sub));
  while (!name.empty() && name.back() == u'\\') name.pop_back();
  return name;
}

// One code point from UTF-8 at bytes[at] (at most count bytes); false for an ill-formed
// sequence, with skip the bytes of its maximal subpart (at least one).
bool decodeUtf8(const uint8_t* bytes, size_t count, size_t at, uint32_t& point, size_t& skip) {
  const uint8_t lead = bytes[at];
  // At least one byte is always skipped, so a caller that replaces bad bytes and goes on is sure
  // to reach the end.
  skip = 1;
  if (lead < 0x80) {
    point = lead;
    return true;
  }
  size_t need;
  uint32_t minimum, value;
  // The range allowed for the second byte. Some leads narrow it below; the third and fourth bytes
  // always use 0x80 to 0xBF.
  uint8_t low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin a two-byte form of a value below
  // 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) { need = 1; value = lead & 0x1F; minimum = 0x80; }
  else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2; value = lead & 0x0F; minimum = 0x800;
    // E0 followed by less than A0 would encode a value below 0x800, which belongs in two bytes.
    if (lead == 0xE0) low = 0xA0;
    // ED followed by more than 9F would encode the surrogates D800 to DFFF, which are not
    // characters.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3; value = lead & 0x07; minimum = 0x10000;
    // F0 followed by less than 90 would encode a value below 0x10000, which belongs in three
    // bytes.
    if (lead == 0xF0) low = 0x90;
    // F4 followed by more than 8F would go past U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte without a lead, or a byte that begins no valid sequence; it is skipped
    // alone.
    return false;
  }
  for (size_t i = 1; i <= need; ++i) {
    // The text ends inside the sequence: skip then covers the bytes that were well formed so far.
    if (at + i >= count) return false;
    const uint8_t unit = bytes[at + i];
    if (unit < (i == 1 ? low : 0x80) || unit > (i == 1 ? high : 0xBF)) return false;
    value = value << 6 | (unit & 0x3F);
    // Counts only accepted bytes. For E2 82 41 the second byte is taken and the third refused, so
    // skip is 2: E2 82 is one error, and 41 is then read as "A".
    skip = i + 1;
  }
  // The lead and second-byte ranges above already exclude overlong forms; this is a second check
  // of the same rule.
  if (value < minimum) return false;
  point = value;
  return true;
}

// The disk: 64 MiB a file and 256 MiB in all; beyond that a write finds the drive full, as
// one with little room left.
constexpr uint64_t kLargestFile = 64u << 20;
constexpr uint64_t kDiskBytes = 256u << 20;
// Added up afresh at each growth, so the places that set or clear a node's data directly have no
// running total to keep in step. Only content counts, not names or empty entries.
uint64_t diskUsed() {
  uint64_t used = 0;
  for (const auto& entry : nodes) used += entry.second.data.size();
  return used;
}
// Sets the size of a file's content; false (the drive full) when it does not fit.
bool resizeFile(Node& node, uint64_t size) {
  // Only growth is checked, so shrinking works on a full disk. With 250 MiB used, growing a file
  // from 1 to 10 MiB asks for 9 more, 259 in all, and fails with the file unchanged.
  if (size > node.data.size() && (size > kLargestFile || diskUsed() + (size - node.data.size()) > kDiskBytes)) {
    fail(ERROR_DISK_FULL);
    return false;
  }
  // New bytes are zero, which is what a reader sees in a gap left by a write past the end.
  node.data.resize(static_cast<size_t>(size));
  return true;
}

// The output of a conversion: a capacity of 0 only counts, as the calls' size queries do.
template <typename Unit>
struct Output {
  // Not touched when capacity is 0, so it may then be null.
  Unit* out;
  size_t capacity;
  size_t written = 0;
  // Counts the unit and, unless only counting, stores it. On false the units before it have
  // already been written, so a failed conversion leaves a partly filled buffer.
  bool put(uint32_t value) {
    if (capacity != 0) {
      if (written >= capacity) return false;
      out[written] = static_cast<Unit>(value);
    }
    ++written;
    return true;
  }
};

}  // namespace

bool atOrBelow(const Text& path, const Text& folder) {
  const Text p = pathKey(path), f = pathKey(folder);
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f.back() == u'\\' || p[f.size()] == u'\\'));
}

// True only for the folders themselves, not for what lies in them: the desktop is one, a link on
// it is not.
bool isShellFolder(const Text& path) {
  for (const char16_t* folder : kFolders) {
    if (pathKey(path) == pathKey(folder)) return true;
  }
  return false;
}

// A null pointer gives an empty text, which the registry calls rely on for a key's default value.
// Each unit is cut to 16 bits.
Text text(const wchar_t* units) {
  Text result;
  if (units == nullptr) return result;
  for (size_t i = 0; units[i] != 0; ++i) result += static_cast<char16_t>(units[i]);
  return result;
}

Text text(const char* ascii) {
  Text result;
  // The step through uint8_t keeps a byte above 0x7F from being sign-extended into a unit near
  // 0xFFFF.
  for (size_t i = 0; ascii[i] != 0; ++i) result += static_cast<char16_t>(static_cast<uint8_t>(ascii[i]));
  return result;
}

// For messages only: each unit outside ASCII becomes one "?", so different paths can print alike.
std::string narrow(const Text& units) {
  std::string result;
  for (char16_t unit : units) result += unit < 0x80 ? static_cast<char>(unit) : '?';
  return result;
}

// The identity of a path: two spellings are the same file exactly when their keys are equal.
// "\\?\c:/Users//fuzz\" becomes "C:\USERS\FUZZ". The parts "." and ".." are not resolved here;
// that is the work of GetFullPathNameW.
Text pathKey(const Text& path) {
  Text in = path;
  if (in.compare(0, 4, u"\\\\?\\") == 0 || in.compare(0, 4, u"//?/") == 0) in = in.substr(4);
  Text key;
  for (size_t i = 0; i < in.size(); ++i) {
    // Slashes become backslashes before runs of separators are looked at, so a mixed run like "/\"
    // is also one separator.
    char16_t unit = in[i] == u'/' ? u'\\' : upper(in[i]);
    // Runs of separators are one, but for the two of a UNC path's start.
    if (unit == u'\\' && !key.empty() && key.back() == u'\\' && key.size() > 1) continue;
    key += unit;
  }
  while (key.size() > 3 && key.back() == u'\\') key.pop_back();
  // "C:" and "C:\" are to find the same root node, so the bare drive gets its backslash.
  if (key.size() == 2 && key[1] == u':') key += u'\\';
  return key;
}

// Puts the machine back to its starting folders, so that one input cannot affect the next. Earlier
// handles, views and node pointers are dead after it. The environment and the command line stay as
// they were set.
void reset() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // The table's keys are the only record of these blocks, so they are freed before it is cleared.
  for (auto& entry : views) free(const_cast<void*>(entry.first));
  views.clear();
  for (auto& entry : objects) {
    // Destroying a std::thread that is still joinable ends the program, so threads nobody waited
    // for are joined first.
    if (entry.second.thread != nullptr) {
      entry.second.thread->join();
      delete entry.second.thread;
    }
  }
  objects.clear();
  nodes.clear();
  keys.clear();
  changeLog.clear();
  resources.clear();
  for (const char16_t* folder : kFolders) {
    Node& node = nodes[pathKey(folder)];
    node.directory = true;
    node.attributes = FILE_ATTRIBUTE_DIRECTORY;
    node.name = folder;
  }
  lastError = 0;
}

// Set-up for a test: makes the folder and its missing parents without logging, so that they do not
// count as changes by the code under test.
void addFolder(const Text& path, uint32_t attributes) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  const Text key = pathKey(path);
  if (key.empty()) return;
  const Text parent = parentKey(key);
  if (!parent.empty() && parent != key && nodes.find(parent) == nodes.end()) addFolder(parent);
  Node& node = nodes[key];
  node.directory = true;
  // The folder bit is added whatever the caller passes; FILE_ATTRIBUTE_REPARSE_POINT beside it
  // makes the node a link to a folder.
  node.attributes = attributes | FILE_ATTRIBUTE_DIRECTORY;
  node.name = path;
}

// Makes the file, or replaces the content and attributes of one that is there. Missing parent
// folders are made; nothing is logged and the disk's limits are not applied.
void addFile(const Text& path, const uint8_t* data, size_t size, uint32_t attributes) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  const Text key = pathKey(path);
  const Text parent = parentKey(key);
  if (!parent.empty() && nodes.find(parent) == nodes.end()) addFolder(parent);
  Node& node = nodes[key];
  node.directory = false;
  node.attributes = attributes & ~FILE_ATTRIBUTE_DIRECTORY;
  node.data.assign(data, data + size);
  node.name = path;
}

bool exists(const Text& path) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return find(path) != nullptr;
}

// False for a missing path and for a folder. The content is a copy, so later writes do not change
// what the caller holds.
bool fileContent(const Text& path, std::vector<uint8_t>& content) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = find(path);
  if (node == nullptr || node->directory) return false;
  content = node->data;
  return true;
}

// The live log, not a copy: it grows with later calls and is emptied by reset.
const std::vector<Change>& changes() { return changeLog; }

// Naming the entry makes it when it is missing; a key that exists keeps its values.
void addKey(const Text& key) { keys[upperText(key)]; }

// Makes the key too when needed, replaces an existing value, and logs nothing.
void setValue(const Text& key, const Text& name, uint32_t type, const uint8_t* data, size_t size) {
  RegValue& value = keys[upperText(key)][upperText(name)];
  value.type = type;
  value.data.assign(data, data + size);
}

bool keyExists(const Text& key) { return keys.find(upperText(key)) != keys.end(); }

// Pass an empty type to name the type by number: FindResourceW looks at typeId only then.
void addResource(const Text& type, uint32_t typeId, uint32_t nameId, const uint8_t* data, size_t size) {
  resources.push_back({upperText(type), typeId, nameId, std::vector<uint8_t>(data, data + size)});
}

// Variable names are kept in upper case, so lookups ignore ASCII case.
std::map<Text, Text> environment;
// An empty value removes the variable, so the environment here never holds one that is set but
// empty.
void setEnvironment(const Text& name, const Text& value) {
  if (value.empty()) environment.erase(upperText(name));
  else environment[upperText(name)] = value;
}

// Replaces the buffer, so a pointer got earlier from GetCommandLineW must not be used after this.
void setCommandLine(const Text& line) {
  commandLine.assign(line.begin(), line.end());
  commandLine.push_back(0);
}

}  // namespace fakewin

using namespace fakewin;

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// Any number but null will do: the heap calls below ignore their heap argument.
HANDLE GetProcessHeap() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10)); }
// The heap of this platform: at most 64 MiB a block (a machine short of memory), so that a
// size read from the input costs no more than that and the refusals are tried too.
constexpr SIZE_T kLargestBlock = 64u << 20;
// The block is zeroed only with HEAP_ZERO_MEMORY; otherwise its content is unset, as with malloc.
LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  if (bytes > kLargestBlock) return nullptr;
  // A request for 0 bytes gets a block of 1, so null always means failure and not an empty block.
  return (flags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, bytes == 0 ? 1 : bytes) : malloc(bytes == 0 ? 1 : bytes);
}
// When the size is refused, the old block is untouched and still the caller's to free.
LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T bytes) {
  if (bytes > kLargestBlock) return nullptr;
  return realloc(block, bytes == 0 ? 1 : bytes);
}
BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
  free(block);
  return TRUE;
}
// Null is the success result of LocalFree.
HLOCAL LocalFree(HLOCAL block) {
  free(block);
  return nullptr;
}
// Reserving and committing are not told apart: any call returns a new zeroed block, and the wished
// address and protection are ignored. A size of 0 fails, unlike in HeapAlloc.
LPVOID VirtualAlloc(LPVOID, SIZE_T bytes, DWORD, DWORD) {
  if (bytes == 0 || bytes > kLargestBlock) return nullptr;
  return calloc(1, bytes);
}
// Frees the whole block whatever size and free type are passed, so address must be what
// VirtualAlloc returned.
BOOL VirtualFree(LPVOID address, SIZE_T, DWORD) {
  free(address);
  return TRUE;
}
LPWSTR GetCommandLineW() { return commandLine.data(); }

// Converts UTF-8 whatever code page is asked for. A unitCount of 0 asks for the size: the same
// loop runs and only counts. Otherwise the result is the number of units written, and 0 means
// failure.
int MultiByteToWideChar(UINT, DWORD flags, LPCSTR chars, int byteCount, LPWSTR units, int unitCount) {
  if (chars == nullptr || byteCount == 0 || unitCount < 0) return fail(ERROR_INVALID_PARAMETER), 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(chars);
  // A negative count means terminated text, and the terminator is converted and counted too. With
  // an explicit count, zero bytes are ordinary text and no terminator is added.
  const size_t count = byteCount < 0 ? strlen(chars) + 1 : static_cast<size_t>(byteCount);
  Output<wchar_t> out = {units, static_cast<size_t>(unitCount)};
  auto put = [&](uint32_t unit) { return out.put(unit); };
  for (size_t at = 0; at < count;) {
    uint32_t point;
    size_t skip;
    if (!decodeUtf8(bytes, count, at, point, skip)) {
      // With the flag one bad byte fails the whole call; without it each ill-formed stretch
      // becomes one U+FFFD and the conversion goes on behind it.
      if ((flags & MB_ERR_INVALID_CHARS) != 0) return fail(ERROR_NO_UNICODE_TRANSLATION), 0;
      point = 0xFFFD;
    }
    at += skip;
    // Points from 0x10000 up take two units. For U+1F600 the rest is 0xF600: its upper bits 0x3D
    // give D83D and its lower ten, 0x200, give DE00. If only the first half fits, the call fails.
    bool ok = point < 0x10000 ? put(point) : put(0xD800 + ((point - 0x10000) >> 10)) && put(0xDC00 + ((point - 0x10000) & 0x3FF));
    if (!ok) return fail(ERROR_INSUFFICIENT_BUFFER), 0;
  }
  return static_cast<int>(out.written);
}

// The reverse conversion, again always to UTF-8, with the same rules for a zero capacity and a
// negative count.
int WideCharToMultiByte(UINT, DWORD flags, LPCWSTR units, int unitCount, LPSTR chars, int byteCount, LPCSTR,
                        LPBOOL usedDefault) {
  if (units == nullptr || unitCount == 0 || byteCount < 0) return fail(ERROR_INVALID_PARAMETER), 0;
  // Always reports that no default character was used, also when a lone surrogate was replaced by
  // U+FFFD.
  if (usedDefault != nullptr) *usedDefault = FALSE;
  const size_t count = unitCount < 0 ? length(units) + 1 : static_cast<size_t>(unitCount);
  Output<char> out = {chars, static_cast<size_t>(byteCount)};
  auto put = [&](uint32_t byte) { return out.put(byte); };
  for (size_t at = 0; at < count; ++at) {
    uint32_t point = static_cast<uint16_t>(units[at]);
    // A high surrogate is joined only with a low one that lies inside count; at the end of the
    // text it is treated as a lone one.
    if (point >= 0xD800 && point <= 0xDBFF && at + 1 < count && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of at below
      // passes the second half.
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<uint16_t>(units[at + 1]) - 0xDC00);
      ++at;
    } else if (point >= 0xD800 && point <= 0xDFFF) {
      if ((flags & WC_ERR_INVALID_CHARS) != 0) return fail(ERROR_NO_UNICODE_TRANSLATION), 0;
      point = 0xFFFD;
    }
    // One to four bytes by size of the value. 20AC, for example, takes three: E0|2, 80|02 and
    // 80|2C, that is E2 82 AC. The && chain stops at the first byte that does not fit.
    bool ok;
    if (point < 0x80) ok = put(point);
    else if (point < 0x800) ok = put(0xC0 | point >> 6) && put(0x80 | (point & 0x3F));
    else if (point < 0x10000) ok = put(0xE0 | point >> 12) && put(0x80 | ((point >> 6) & 0x3F)) && put(0x80 | (point & 0x3F));
    else ok = put(0xF0 | point >> 18) && put(0x80 | ((point >> 12) & 0x3F)) && put(0x80 | ((point >> 6) & 0x3F)) && put(0x80 | (point & 0x3F));
    if (!ok) return fail(ERROR_INSUFFICIENT_BUFFER), 0;
  }
  return static_cast<int>(out.written);
}

// The base of the wide comparisons below: unit by unit by number, with no linguistic order. The
// result is CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 means failure, so it must not be
// taken for "equal".
int CompareStringOrdinal(LPCWSTR first, int firstCount, LPCWSTR second, int secondCount, BOOL ignoreCase) {
  if (first == nullptr || second == nullptr) return fail(ERROR_INVALID_PARAMETER), 0;
  const size_t a = firstCount < 0 ? length(first) : static_cast<size_t>(firstCount);
  const size_t b = secondCount < 0 ? length(second) : static_cast<size_t>(secondCount);
  for (size_t i = 0; i < a && i < b; ++i) {
    char16_t x = static_cast<char16_t>(first[i]), y = static_cast<char16_t>(second[i]);
    if (ignoreCase) {
      // Case is folded to upper, so "_" (0x5F) sorts after all ASCII letters when case is ignored.
      x = upper(x);
      y = upper(y);
    }
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // With one text the start of the other, the shorter is less: "ab" comes before "abc".
  return a == b ? CSTR_EQUAL : a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

// The locale is ignored and the order is the ordinal one; of the flags only NORM_IGNORECASE has an
// effect.
int CompareStringW(LCID, DWORD flags, LPCWSTR first, int firstCount, LPCWSTR second, int secondCount) {
  return CompareStringOrdinal(first, firstCount, second, secondCount, (flags & NORM_IGNORECASE) != 0);
}

int CompareStringEx(LPCWSTR, DWORD flags, LPCWSTR first, int firstCount, LPCWSTR second, int secondCount, void*,
                    LPVOID, LPARAM) {
  return CompareStringW(0, flags, first, firstCount, second, secondCount);
}

// Maps each unit to exactly one unit, so source and destination may be the same buffer and the
// size needed equals the source's. A negative count includes the terminator; a destinationCount of
// 0 asks for the size.
int LCMapStringW(LCID, DWORD flags, LPCWSTR source, int sourceCount, LPWSTR destination, int destinationCount) {
  const size_t count = sourceCount < 0 ? length(source) + 1 : static_cast<size_t>(sourceCount);
  if (destinationCount == 0) return static_cast<int>(count);
  if (static_cast<size_t>(destinationCount) < count) return fail(ERROR_INSUFFICIENT_BUFFER), 0;
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = static_cast<char16_t>(source[i]);
    // Upper case wins if both flags are given; with neither the text is copied as it is.
    destination[i] = (flags & LCMAP_UPPERCASE) != 0 ? upper(unit) : (flags & LCMAP_LOWERCASE) != 0 ? lower(unit) : unit;
  }
  return static_cast<int>(count);
}

// A null text compares as an empty one. CSTR_EQUAL is 2, so subtracting it turns the results 1, 2
// and 3 into -1, 0 and 1.
int lstrcmpW(LPCWSTR first, LPCWSTR second) {
  const int result = CompareStringOrdinal(first != nullptr ? first : L"", -1, second != nullptr ? second : L"", -1, FALSE);
  return result - CSTR_EQUAL;
}
int lstrcmpiW(LPCWSTR first, LPCWSTR second) {
  const int result = CompareStringOrdinal(first != nullptr ? first : L"", -1, second != nullptr ? second : L"", -1, TRUE);
  return result - CSTR_EQUAL;
}
int lstrlenW(LPCWSTR text) { return text == nullptr ? 0 : static_cast<int>(length(text)); }
LPWSTR CharUpperW(LPWSTR text) {
  for (size_t i = 0; text[i] != 0; ++i) text[i] = upper(static_cast<char16_t>(text[i]));
  return text;
}

LCID LocaleNameToLCID(LPCWSTR name, DWORD) {
  // The tags the language table knows, as Windows maps them.
  static const struct { const char16_t* name; LCID id; } kLocales[] = {
      {u"en", 0x0009}, {u"de", 0x0007}, {u"fr", 0x000C}, {u"es", 0x000A}, {u"it", 0x0010}, {u"pt-BR", 0x0416},
      {u"pt-PT", 0x0816}, {u"nl", 0x0013}, {u"pl", 0x0015}, {u"cs", 0x0005}, {u"sv", 0x001D}, {u"da", 0x0006},
      {u"fi", 0x000B}, {u"nb", 0x7C14}, {u"tr", 0x001F}, {u"el", 0x0008}, {u"ru", 0x0019}, {u"uk", 0x0022},
      {u"ja", 0x0011}, {u"ko", 0x0012}, {u"zh-Hans", 0x0004}, {u"zh-Hant", 0x7C04}, {u"ar", 0x0001},
      {u"he", 0x000D}, {u"en-US", 0x0409}, {u"de-DE", 0x0407}, {u"zh-CN", 0x0804}, {u"zh-TW", 0x0404},
      {u"pt", 0x0016}, {u"no", 0x0014}, {u"nn", 0x7814}, {u"en-GB", 0x0809}, {u"fr-FR", 0x040C}};
  if (name == nullptr) return 0;
  // Tags are compared without case, so "EN-us" also gives 0x0409. A tag outside the table gives 0;
  // there is no falling back from "de-AT" to "de".
  const Text asked = upperText(text(name));
  for (const auto& locale : kLocales) {
    if (upperText(locale.name) == asked) return locale.id;
  }
  return 0;
}
LANGID GetUserDefaultUILanguage() { return 0x0409; }

// Opens or makes a file. A folder is settled first, then a missing path, then an existing file,
// each with its own rules for the disposition. Share modes are ignored, so a file can be opened
// any number of times.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags, HANDLE) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (path == nullptr || path[0] == 0) return fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
  const Text key = pathKey(text(path));
  Node* node = find(text(path));
  // Only rights that change content count as writing. A handle opened for DELETE or for attributes
  // alone is not writable and WriteFile refuses it.
  const bool write = (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_ALL)) != 0;
  if (node != nullptr && node->directory) {
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS and without write rights. Such a handle
    // serves for reading attributes, for renaming and for deletion; ReadFile refuses it.
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || write) return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    Object opened;
    opened.kind = Kind::File;
    opened.key = key;
    return newObject(opened);
  }
  if (node == nullptr) {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    // Missing parent folders are not made: the code under test has to create them first.
    Node* parent = find(parentKey(key));
    if (parent == nullptr || !parent->directory) return fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    // The new node starts as an empty file with normal attributes; attributes passed in flags are
    // not stored.
    Node& created = nodes[key];
    created.name = text(path);
    log("create", text(path));
    node = &created;
  } else {
    if (disposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS), INVALID_HANDLE_VALUE;
    // A read-only file can still be opened for reading. The check comes before truncation, so a
    // refused open leaves the content.
    if ((node->attributes & FILE_ATTRIBUTE_READONLY) != 0 && write) return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      node->data.clear();
      // Emptying an existing file is logged like making one, since its old content is lost just
      // the same.
      log("create", text(path));
    }
  }
  Object opened;
  opened.kind = Kind::File;
  opened.key = key;
  opened.writable = write;
  lastError = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS ? ERROR_ALREADY_EXISTS : 0;
  return newObject(opened);
}

// Reads from the handle's own position, which each handle keeps apart from the others. At or past
// the end it succeeds with 0 bytes, which is how a caller sees the end of the file.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (read != nullptr) *read = 0;
  if (opened == nullptr) return fail(ERROR_INVALID_HANDLE);
  auto it = nodes.find(opened->key);
  if (it == nodes.end() || it->second.directory) return fail(ERROR_ACCESS_DENIED);
  const std::vector<uint8_t>& data = it->second.data;
  // Tested before subtracting, since the position may be past the end and the unsigned difference
  // would wrap to a huge number.
  const uint64_t left = opened->position < data.size() ? data.size() - opened->position : 0;
  const DWORD got = static_cast<DWORD>(left < count ? left : count);
  // Skipped for 0 bytes, as an empty vector's data pointer may be null, which memcpy does not
  // allow.
  if (got != 0) memcpy(buffer, data.data() + opened->position, got);
  opened->position += got;
  if (read != nullptr) *read = got;
  return TRUE;
}

// All or nothing: when the disk is full no byte is written and *written stays 0. Writes are not
// logged; the log has the file's creation.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (written != nullptr) *written = 0;
  if (opened == nullptr || !opened->writable) return fail(ERROR_ACCESS_DENIED);
  auto it = nodes.find(opened->key);
  if (it == nodes.end()) return fail(ERROR_INVALID_HANDLE);
  std::vector<uint8_t>& data = it->second.data;
  // Grows only when the write ends past the end. In a file of 10 bytes, writing 4 at position 12
  // makes it 16 long, with bytes 10 and 11 zero.
  if (data.size() < opened->position + count && !resizeFile(it->second, opened->position + count)) return FALSE;
  if (count != 0) memcpy(data.data() + opened->position, buffer, count);
  opened->position += count;
  if (written != nullptr) *written = count;
  return TRUE;
}

// Writes reach the node at once, so there is nothing to flush; only the handle is checked.
BOOL FlushFileBuffers(HANDLE file) { return object(file, Kind::File) != nullptr ? TRUE : fail(ERROR_INVALID_HANDLE); }

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (opened == nullptr) return fail(ERROR_INVALID_HANDLE);
  auto it = nodes.find(opened->key);
  // A file deleted behind the handle has size 0, without an error.
  size->QuadPart = it == nodes.end() ? 0 : static_cast<LONGLONG>(it->second.data.size());
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (opened == nullptr) return fail(ERROR_INVALID_HANDLE);
  auto it = nodes.find(opened->key);
  const int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? static_cast<int64_t>(opened->position)
                                                                         : static_cast<int64_t>(it->second.data.size());
  // A position before the start is refused and the old one kept. One past the end is allowed; the
  // file itself does not grow until a write or SetEndOfFile.
  if (base + distance.QuadPart < 0) return fail(ERROR_INVALID_PARAMETER);
  opened->position = static_cast<uint64_t>(base + distance.QuadPart);
  if (position != nullptr) position->QuadPart = static_cast<LONGLONG>(opened->position);
  return TRUE;
}

// Cuts or grows the file to the handle's position, so it is called after SetFilePointerEx. Growth
// can fail with the drive full.
BOOL SetEndOfFile(HANDLE file) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (opened == nullptr || !opened->writable) return fail(ERROR_ACCESS_DENIED);
  return resizeFile(nodes[opened->key], opened->position) ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE handle) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  // Search and registry handles have their own close calls, FindClose and RegCloseKey, and are
  // refused here.
  if (it == objects.end() || it->second.kind == Kind::Find || it->second.kind == Kind::Key) return fail(ERROR_INVALID_HANDLE);
  // Closing a thread nobody waited for waits for its end, because the std::thread may not be
  // destroyed while it is joinable.
  if (it->second.thread != nullptr) {
    it->second.thread->join();
    delete it->second.thread;
  }
  // Views made from a mapping stay valid: they hold the file's key themselves and do not refer to
  // the handle.
  objects.erase(it);
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = nullptr;
  Node* node = nodeOf(file, opened);
  if (node == nullptr) return FALSE;
  memset(information, 0, sizeof(*information));
  information->dwFileAttributes = node->attributes;
  information->nFileSizeLow = static_cast<DWORD>(node->data.size());
  information->nNumberOfLinks = 1;
  // The file's identity for callers that compare indexes: a hash of the folded path, so two
  // spellings of one path agree. It changes when the file is renamed.
  information->nFileIndexLow = static_cast<DWORD>(std::hash<Text>()(opened->key));
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = nullptr;
  Node* node = nodeOf(file, opened);
  if (node == nullptr) return FALSE;
  if (kind == FileAttributeTagInfo && size >= sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
    tag->FileAttributes = node->attributes;
    // Every link on this platform is reported as a mount point; there is no separate symbolic
    // link.
    tag->ReparseTag = (node->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? IO_REPARSE_TAG_MOUNT_POINT : 0;
    return TRUE;
  }
  return fail(ERROR_INVALID_PARAMETER);
}

// Resizes, renames or deletes through an open handle. Other information classes are accepted
// without effect.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (opened == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (kind == FileEndOfFileInfo) {
    const LONGLONG end = static_cast<FILE_END_OF_FILE_INFO*>(information)->EndOfFile.QuadPart;
    if (end < 0) return fail(ERROR_INVALID_PARAMETER);
    return resizeFile(nodes[opened->key], static_cast<uint64_t>(end)) ? TRUE : FALSE;
  }
  if (kind == FileAllocationInfo) {
    const LONGLONG end = static_cast<FILE_ALLOCATION_INFO*>(information)->AllocationSize.QuadPart;
    // Only tells whether the space would fit; nothing is reserved and the size stays, so a later
    // write can still find the drive full.
    return end < 0 || static_cast<uint64_t>(end) > kLargestFile || diskUsed() + static_cast<uint64_t>(end) > kDiskBytes
               ? fail(ERROR_DISK_FULL)
               : TRUE;
  }
  if (kind == FileRenameInfo) {
    // A new name in the same folder, never over another file.
    const auto* rename = static_cast<FILE_RENAME_INFO*>(information);
    Text name;
    // FileNameLength is in bytes and the name need not be terminated, hence the division and the
    // counted loop.
    for (DWORD i = 0; i < rename->FileNameLength / sizeof(wchar_t); ++i) name += static_cast<char16_t>(rename->FileName[i]);
    auto it = nodes.find(opened->key);
    if (it == nodes.end()) return fail(ERROR_FILE_NOT_FOUND);
    const Text& from = it->second.name;
    // Without a separator find_last_of gives npos, and cut + 1 wraps to 0, so the folder part
    // below is empty.
    const size_t cut = from.find_last_of(u"\\/");
    // A name with a separator is taken as a full path; a bare one joins the old folder. From
    // "C:\a\b.txt", "c.txt" gives "C:\a\c.txt".
    const Text to = name.find_first_of(u"\\/") != Text::npos ? name : from.substr(0, cut + 1) + name;
    if (nodes.find(pathKey(to)) != nodes.end()) return fail(ERROR_ALREADY_EXISTS);
    // Logged before the node is erased, because from refers to the name inside it.
    log("move", from, to);
    Node node = it->second;
    node.name = to;
    nodes.erase(it);
    // The handle follows the file to its new name, so the caller can go on using it. Other handles
    // open on the old path no longer find a node.
    opened->key = pathKey(to);
    nodes[opened->key] = node;
    return TRUE;
  }
  if (kind == FileDispositionInfo) {
    // The deletion happens at once and not at the last close, so the path is free as soon as the
    // call returns. Passing DeleteFile as false does nothing.
    if (static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile) {
      auto it = nodes.find(opened->key);
      if (it == nodes.end()) return fail(ERROR_FILE_NOT_FOUND);
      // A folder must be empty; a link to a folder goes whatever keys lie below it.
      if (it->second.directory && (it->second.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && hasChildren(opened->key))
        return fail(ERROR_DIR_NOT_EMPTY);
      // The name is read from the node, so this must come before the erase.
      log(it->second.directory ? "rmdir" : "delete", it->second.name);
      nodes.erase(opened->key);
    }
    return TRUE;
  }
  return TRUE;
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (opened == nullptr) return fail(ERROR_INVALID_HANDLE), nullptr;
  auto it = nodes.find(opened->key);
  if (it == nodes.end() || it->second.directory) return fail(ERROR_ACCESS_DENIED), nullptr;
  // The size comes in two 32-bit halves; 0 means the size the file has now.
  const uint64_t wanted = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
  const bool writable = protect == PAGE_READWRITE;
  if (writable && !opened->writable) return fail(ERROR_ACCESS_DENIED), nullptr;
  // Asking for more than the file holds grows it, but only for a writable mapping; a read-only one
  // is refused.
  if (wanted > it->second.data.size()) {
    if (!writable) return fail(ERROR_ACCESS_DENIED), nullptr;
    if (!resizeFile(it->second, wanted)) return nullptr;
  }
  // A file of 0 bytes cannot be mapped, as on Windows, so callers must treat empty files apart.
  if (it->second.data.empty()) return fail(1006 /* ERROR_FILE_INVALID */), nullptr;
  Object mapping;
  mapping.kind = Kind::Mapping;
  // The mapping keeps the file's key, not the handle, so the file handle may be closed while the
  // mapping is in use.
  mapping.key = opened->key;
  mapping.writable = writable;
  return newObject(mapping);
}

// Hands out a copy of the bytes as they are now. Writes in a view reach the file only when it is
// flushed or unmapped, and two views of one file do not see each other's changes before that.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* mapped = object(mapping, Kind::Mapping);
  if (mapped == nullptr) return fail(ERROR_INVALID_HANDLE), nullptr;
  auto it = nodes.find(mapped->key);
  if (it == nodes.end()) return fail(ERROR_FILE_NOT_FOUND), nullptr;
  const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
  const size_t size = it->second.data.size();
  // The offset is tested first, and then bytes against what is left, so that adding two large
  // numbers cannot wrap round.
  if (offset > size || bytes > size - offset) return fail(ERROR_ACCESS_DENIED), nullptr;
  // 0 bytes means from the offset to the end of the file.
  const size_t viewSize = bytes == 0 ? size - offset : bytes;
  if (viewSize == 0) return fail(ERROR_ACCESS_DENIED), nullptr;
  void* view = malloc(viewSize);
  memcpy(view, it->second.data.data() + offset, viewSize);
  // A view can be written back only if both the mapping and this view asked for writing.
  views[view] = {mapped->key, offset, viewSize, (access & FILE_MAP_WRITE) != 0 && mapped->writable};
  return view;
}

// Copies the whole view back, whatever byte count is passed. For a read-only view it succeeds and
// copies nothing.
BOOL FlushViewOfFile(LPCVOID view, SIZE_T) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto it = views.find(view);
  if (it == views.end()) return fail(ERROR_INVALID_PARAMETER);
  if (it->second.writable) {
    auto node = nodes.find(it->second.key);
    // A file that has since been deleted, or cut to end before the view does, is left alone, since
    // the copy would run past its data.
    if (node != nodes.end() && node->second.data.size() >= it->second.offset + it->second.size)
      memcpy(node->second.data.data() + it->second.offset, view, it->second.size);
  }
  return TRUE;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Writes the view back first, and also rejects an address that is no view, so that the free
  // below only gets blocks from MapViewOfFile.
  if (!FlushViewOfFile(view, 0)) return FALSE;
  views.erase(view);
  free(const_cast<void*>(view));
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // The failure value is not 0 but INVALID_FILE_ATTRIBUTES, all bits set, so callers must compare
  // with it before testing a bit.
  if (path == nullptr) return fail(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES;
  Node* node = find(text(path));
  if (node == nullptr) return fail(ERROR_FILE_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
  return node->attributes;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID information) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = path != nullptr ? find(text(path)) : nullptr;
  if (node == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  memset(data, 0, sizeof(*data));
  data->dwFileAttributes = node->attributes;
  data->nFileSizeLow = static_cast<DWORD>(node->data.size());
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = path != nullptr ? find(text(path)) : nullptr;
  if (node == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  log("attributes", text(path));
  // Whether a node is a folder or a link cannot be changed here: those two bits come from the
  // node, the others from the caller.
  node->attributes = (attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) |
                     (node->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  // A file without any attribute is reported as normal and not as 0.
  if (node->attributes == 0) node->attributes = FILE_ATTRIBUTE_NORMAL;
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = path != nullptr ? find(text(path)) : nullptr;
  if (node == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  if (node->directory) return fail(ERROR_ACCESS_DENIED);
  // As on Windows, a read-only file has to have the attribute cleared with SetFileAttributesW
  // before it can be deleted.
  if ((node->attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(ERROR_ACCESS_DENIED);
  log("delete", text(path));
  nodes.erase(pathKey(text(path)));
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (path == nullptr || path[0] == 0) return fail(ERROR_PATH_NOT_FOUND);
  const Text key = pathKey(text(path));
  // An existing file of that name gives the same error as an existing folder, so a caller that
  // accepts the error must check which it is.
  if (nodes.find(key) != nodes.end()) return fail(ERROR_ALREADY_EXISTS);
  Node* parent = find(parentKey(key));
  // Makes one level only; a missing parent is an error and is not created.
  if (parent == nullptr || !parent->directory) return fail(ERROR_PATH_NOT_FOUND);
  Node& node = nodes[key];
  node.directory = true;
  node.attributes = FILE_ATTRIBUTE_DIRECTORY;
  node.name = text(path);
  log("mkdir", text(path));
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = path != nullptr ? find(text(path)) : nullptr;
  if (node == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  if (!node->directory) return fail(267 /* ERROR_DIRECTORY */);
  const Text key = pathKey(text(path));
  // A link to a folder goes without looking at what it leads to.
  if ((node->attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && hasChildren(key)) return fail(ERROR_DIR_NOT_EMPTY);
  // Logged only after every check has passed, so refused calls leave no trace in the log.
  log("rmdir", text(path));
  nodes.erase(key);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (from == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // A move at restart is only noted in the log: the file stays, and the path is not checked to
  // exist. A null target means deletion.
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
    if (to == nullptr) log("restart-delete", text(from));
    else log("restart-move", text(from), text(to));
    return TRUE;
  }
  if (to == nullptr) return fail(ERROR_INVALID_PARAMETER);
  Node* node = find(text(from));
  if (node == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  const Text fromKey = pathKey(text(from)), toKey = pathKey(text(to));
  // Paths that differ only in case or slashes are one node: there is nothing to move, and nothing
  // is logged.
  if (fromKey == toKey) return TRUE;
  Node* target = find(text(to));
  // Only a file may replace a file, and only with the flag; a folder on either side makes an
  // existing target an error.
  if (target != nullptr && ((flags & MOVEFILE_REPLACE_EXISTING) == 0 || target->directory || node->directory))
    return fail(ERROR_ALREADY_EXISTS);
  Node* parent = find(parentKey(toKey));
  if (parent == nullptr || !parent->directory) return fail(ERROR_PATH_NOT_FOUND);
  log("move", text(from), text(to));
  // A folder moves with everything below it.
  std::vector<std::pair<Text, Node>> moved;
  // The backslash keeps neighbours out: moving "C:\A" must not take "C:\AB" with it.
  const Text prefix = fromKey + u'\\';
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (it->first == fromKey || it->first.compare(0, prefix.size(), prefix) == 0) {
      // The part of the key behind the old folder is kept: moving "C:\A" to "C:\B" turns
      // "C:\A\X.TXT" into "C:\B\X.TXT".
      moved.emplace_back(toKey + it->first.substr(fromKey.size()), it->second);
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
  // Put back only after the walk is over, since keys inserted during it could be met again by the
  // same loop. A file being replaced is overwritten here.
  for (auto& entry : moved) nodes[entry.first] = entry.second;
  nodes[toKey].name = text(to);
  return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = from != nullptr ? find(text(from)) : nullptr;
  if (node == nullptr || node->directory) return fail(ERROR_FILE_NOT_FOUND);
  if (to == nullptr) return fail(ERROR_INVALID_PARAMETER);
  Node* target = find(text(to));
  if (target != nullptr && (failIfExists || target->directory)) return fail(ERROR_FILE_EXISTS);
  Node* parent = find(parentKey(pathKey(text(to))));
  if (parent == nullptr || !parent->directory) return fail(ERROR_PATH_NOT_FOUND);
  // Copied out of the source before the target node is made or changed, so the content no longer
  // depends on the source node.
  const std::vector<uint8_t> data = node->data;
  log("copy", text(from), text(to));
  Node& copy = nodes[pathKey(text(to))];
  copy.directory = false;
  // The copy gets normal attributes: a read-only source does not give a read-only copy.
  copy.attributes = FILE_ATTRIBUTE_NORMAL;
  copy.data = data;
  copy.name = text(to);
  return TRUE;
}

// Builds the whole listing at once and returns its first entry; FindNextFileW then hands out the
// rest. The handle must be closed with FindClose.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (pattern == nullptr) return fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  Text folder = pathKey(text(pattern));
  const size_t star = folder.rfind(u'\\');
  if (star == Text::npos) return fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
  const Text last = folder.substr(star + 1);
  // For a pattern like "C:\*" the separator is at 2, and 3 units are kept so that the folder is
  // "C:\".
  folder = pathKey(folder.substr(0, star == 2 ? 3 : star));
  Node* parent = find(folder);
  if (parent == nullptr || !parent->directory) return fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
  Object search;
  search.kind = Kind::Find;
  auto entry = [&](const Text& name, const Node& node) {
    WIN32_FIND_DATAW data;
    memset(&data, 0, sizeof(data));
    data.dwFileAttributes = node.attributes;
    data.nFileSizeLow = static_cast<DWORD>(node.data.size());
    // Names are cut to 259 units; the structure was zeroed, so they stay terminated.
    for (size_t i = 0; i < name.size() && i < MAX_PATH - 1; ++i) data.cFileName[i] = name[i];
    search.found.push_back(data);
  };
  // Only these two patterns are wildcards here. Anything else, "*.txt" included, is looked up as
  // the exact name of one file or folder.
  if (last == u"*" || last == u"*.*") {
    Node dot;
    dot.directory = true;
    dot.attributes = FILE_ATTRIBUTE_DIRECTORY;
    // Callers that walk folders must skip "." and "..", as on Windows, or they would recurse
    // without end.
    entry(u".", dot);
    entry(u"..", dot);
    const Text prefix = folder.back() == u'\\' ? folder : folder + u'\\';
    for (auto it = nodes.lower_bound(prefix); it != nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      // The run of keys holds everything below the folder at any depth; another separator behind
      // the prefix marks an entry of a deeper folder.
      if (it->first.find(u'\\', prefix.size()) != Text::npos) continue;
      // The name as it was made is shown, since the key is in upper case.
      const Text& shown = it->second.name;
      const size_t cut = shown.find_last_of(u"\\/");
      entry(cut == Text::npos ? shown : shown.substr(cut + 1), it->second);
    }
  } else {
    Node* one = find(text(pattern));
    if (one == nullptr) return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    const Text& shown = one->name;
    const size_t cut = shown.find_last_of(u"\\/");
    entry(cut == Text::npos ? shown : shown.substr(cut + 1), *one);
  }
  *found = search.found[0];
  // Entry 0 has just been returned, so the next call begins with entry 1.
  search.foundIndex = 1;
  return newObject(std::move(search));
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW found) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* search = object(find, Kind::Find);
  if (search == nullptr) return fail(ERROR_INVALID_HANDLE);
  // ERROR_NO_MORE_FILES is the regular end of a listing; callers tell it from a real failure by
  // this code.
  if (search->foundIndex >= search->found.size()) return fail(ERROR_NO_MORE_FILES);
  *found = search->found[search->foundIndex++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (object(find, Kind::Find) == nullptr) return fail(ERROR_INVALID_HANDLE);
  objects.erase(reinterpret_cast<uintptr_t>(find));
  return TRUE;
}

// Works on the text alone and never looks at the disk, so the path need not exist. The current
// folder is taken to be C:\fuzz: "a/./b/../c.txt" gives "C:\fuzz\a\c.txt".
DWORD GetFullPathNameW(LPCWSTR path, DWORD units, LPWSTR buffer, LPWSTR* filePart) {
  if (path == nullptr || path[0] == 0) return fail(ERROR_INVALID_NAME), 0;
  Text in = text(path);
  for (char16_t& unit : in) if (unit == u'/') unit = u'\\';
  Text root, rest;
  if (in.size() >= 2 && in[0] == u'\\' && in[1] == u'\\') {
    // \\server\share: the root keeps the two names (separators between them are one).
    size_t at = 2;
    while (at < in.size() && in[at] == u'\\') ++at;
    root = u"\\\\";
    // Takes server and share into the root, so that ".." below can never remove them.
    for (int names = 0; names < 2 && at < in.size(); ++names) {
      if (names == 1) root += u'\\';
      while (at < in.size() && in[at] != u'\\') root += in[at++];
      if (names == 0) while (at < in.size() && in[at] == u'\\') ++at;
    }
    rest = in.substr(at);
  } else if (in.size() >= 2 && in[1] == u':') {
    root = in.substr(0, 2);
    rest = in.substr(2);
    // A drive without a backslash is relative to that drive's current folder: "C:x" gives
    // "C:\fuzz\x", while on other drives it is the root, so "D:x" gives "D:\x".
    if (rest.empty() || rest[0] != u'\\') rest = (upper(in[0]) == u'C' ? u"\\fuzz\\" : u"\\") + rest;
  } else if (in[0] == u'\\') {
    root = u"C:";
    rest = in;
  } else {
    root = u"C:";
    rest = u"\\fuzz\\" + in;
  }
  // The names: "." goes, ".." takes the one before it, trailing dots and blanks go.
  std::vector<Text> names;
  size_t at = 0;
  // The bound includes the size itself, so the text behind the last separator is handled too, even
  // when it is empty.
  while (at <= rest.size()) {
    size_t end = rest.find(u'\\', at);
    if (end == Text::npos) end = rest.size();
    Text name = rest.substr(at, end - at);
    const bool last = end == rest.size();
    if (name == u"..") {
      // At the root there is nothing to take away, so extra ".." parts are ignored.
      if (!names.empty()) names.pop_back();
    } else if (name != u"." && !name.empty()) {
      while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
      // A name of nothing but dots and blanks disappears in the middle of a path.
      if (!name.empty() || last) names.push_back(name);
    }
    at = end + 1;
  }
  Text full = root;
  for (const Text& name : names) full += u'\\' + name;
  // A bare drive becomes its root, "C:\", and a separator at the end of the input is kept.
  if ((full == root && root.size() == 2) || (rest.size() > 0 && rest.back() == u'\\')) full += u'\\';
  if (full.size() + 1 > 32767) return fail(ERROR_FILENAME_EXCED_RANGE), 0;
  // Two meanings of the result: too small a buffer gives the size needed with the terminator and
  // writes nothing; success gives the length without it. A result not below units therefore means
  // "call again".
  if (units < full.size() + 1) return static_cast<DWORD>(full.size() + 1);
  for (size_t i = 0; i < full.size(); ++i) buffer[i] = full[i];
  buffer[full.size()] = 0;
  if (filePart != nullptr) {
    const size_t cut = full.rfind(u'\\');
    *filePart = cut + 1 < full.size() ? buffer + cut + 1 : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

namespace {
// The same convention as GetFullPathNameW: the size needed, with terminator, when the buffer is
// too small and the length without it when it fits.
DWORD copyOut(const char16_t* value, LPWSTR buffer, DWORD units) {
  const Text shown = value;
  if (units < shown.size() + 1) return static_cast<DWORD>(shown.size() + 1);
  for (size_t i = 0; i < shown.size(); ++i) buffer[i] = shown[i];
  buffer[shown.size()] = 0;
  return static_cast<DWORD>(shown.size());
}
}  // namespace

DWORD GetTempPathW(DWORD units, LPWSTR buffer) { return copyOut(u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\", buffer, units); }
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT units) { return copyOut(u"C:\\windows", buffer, units); }
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT units) { return copyOut(u"C:\\windows", buffer, units); }

// No variables are replaced: "%TEMP%" comes out unchanged. The result counts the terminator in
// both cases, unlike copyOut.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD units) {
  const Text value = text(source);
  if (units < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  for (size_t i = 0; i < value.size(); ++i) destination[i] = value[i];
  destination[value.size()] = 0;
  return static_cast<DWORD>(value.size() + 1);
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  static const struct {
    int folder;
    const char16_t* path;
  } kShellFolders[] = {
      {CSIDL_PERSONAL, u"C:\\Users\\fuzz\\Documents"},       {CSIDL_DESKTOPDIRECTORY, u"C:\\Users\\fuzz\\Desktop"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Users\\Public\\Desktop"}, {CSIDL_APPDATA, u"C:\\Users\\fuzz\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, u"C:\\Users\\fuzz\\AppData\\Local"}, {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_WINDOWS, u"C:\\windows"},                       {CSIDL_SYSTEM, u"C:\\windows\\system32"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},           {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
      {CSIDL_PROFILE, u"C:\\Users\\fuzz"},                   {CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"}};
  for (const auto& known : kShellFolders) {
    // Only the low byte names the folder; flags such as CSIDL_FLAG_CREATE sit above it and are
    // ignored.
    if (known.folder == (folder & 0xFF)) {
      // The call has no size argument: the caller's buffer must hold MAX_PATH units.
      copyOut(known.path, path, MAX_PATH);
      return S_OK;
    }
  }
  path[0] = 0;
  return E_FAIL;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  // PathAppendW: one backslash between, and nothing when the join exceeds 259 units.
  Text joined = text(path);
  // Backslashes at the start of more are dropped, so it always goes below path and never replaces
  // it: "C:\a" with "\b" gives "C:\a\b".
  Text tail = text(more);
  while (!tail.empty() && tail[0] == u'\\') tail.erase(0, 1);
  if (!joined.empty() && joined.back() != u'\\' && !tail.empty()) joined += u'\\';
  joined += tail;
  // The join is built apart and checked first, so path is unchanged when it would be too long.
  if (joined.size() >= MAX_PATH) return FALSE;
  for (size_t i = 0; i < joined.size(); ++i) path[i] = joined[i];
  path[joined.size()] = 0;
  return TRUE;
}

// Like the other registry calls, it returns its error code and leaves the last error alone. Access
// rights are not checked.
LSTATUS RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD, REGSAM, PHKEY key) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Text name;
  if (!keyName(parent, name)) return ERROR_INVALID_HANDLE;
  name = joinKey(name, subKey);
  if (keys.find(name) == keys.end()) return ERROR_FILE_NOT_FOUND;
  Object opened;
  opened.kind = Kind::Key;
  opened.key = name;
  *key = static_cast<HKEY>(newObject(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY key,
                        LPDWORD disposition) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Text name;
  if (!keyName(parent, name)) return ERROR_INVALID_HANDLE;
  name = joinKey(name, subKey);
  const bool existed = keys.find(name) != keys.end();
  // Makes an empty key when it is missing and leaves an existing one as it is; existed was read
  // before this, for the disposition.
  keys[name];
  if (disposition != nullptr) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  Object opened;
  opened.kind = Kind::Key;
  opened.key = name;
  *key = static_cast<HKEY>(newObject(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // The predefined roots are not opened objects, so closing one is an error here, and harmless to
  // later calls.
  if (object(key, Kind::Key) == nullptr) return ERROR_INVALID_HANDLE;
  objects.erase(reinterpret_cast<uintptr_t>(key));
  return ERROR_SUCCESS;
}

// Called with null data it only tells the size. The bytes come back exactly as stored: text set
// without a terminating zero is returned without one, so callers must not count on it.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Text keyText;
  if (!keyName(key, keyText)) return ERROR_INVALID_HANDLE;
  auto it = keys.find(keyText);
  if (it == keys.end()) return ERROR_FILE_NOT_FOUND;
  auto value = it->second.find(upperText(text(name)));
  if (value == it->second.end()) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->second.type;
  const DWORD needed = static_cast<DWORD>(value->second.data.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // The type and the size needed are still given back with ERROR_MORE_DATA, so that the caller can
  // retry with a larger buffer.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed != 0) memcpy(data, value->second.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Text keyText;
  if (!keyName(key, keyText)) return ERROR_INVALID_HANDLE;
  auto it = keys.find(keyText);
  if (it == keys.end()) return ERROR_FILE_NOT_FOUND;
  // The log has the key's upper-case name as path and the value's name, as the caller wrote it, as
  // target.
  log("reg-set-value", keyText, text(name));
  RegValue& value = it->second[upperText(text(name))];
  value.type = type;
  value.data.assign(data, data + size);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Text keyText;
  if (!keyName(key, keyText)) return ERROR_INVALID_HANDLE;
  auto it = keys.find(keyText);
  if (it == keys.end()) return ERROR_FILE_NOT_FOUND;
  // erase returns how many entries went, so a missing value is told apart, and is not logged as a
  // change.
  if (it->second.erase(upperText(text(name))) == 0) return ERROR_FILE_NOT_FOUND;
  log("reg-delete-value", keyText, text(name));
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Text name;
  if (!keyName(key, name)) return ERROR_INVALID_HANDLE;
  name = joinKey(name, subKey);
  auto it = keys.find(name);
  if (it == keys.end()) return ERROR_FILE_NOT_FOUND;
  const Text prefix = name + u'\\';
  // As in hasChildren, the first key at or after the prefix shows whether there are subkeys; a key
  // that has them is not deleted.
  auto child = keys.lower_bound(prefix);
  if (child != keys.end() && child->first.compare(0, prefix.size(), prefix) == 0) return ERROR_ACCESS_DENIED;
  log("reg-delete-key", name);
  keys.erase(it);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM, DWORD) { return RegDeleteKeyW(key, subKey); }

HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& resource = resources[i];
    // A type given as a number travels in the pointer itself, so it must be tested with
    // IS_INTRESOURCE before it is ever read as text.
    const bool typeMatches = IS_INTRESOURCE(type) ? resource.type.empty() && resource.typeId == reinterpret_cast<uintptr_t>(type)
                                                  : resource.type == upperText(text(type));
    if (typeMatches && IS_INTRESOURCE(name) && resource.nameId == reinterpret_cast<uintptr_t>(name))
      return reinterpret_cast<HRSRC>(i + 1);
  }
  lastError = ERROR_RESOURCE_NAME_NOT_FOUND;
  return nullptr;
}
// The resource handle also serves as the data handle: LockResource decodes the same index plus
// one.
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  const size_t index = reinterpret_cast<uintptr_t>(resource);
  return index == 0 || index > resources.size() ? nullptr : resource;
}
// Points into the resource's own bytes, so it needs no freeing and is good until reset.
LPVOID LockResource(HGLOBAL data) {
  const size_t index = reinterpret_cast<uintptr_t>(data);
  return index == 0 || index > resources.size() ? nullptr : resources[index - 1].data.data();
}
DWORD SizeofResource(HMODULE, HRSRC resource) {
  const size_t index = reinterpret_cast<uintptr_t>(resource);
  return index == 0 || index > resources.size() ? 0 : static_cast<DWORD>(resources[index - 1].data.size());
}
HMODULE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000)); }
// No function is found by name, so code that looks up an optional one takes its way for systems
// without it.
FARPROC GetProcAddress(HMODULE, LPCSTR) { return nullptr; }
BOOL FreeLibrary(HMODULE) { return TRUE; }

// A critical section is a recursive pthread mutex and a condition variable a pthread
// condition, both held in the caller's structure: like Windows', a condition variable needs
// no deletion.
static_assert(sizeof(CRITICAL_SECTION) >= sizeof(pthread_mutex_t), "room for the mutex");
// The pthread objects are placed in the opaque bytes of the Windows structures; these checks stop
// the build where they would not fit.
static_assert(sizeof(CONDITION_VARIABLE) >= sizeof(pthread_cond_t), "room for the condition");
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A thread may enter a critical section it already holds; with a default mutex that would block
  // it for ever.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(section->opaque), &attributes);
  pthread_mutexattr_destroy(&attributes);
}
void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(section->opaque)); }
void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(section->opaque)); }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(section->opaque)); }
void InitializeConditionVariable(PCONDITION_VARIABLE condition) {
  static const pthread_cond_t kInitial = PTHREAD_COND_INITIALIZER;
  memcpy(condition->opaque, &kInitial, sizeof(kInitial));
}
// The timeout is ignored, so this returns only after a wake. pthread waits may also end without
// one, so callers must test their condition again in a loop.
BOOL SleepConditionVariableCS(PCONDITION_VARIABLE condition, LPCRITICAL_SECTION section, DWORD) {
  pthread_cond_wait(reinterpret_cast<pthread_cond_t*>(condition->opaque), reinterpret_cast<pthread_mutex_t*>(section->opaque));
  return TRUE;
}
void WakeAllConditionVariable(PCONDITION_VARIABLE condition) {
  pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(condition->opaque));
}
void WakeConditionVariable(PCONDITION_VARIABLE condition) {
  pthread_cond_signal(reinterpret_cast<pthread_cond_t*>(condition->opaque));
}
BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN function, PVOID parameter, LPVOID* context) {
  static std::mutex onceLock;
  // One lock serves all INIT_ONCE objects and is held while function runs, so function must not
  // itself call InitOnceExecuteOnce: the mutex is not recursive.
  std::lock_guard<std::mutex> guard(onceLock);
  if (once->Ptr == nullptr) {
    // On failure Ptr stays null, so the next caller tries the initialisation again.
    if (!function(once, parameter, context)) return FALSE;
    once->Ptr = reinterpret_cast<void*>(1);
  }
  return TRUE;
}
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, LPDWORD id) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object thread;
  thread.kind = Kind::Thread;
  // The thread runs at once, whatever the creation flags say, and its exit code is dropped. Its
  // first call into the tables waits until this function lets go of the lock.
  thread.thread = new std::thread([start, parameter] { start(parameter); });
  if (id != nullptr) *id = 1;
  return newObject(std::move(thread));
}
// Waits until the thread ends, whatever timeout is given. Only thread handles can be waited for.
DWORD WaitForSingleObject(HANDLE handle, DWORD) {
  std::thread* thread = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    Object* waited = object(handle, Kind::Thread);
    if (waited == nullptr) return WAIT_FAILED;
    thread = waited->thread;
    // The thread is taken out of the object under the lock, so that no one else joins it, but
    // joined after the lock is released: it may need the lock to finish. A second wait finds null
    // and returns at once.
    waited->thread = nullptr;
  }
  if (thread != nullptr) {
    thread->join();
    delete thread;
  }
  return WAIT_OBJECT_0;
}
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
void OutputDebugStringW(LPCWSTR) {}
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD, DWORD, LPWSTR buffer, DWORD size, va_list* arguments) {
  // FORMAT_MESSAGE_FROM_STRING with an argument array: %1..%99 (with !s!, !u!, !d!, !x!,
  // !lu! ...), %n, %t, %%, %0 and %.; a system message is one word.
  if ((flags & FORMAT_MESSAGE_FROM_STRING) == 0 || source == nullptr) {
    const DWORD units = copyOut(u"error", buffer, size);
    // copyOut returns the length 5 when "error" fits and 6 when it does not. With a size of 5 the
    // result 6 is not below it, so the call fails.
    return units < size ? units : fail(ERROR_INSUFFICIENT_BUFFER);
  }
  const auto* format = static_cast<const wchar_t*>(source);
  // The arguments are an array of pointer-sized values, not a real va_list; callers must pass them
  // that way.
  const auto* values = reinterpret_cast<const DWORD_PTR*>(arguments);
  Text out;
  for (size_t at = 0; format[at] != 0; ++at) {
    if (format[at] != L'%') {
      out += static_cast<char16_t>(format[at]);
      continue;
    }
    const wchar_t next = format[++at];
    // A percent sign at the very end is dropped instead of reading past the terminator.
    if (next == 0) break;
    if (next == L'n') out += u"\r\n";
    else if (next == L't') out += u'\t';
    else if (next == L'0') break;
    else if (next >= L'1' && next <= L'9') {
      unsigned index = static_cast<unsigned>(next - L'0');
      // A second digit always belongs to the number, so "%12" is insert 12 and not insert 1
      // followed by "2".
      if (format[at + 1] >= L'0' && format[at + 1] <= L'9') index = index * 10 + static_cast<unsigned>(format[++at] - L'0');
      Text conversion = u"s";
      if (format[at + 1] == L'!') {
        conversion.clear();
        // at is on the last digit, so +2 passes the "!" to the conversion's first letter. For
        // "%1!lu!" this collects "lu" and stops on the closing "!", which the outer loop then
        // steps over.
        for (at += 2; format[at] != 0 && format[at] != L'!'; ++at) conversion += static_cast<char16_t>(format[at]);
        if (format[at] == 0) return fail(ERROR_INVALID_PARAMETER);
      }
      if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0 || values == nullptr) return fail(ERROR_INVALID_PARAMETER);
      // Inserts count from 1, the array from 0. Its length is not known here, so the caller must
      // supply as many values as the text names.
      const DWORD_PTR value = values[index - 1];
      // Only the last letter decides, so "lu" prints like "u"; a width in front has no effect.
      const char16_t kind = conversion.empty() ? u's' : conversion.back();
      if (kind == u's') {
        out += text(reinterpret_cast<const wchar_t*>(value));
      } else {
        char digits[32];
        // Numbers are cut to 32 bits before printing, so the upper half of a 64-bit slot does not
        // show and a negative value keeps its sign.
        if (kind == u'd') snprintf(digits, sizeof(digits), "%ld", static_cast<long>(static_cast<int32_t>(value)));
        else if (kind == u'x') snprintf(digits, sizeof(digits), "%lx", static_cast<unsigned long>(static_cast<uint32_t>(value)));
        else snprintf(digits, sizeof(digits), "%lu", static_cast<unsigned long>(static_cast<uint32_t>(value)));
        out += text(digits);
      }
    } else {
      out += static_cast<char16_t>(next);  // %%, %., %! and the like
    }
  }
  // The message is built apart first, so a buffer that is too small is left untouched. Success
  // returns the length without the terminator.
  if (out.size() + 1 > size) return fail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < out.size(); ++i) buffer[i] = out[i];
  buffer[out.size()] = 0;
  return static_cast<DWORD>(out.size());
}
PVOID AddVectoredExceptionHandler(ULONG, PVECTORED_EXCEPTION_HANDLER handler) {
  // Views of this platform are heap blocks and never fault: the handler is never called.
  return reinterpret_cast<PVOID>(handler);
}
namespace {
// The slot number is shared by all threads, the value is each thread's own and starts as null.
thread_local LPVOID tlsSlots[64];
std::atomic<DWORD> tlsNext{0};
}  // namespace
// Numbers only go up and TlsFree gives none back, so the 64 slots must do for the whole life of
// the process, across resets.
DWORD TlsAlloc() {
  const DWORD slot = tlsNext++;
  return slot < 64 ? slot : TLS_OUT_OF_INDEXES;
}
BOOL TlsFree(DWORD) { return TRUE; }
LPVOID TlsGetValue(DWORD slot) { return slot < 64 ? tlsSlots[slot] : nullptr; }
BOOL TlsSetValue(DWORD slot, LPVOID value) {
  if (slot >= 64) return FALSE;
  tlsSlots[slot] = value;
  return TRUE;
}
// Returns the new value, as does the decrement; the exchange and add calls below return the old
// one.
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // When the values differ, the builtin stores the value it found in comparand; when they match,
  // comparand already equals it. Either way comparand ends as the old value, which is what the
  // call must return.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD milliseconds) {
  // Waits for each handle in turn, so it returns when all have ended, also when the caller asked
  // for any one. An unknown handle ends it early.
  for (DWORD i = 0; i < count; ++i) {
    if (WaitForSingleObject(handles[i], milliseconds) == WAIT_FAILED) return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD units) {
  auto it = environment.find(upperText(text(name)));
  if (it == environment.end()) return fail(203 /* ERROR_ENVVAR_NOT_FOUND */), 0;
  const Text& value = it->second;
  // As in copyOut, a result not below units means the buffer was too small and nothing was
  // written.
  if (units < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  for (size_t i = 0; i < value.size(); ++i) buffer[i] = value[i];
  buffer[value.size()] = 0;
  return static_cast<DWORD>(value.size());
}
BOOL GetProcessAffinityMask(HANDLE, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
  *processMask = *systemMask = 0xF;
  return TRUE;
}
HANDLE GetStdHandle(DWORD) { return nullptr; }  // nothing is printed while fuzzing
DWORD GetFileType(HANDLE) { return FILE_TYPE_UNKNOWN; }
BOOL WriteConsoleW(HANDLE, const void*, DWORD, LPDWORD, LPVOID) { return FALSE; }

// The path comes from the key and so is in upper case: a file made as "C:\a.txt" gives
// "\\?\C:\A.TXT". Callers must compare it without case.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD units, DWORD) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Object* opened = object(file, Kind::File);
  if (opened == nullptr) return fail(ERROR_INVALID_HANDLE), 0;
  // The final path: the \\?\ form of the path as the nodes have it (no links are followed
  // in this platform: a link is a node of its own).
  const Text shown = u"\\\\?\\" + opened->key;
  if (units < shown.size() + 1) return static_cast<DWORD>(shown.size() + 1);
  for (size_t i = 0; i < shown.size(); ++i) path[i] = shown[i];
  path[shown.size()] = 0;
  return static_cast<DWORD>(shown.size());
}
int CompareStringA(LCID, DWORD flags, LPCSTR first, int firstCount, LPCSTR second, int secondCount) {
  const size_t a = firstCount < 0 ? strlen(first) : static_cast<size_t>(firstCount);
  const size_t b = secondCount < 0 ? strlen(second) : static_cast<size_t>(secondCount);
  for (size_t i = 0; i < a && i < b; ++i) {
    // Through uint8_t, so bytes above 0x7F sort after ASCII instead of turning negative.
    char16_t x = static_cast<uint8_t>(first[i]), y = static_cast<uint8_t>(second[i]);
    if ((flags & NORM_IGNORECASE) != 0) x = upper(x), y = upper(y);
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  return a == b ? CSTR_EQUAL : a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}
LPWSTR CharLowerW(LPWSTR text) {
  for (size_t i = 0; text[i] != 0; ++i) text[i] = lower(static_cast<char16_t>(text[i]));
  return text;
}
BOOL PathIsDirectoryEmptyW(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  Node* node = path != nullptr ? find(text(path)) : nullptr;
  // False for a missing path and for a file, so false does not mean that the folder has content.
  return node != nullptr && node->directory && !hasChildren(pathKey(text(path)));
}
BOOL IsValidSid(PSID) { return FALSE; }
BOOL IsWellKnownSid(PSID, WELL_KNOWN_SID_TYPE) { return FALSE; }
BOOL EqualSid(PSID, PSID) { return FALSE; }
// Returns the error code itself and fills none of the output pointers. With the refusals around
// it, code under test always takes its way for an unknown owner or token.
DWORD GetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*) {
  return ERROR_ACCESS_DENIED;
}
BOOL OpenProcessToken(HANDLE, DWORD, HANDLE*) { return fail(ERROR_ACCESS_DENIED); }
BOOL GetTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, LPDWORD) { return fail(ERROR_ACCESS_DENIED); }
