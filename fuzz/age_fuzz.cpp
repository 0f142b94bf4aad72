// age decryption of hostile files: with an identity that holds no recipient of the
// file, and with a known file key and a header MAC made to match, so that the payload
// framing behind the MAC is reached as well.
#include <string>
#include <vector>

#include "base/crypto/age_format.h"
#include "base/crypto/age_reader.h"
#include "base/encoding/base64.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {
namespace crypto = base::crypto;

namespace {

// Replaces the MAC of the first "--- " line with the right one for `fileKey`.
std::string withMatchingMac(std::string_view file, std::string_view fileKey) {
  std::size_t line = file.starts_with("--- ") ? 0 : file.find("\n--- ");
  if (line == std::string_view::npos) return std::string(file);
  if (file[line] == '\n') ++line;
  const auto end = file.find('\n', line);
  if (end == std::string_view::npos) return std::string(file);
  const std::string mac = crypto::age::headerMac(fileKey, file.substr(0, line + 3));
  return std::string(file.substr(0, line)) + "--- " + base::base64Encode(mac, base::Base64Alphabet::Standard, false) +
         std::string(file.substr(end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The identity of the public hybrid test vector, so that its file opens.
  static const std::vector<crypto::HybridIdentity> identities{
      *crypto::parseHybridIdentity("AGE-SECRET-KEY-PQ-1HZLGZUPT4ETPKDEV8HSGFDCYZ4E522W0A7PU2LHT8EH9W6YLNC3SW78XKG")};
  fuzz::FuzzInput in(data, size);
  if (in.byte() & 1) {
    const std::string fileKey(in.take(crypto::age::kFileKeyBytes));
    if (fileKey.size() != crypto::age::kFileKeyBytes) return 0;
    auto opened = crypto::ageDecryptWithFileKeyForTesting(withMatchingMac(in.rest(), fileKey), fileKey);
    fuzz::check(opened || opened.error().kind != crypto::AgeErrorKind::HeaderMac, "a matching MAC is accepted");
  } else {
    (void)crypto::ageDecrypt(in.rest(), identities);
  }
  return 0;
}

}  // namespace tarnwick
