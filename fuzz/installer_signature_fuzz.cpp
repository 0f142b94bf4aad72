// An installer's signature block as a downloaded file carries it: any bytes read as a signed
// file, and a file this target signs and then changes in one byte, so that well-formed
// blocks are reached too. A changed program is never taken as signed, and a changed block
// never vouches for other content.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "platform/signing/code_signature.h"
#include "platform/signing/ed25519.h"

namespace {

namespace signing = tarnwick::platform::signing;

struct Keys {
  signing::Ed25519KeyPair signer, timestamper;
  signing::TrustStore trust;
  std::filesystem::path file;
};

Keys& keys() {
  static Keys k;
  return k;
}

signing::SignatureVerdict verify(std::string_view bytes) {
  std::ofstream(keys().file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto verdict = signing::verifyFileSignature(keys().file, keys().trust);
  tarnwick::fuzz::check(verdict.has_value(), "a readable file always gets a verdict");
  return *verdict;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto& k = keys();
  k.signer = *signing::ed25519Generate();
  k.timestamper = *signing::ed25519Generate();
  k.trust.signers.push_back({"Signer", k.signer.publicKey});
  k.trust.timestampers.push_back({"Stamper", k.timestamper.publicKey});
  k.file = std::filesystem::temp_directory_path() / ("installer-signature-fuzz-" + std::to_string(::getpid()));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(keys().file, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto flags = in.byte();
  if ((flags & 1) == 0) {
    (void)verify(in.rest());
    return 0;
  }
  // Signed here: the position and the change of one byte, then the version resource, then the program.
  const std::size_t at = (std::size_t{in.byte()} << 8) | in.byte();
  const auto change = in.byte();
  signing::SigningRequest request;
  request.signer = {"Signer", keys().signer.seed, (flags & 2) ? "CN=Signer" : ""};
  if (flags & 4) {
    request.timestamper = signing::SigningKey{"Stamper", keys().timestamper.seed};
    request.timestampSeconds = static_cast<std::int64_t>(in.byte()) << 24;
  }
  request.productName = std::string(in.until('\n'));
  request.productVersion = std::string(in.until('\n'));
  const std::size_t programBytes = in.rest().size();
  auto signedBytes = signing::signBytes(in.rest(), request);
  if (!signedBytes) return 0;
  std::string file = *signedBytes;
  const auto whole = verify(file);
  tarnwick::fuzz::check(whole.status == signing::SignatureStatus::Valid && whole.productName == request.productName &&
                            whole.productVersion == request.productVersion && whole.timeStamped == ((flags & 4) != 0),
                        "a file as signed verifies as signed");
  if (file.empty() || change == 0) return 0;
  const std::size_t where = at % file.size();
  file[where] = static_cast<char>(file[where] ^ change);
  const auto changed = verify(file);
  // A changed program is never taken as signed. A changed block may still spell the same
  // content (a JSON escape in another case), but never other content as signed.
  if (where < programBytes)
    tarnwick::fuzz::check(changed.status != signing::SignatureStatus::Valid, "a signed program changed in one byte is not signed");
  else if (changed.status == signing::SignatureStatus::Valid)
    tarnwick::fuzz::check(changed.productName == request.productName && changed.productVersion == request.productVersion &&
                              changed.signerSimpleName == whole.signerSimpleName && changed.signerSubject == whole.signerSubject,
                          "a changed signature block vouches for nothing but what was signed");
  return 0;
}
