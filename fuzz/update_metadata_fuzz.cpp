// Update metadata: feed documents as they arrive, and signed payloads of any shape
// wrapped in a correctly signed envelope, so that the manifest rules behind the
// signature are reached. Whatever is accepted keeps those rules.
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"
#include "platform/signing/ed25519.h"
#include "updater/first_json_value.h"
#include "updater/manifest.h"


namespace tarnwick {
namespace {

const platform::signing::Ed25519KeyPair& signer() {
  static const auto pair = *platform::signing::ed25519Generate();
  return pair;
}

std::string signedDocument(std::string_view payload) {
  base::Json envelope = base::Json::object();
  envelope["payload"] = base::base64Encode(payload);
  envelope["signature"] = base::base64Encode(*platform::signing::ed25519Sign(signer().seed, payload));
  return base::dumpCompact(envelope);
}

int runOne(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto mode = in.byte() % 3;
  const auto text = in.rest();
  if (mode == 2) {
    // The first-object reader of pipe messages and signed payloads.
    auto end = updater::endOfFirstObject(text);
    fuzz::check(!end || *end <= text.size(), "the first object lies in the text");
    auto first = updater::parseFirstObject(text, 1 << 16);
    fuzz::check(!first || end, "only a complete object is read");
    return 0;
  }
  const updater::VerifyExpectation expect{
      .product = "host",
      .installedBuild = 100,
      .now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)),
      .serviceOrigin = "https://service.tarnwick.example",
  };
  const std::string document = mode == 0 ? std::string(text) : signedDocument(text);
  auto manifest = updater::Verify(document, signer().publicKey, expect);
  if (!manifest) return 0;
  fuzz::check(manifest->Product == "host" && manifest->Build > 100, "only a newer release of this product");
  fuzz::check(manifest->URL.starts_with("https://service.tarnwick.example/updates/artifacts/"), "only the service's artifacts");
  fuzz::check(manifest->Size >= 1 && manifest->SHA256.size() == 64, "a package of known size and digest");
  return 0;
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tarnwick::runOne(data, size);
}
