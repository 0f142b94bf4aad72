// Bech32: a decoded text encodes back to itself, and an encoded payload decodes back.
#include <cctype>

#include "base/crypto/bech32.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {
namespace crypto = base::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = crypto::bech32Decode(text)) {
    bool upper = false;
    for (unsigned char c : text) upper = upper || std::isupper(c);
    fuzz::check(crypto::bech32Encode(decoded->hrp, decoded->bytes, upper) == text, "a decoded text encodes back to itself");
  }

  // The same bytes as a human-readable part and a payload.
  fuzz::FuzzInput in(data, size);
  const auto hrp = in.take(in.byte() % 84);
  if (hrp.empty()) return 0;
  for (unsigned char c : hrp)
    if (c < 33 || c > 126) return 0;
  const std::string encoded = crypto::bech32Encode(hrp, in.rest());
  auto back = crypto::bech32Decode(encoded);
  if (encoded.size() > (1u << 16)) return 0;  // longer texts are refused by design
  fuzz::check(back.has_value(), "an encoded payload decodes");
  fuzz::check(back->bytes == in.rest(), "the payload survives");
  std::string lower(hrp);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fuzz::check(back->hrp == lower, "the human-readable part survives in lower case");
  return 0;
}

}  // namespace tarnwick
