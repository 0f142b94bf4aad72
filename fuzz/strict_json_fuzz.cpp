// Strict JSON reading: whatever is accepted serialises compactly and reads back as the
// same value, in both the plain and the HTML-safe forms.
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto flags = in.byte();
  base::StrictJsonOptions options;
  // Bit 0 and bit 1 choose the options: 3 sets both, 4 neither.
  options.allowBom = (flags & 1) != 0;
  options.requireObject = (flags & 2) != 0;
  auto parsed = base::parseStrict(in.rest(), options);
  if (!parsed) return 0;
  fuzz::check(!options.requireObject || parsed->is_object(), "an object is required");

  // Escaping can make the compact text longer than the input, so a size limit here could refuse a
  // value that was just accepted. Arrays and plain values must read back too.
  const base::StrictJsonOptions reread{.maxBytes = std::numeric_limits<std::size_t>::max(), .requireObject = false};
  for (bool escapeHtml : {false, true}) {
    const std::string compact = base::dumpCompact(*parsed, escapeHtml);
    auto again = base::parseStrict(compact, reread);
    fuzz::check(again.has_value(), "the compact form reads back");
    fuzz::check(*again == *parsed, "the compact form is the same value");
    // Equality alone would miss a number that changes its kind, since nlohmann takes 1 and 1.0 as
    // equal; the bytes differ.
    fuzz::check(base::dumpCompact(*again, escapeHtml) == compact, "the compact form is stable");
    if (escapeHtml) fuzz::check(compact.find_first_of("<>&") == std::string::npos, "no HTML bytes in the safe form");
  }

  if (parsed->is_object()) {
    (void)base::checkKnownKeys(*parsed, {"a", "name"});
    // Each reader gets every key whatever the type of its value, so mismatched types are tried as
    // well.
    for (const auto& [key, value] : parsed->items()) {
      (void)base::stringMember(*parsed, key);
      (void)base::intMember(*parsed, key);
      (void)base::boolMember(*parsed, key);
    }
  }
  return 0;
}

}  // namespace tarnwick
