// The in-memory platform behind the fuzz build's windows.h: a file system and a registry
// that a target fills before it calls a reader, and the log of every change the reader
// made, which the target checks against the rules of what the program may touch.
// Paths compare as Windows compares them (either separator, ASCII case ignored).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include <windows.h>

namespace fakewin {

using Text = std::u16string;

// From and to a target's own strings (wchar_t is 16-bit in this build).
Text text(const wchar_t* units);
Text text(const char* ascii);
std::string narrow(const Text& units);  // for messages: non-ASCII units as '?'

// Empties the file system (leaving the drive C:\ and the shell's folders, all real folders),
// the registry, the resources, the change log and the handles; every target calls it first.
void reset();

// Adds a file (and the folders above it) with content; attributes beyond the directory bit
// are kept as given (FILE_ATTRIBUTE_REPARSE_POINT makes it a link).
void addFile(const Text& path, const uint8_t* data, size_t size, uint32_t attributes = FILE_ATTRIBUTE_NORMAL);
void addFolder(const Text& path, uint32_t attributes = FILE_ATTRIBUTE_DIRECTORY);
bool exists(const Text& path);
// The content of a file, or false when there is none.
bool fileContent(const Text& path, std::vector<uint8_t>& content);

// One change the reader made, in order: kind ("delete", "rmdir", "move", "restart-move",
// "restart-delete", "attributes", "create", "mkdir", "copy", "reg-delete-key",
// "reg-delete-value", "reg-set-value"), the path or key it acted on and, for a move or copy,
// the target.
struct Change {
  std::string kind;
  Text path;
  Text target;
};
const std::vector<Change>& changes();

// Registry: "HKLM\\SOFTWARE\\..." style full key names.
void addKey(const Text& key);
void setValue(const Text& key, const Text& name, uint32_t type, const uint8_t* data, size_t size);
bool keyExists(const Text& key);

// A resource of the running module (the setup bundle's reader finds its own there).
void addResource(const Text& type, uint32_t typeId, uint32_t nameId, const uint8_t* data, size_t size);

// An environment variable as GetEnvironmentVariableW gives it (empty value: removed).
void setEnvironment(const Text& name, const Text& value);

// The process's command line (GetCommandLineW).
void setCommandLine(const Text& line);

// The key Windows compares paths by (separators '\\', case folded, no trailing separator).
Text pathKey(const Text& path);
// Whether path is folder or lies below it (as pathKey compares).
bool atOrBelow(const Text& path, const Text& folder);
// Whether path is one of the folders reset() makes: the drive, the shell's and the
// temporary folders.
bool isShellFolder(const Text& path);

}  // namespace fakewin
