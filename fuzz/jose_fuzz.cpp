// JOSE: compact JWS splitting, base64url, JWK points and thumbprints, and the two
// signature forms, each fed hostile text.
#include "base/jose/compact_jws.h"

#include <nlohmann/json.hpp>
#include "base/jose/es256.h"
#include "base/jose/jwk.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {
namespace jose = base::jose;

namespace {

// Takes a key through point, new JWK and back. A value that yields no point ends the walk early,
// which is a normal outcome for hostile input.
void examineJwk(const base::Json& jwk) {
  auto point = jose::pointFromJwk(jwk);
  // Computed before the point is tested, so values without a usable point still reach the
  // thumbprint code.
  auto thumbprint = jose::jwkThumbprint(jwk);
  if (!point) return;
  fuzz::check(point->size() == jose::kP256PointBytes, "a point has 65 bytes");
  auto again = jose::ecPublicJwk(*point);
  fuzz::check(again.has_value(), "a point read from a JWK makes a JWK");
  auto samePoint = jose::pointFromJwk(*again);
  fuzz::check(samePoint && *samePoint == *point, "the JWK of a point holds that point");
  auto sameThumbprint = jose::jwkThumbprint(*again);
  fuzz::check(thumbprint && sameThumbprint && *thumbprint == *sameThumbprint, "the thumbprint ignores extra members");
}

}  // namespace

// The first byte modulo 4 picks the reader and the rest is its text: a first byte of 6 gives mode
// 2, base64url.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto mode = in.byte() % 4;
  const auto text = in.rest();
  switch (mode) {
    case 0: {
      auto jws = jose::parseCompactJws(text);
      if (!jws) return 0;
      fuzz::check(text.starts_with(jws->signingInput), "the signing input is the text's start");
      if (auto jwk = jws->header.find("jwk"); jwk != jws->header.end()) examineJwk(*jwk);
      (void)jose::verifyEs256(std::string(65, '\x04'), jws->signingInput, jws->signature);
      break;
    }
    case 1: {
      auto json = base::parseStrict(text);
      if (json) examineJwk(*json);
      break;
    }
    case 2: {
      auto bytes = jose::base64UrlDecode(text);
      // Comparing with the text itself demands one spelling per byte string. "QQ" and "QR" both
      // start with the bits of 0x41, but only "QQ" leaves the four spare bits zero, so "QR" has to
      // be refused.
      if (bytes) fuzz::check(jose::base64Url(*bytes) == text, "base64url decoding is canonical");
      break;
    }
    default: {
      if (auto raw = jose::derToRawSignature(text)) {
        fuzz::check(raw->size() == jose::kEs256RawSignatureBytes, "a raw signature has 64 bytes");
        auto der = jose::rawToDerSignature(*raw);
        fuzz::check(der && jose::derToRawSignature(*der) == raw, "raw and DER forms convert both ways");
      }
      // The same text is also tried as a raw signature, whatever the DER reading above gave.
      if (text.size() == jose::kEs256RawSignatureBytes) {
        auto der = jose::rawToDerSignature(text);
        // A refused conversion is passed over here, while above a raw form that came from DER has
        // to convert.
        if (der) fuzz::check(jose::derToRawSignature(*der) == text, "raw and DER forms convert both ways");
      }
      (void)jose::verifyEs256(text.substr(0, jose::kP256PointBytes), "message", text.substr(std::min<std::size_t>(text.size(), 65)));
    }
  }
  return 0;
}

}  // namespace tarnwick
