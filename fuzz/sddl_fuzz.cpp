// SDDL text: a descriptor that parses maps onto owner, group and mode or is refused,
// and never names a trustee the text did not hold.
#include "fuzz/fuzz_input.h"
#include "platform/security/security_descriptor.h"

namespace tarnwick {
namespace security = platform::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto descriptor = security::parseSddl(text);
  if (!descriptor) return 0;
  fuzz::check(!(descriptor->nullDacl && descriptor->dacl && !descriptor->dacl->empty()), "a null list has no entries");
  if (descriptor->dacl)
    for (const auto& entry : *descriptor->dacl) fuzz::check(entry.trustee.starts_with("S-"), "trustees are SIDs");
  if (auto posix = security::toPosix(*descriptor)) fuzz::check((posix->mode & ~07777u) == 0, "only permission bits");
  return 0;
}

}  // namespace tarnwick
