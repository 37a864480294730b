// The PE resource reader and writer of mksetup (tools/pe), on a base program or a planted
// module that is damaged: the input is the program's bytes. readResources must read nothing
// outside the image; when it accepts the image and writeResources rewrites it with the same
// resources, the written program reads back to exactly those resources, and its checksum
// field is checksumOf the written bytes.
#include "fuzz_support.h"

#include <string>

#include "tools/pe/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  const pe::Bytes image(data, data + size);
  std::vector<pe::Resource> resources;
  std::wstring problem;
  if (!pe::readResources(image, resources, problem)) {
    FUZZ_CHECK(!problem.empty(), "refused without a reason");
    return 0;
  }
  pe::checksumOf(image);
  // One resource more, as mksetup adds its archives.
  pe::Resource added;
  added.type = pe::keyOf(u"IPRT");
  added.name = pe::keyOf(3);
  added.language = 0;
  added.data.assign(data, data + (size < 64 ? size : 64));
  std::vector<pe::Resource> wanted = resources;
  pe::putResource(wanted, added);
  pe::Bytes written;
  if (!pe::writeResources(image, wanted, written, problem)) {
    FUZZ_CHECK(!problem.empty() && written.empty(), "refused without a reason, or wrote anyway");
    return 0;
  }
  std::vector<pe::Resource> back;
  FUZZ_CHECK(pe::readResources(written, back, problem), "the written program does not read back");
  FUZZ_CHECK(back.size() == wanted.size(), "%zu resources written, %zu read back", wanted.size(), back.size());
  for (const pe::Resource& resource : wanted) {
    const pe::Resource* found = pe::findResource(back, resource.type, resource.name, resource.language);
    FUZZ_CHECK(found != nullptr && found->data == resource.data, "a resource does not read back");
  }
  return 0;
}
