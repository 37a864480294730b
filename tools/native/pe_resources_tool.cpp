// pe-resources: the resource writer (tools/pe) from the command line, on any platform.
//
//   pe-resources <base> <out> [<TYPE>:<id>=<file> ...]
//
// Writes base with each file added as the resource of that type (a name such as IPRT, or a
// number) and integer id, language neutral, in place of one of the same type, id and
// language: the bytes mksetup's module form writes from the same base and archives.
// Exit codes: 0 written; 1 a file could not be read, the base was refused or out could not
// be written (nothing left at out); 2 bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/native/host_files.h"
#include "tools/pe/pe_resources.h"

namespace {

// Writes bytes to a temporary beside path and renames it over path.
bool writeFile(const std::string& path, const pe::Bytes& bytes) {
  const std::string temporary = path + ".pe-resources.tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int fail(const std::string& text, int code) {
  std::fprintf(stderr, "pe-resources: %s\n", text.c_str());
  return code;
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// "<digits>" as 1..65535.
bool parseId(const std::string& text, uint16_t& id) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  id = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: pe-resources <base> <out> [<TYPE>:<id>=<file> ...]", 2);
  pe::Bytes image, written;
  if (!readFile(argv[1], image)) return fail(std::string("cannot read the base '") + argv[1] + "'", 1);
  std::vector<pe::Resource> resources;
  std::wstring problem;
  if (!pe::readResources(image, resources, problem))
    return fail(std::string("cannot use the base '") + argv[1] + "': " + narrow(problem), 1);
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t colon = argument.find(':'), equals = argument.find('=');
    pe::Resource resource;
    uint16_t typeId = 0;
    if (colon == 0 || colon == std::string::npos || equals == std::string::npos || equals < colon ||
        !parseId(argument.substr(colon + 1, equals - colon - 1), resource.name.id))
      return fail("'" + argument + "' is not of the form <TYPE>:<id>=<file>", 2);
    const std::string type = argument.substr(0, colon);
    if (parseId(type, typeId)) {
      resource.type = pe::keyOf(typeId);
    } else {
      resource.type = pe::keyOf(std::u16string(type.begin(), type.end()));
    }
    if (!readFile(argument.substr(equals + 1), resource.data))
      return fail("cannot read '" + argument.substr(equals + 1) + "'", 1);
    pe::putResource(resources, std::move(resource));
  }
  if (!pe::writeResources(image, resources, written, problem))
    return fail(std::string("cannot use the base '") + argv[1] + "': " + narrow(problem), 1);
  if (!writeFile(argv[2], written)) return fail(std::string("cannot write '") + argv[2] + "'", 1);
  return 0;
}
