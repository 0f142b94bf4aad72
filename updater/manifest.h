#pragma once
// Signed release metadata: the feed document (`Envelope`) and the release it describes
// (`Manifest`), and the one decision whether such a document may be trusted now.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::updater {

inline constexpr std::size_t kMaxMetadataBytes = 16384;

struct Manifest {
  std::string Product;
  std::string Platform;
  std::string Architecture;
  std::string Version;
  std::int64_t Build = 0;
  std::int64_t Issued = 0;
  std::int64_t Expires = 0;
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;

  bool empty() const { return Build == 0 && Version.empty(); }
};

struct Envelope {
  std::string Payload;    // standard base64 of the signed manifest JSON
  std::string Signature;  // standard base64 of the Ed25519 signature over the decoded payload
};

// What a document is checked against.
struct VerifyExpectation {
  std::string_view product;
  std::int64_t installedBuild = 0;
  std::string_view platform = "windows";
  std::string_view architecture = "amd64";
  std::chrono::system_clock::time_point now;
  std::string_view serviceOrigin;  // artifacts must live on it
};

// The verification key as raw bytes; a text that does not decode gives an empty key,
// which every verification refuses.
std::string PublicKey(std::string_view keyText);

// A release version: three groups of digits separated by dots.
bool isReleaseVersion(std::string_view v);

// Accepts a feed document only when every rule holds; the error is the rule's fixed text.
std::expected<Manifest, std::string> Verify(std::string_view document, std::string_view key, const VerifyExpectation& expect);

bool isProduct(std::string_view product);

}  // namespace tarnwick::updater
