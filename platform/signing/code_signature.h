#pragma once
// Code signatures of installers. A signed file is the program's own bytes followed by a
// signature block and a fixed trailer, so the program still runs as it is:
//   <program bytes> <block: compact JSON> <block length: 8 bytes little-endian> "TWCSIG01"
// The block names the signer (its simple name and, for certificates that have one, its
// subject's distinguished name) and the file's version resource (product name and version),
// carries the signer's Ed25519 signature over those and the program's SHA-256, and may
// carry a time-stamp authority's countersignature. The verdict has the shape of the
// platform's Authenticode check: a status, the signer's simple name, whether a time stamp
// is present, and the version resource.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signing/trust_store.h"

namespace tarnwick::platform::signing {

enum class SignatureStatus {
  Valid,         // signed by a trusted signer over exactly these bytes
  NotSigned,     // no (readable) signature block
  HashMismatch,  // the program bytes were changed after signing
  NotTrusted,    // the signer is unknown or its signature does not verify
};

struct SignatureVerdict {
  SignatureStatus status = SignatureStatus::NotSigned;
  std::string signerSimpleName;  // empty unless a signature block was read
  std::string signerSubject;     // e.g. "CN=Example Ltd, O=Example Ltd, C=CA"; may be empty
  bool timeStamped = false;      // a trusted authority countersigned the signature
  std::string productName;       // version resource, as signed
  std::string productVersion;
};

// Reads and checks the file's signature. Fails only when the file cannot be read.
std::expected<SignatureVerdict, std::string> verifyFileSignature(const std::filesystem::path& path, const TrustStore& trust);

struct SigningKey {
  SigningKey() = default;
  SigningKey(std::string name, std::string key, std::string subjectName = {})
      : simpleName(std::move(name)), seed(std::move(key)), subject(std::move(subjectName)) {}

  std::string simpleName;
  std::string seed;     // 32-byte Ed25519 private key
  std::string subject;  // the certificate's subject; signed with the rest when not empty
};

struct SigningRequest {
  SigningKey signer;
  std::optional<SigningKey> timestamper;
  std::int64_t timestampSeconds = 0;
  std::string productName;
  std::string productVersion;
};

// Appends a signature block to the file in place (release tooling and tests).
std::expected<void, std::string> signFileInPlace(const std::filesystem::path& path, const SigningRequest& request);

// The bytes to append to a program whose SHA-256 is `programSha256Hex` (lowercase hex),
// for tools that produce the program as a stream.
std::expected<std::string, std::string> signatureTrailerFor(std::string_view programSha256Hex, const SigningRequest& request);

// The signed form of `program` held in memory (small test installers).
std::expected<std::string, std::string> signBytes(std::string_view program, const SigningRequest& request);

}  // namespace tarnwick::platform::signing
