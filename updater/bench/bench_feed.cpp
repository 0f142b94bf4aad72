// Serves a signed Host release of a given size over TLS on loopback for the download
// benchmark. Prints one JSON line with what a client needs (origin, CA file, keys, the
// artifact's URL) and serves until its standard input closes.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/json/strict_json.h"
#include "outside/webservice/fixture.h"
#include "platform/signing/code_signature.h"
#include "platform/signing/ed25519.h"
#include "base/encoding/sha256_stream.h"

namespace tarnwick {
namespace {

// Both the length of the repeating pattern and the hashing step, so each step in the constructor
// starts at the beginning of the block.
constexpr std::size_t kBlock = 1 << 20;

// The installer's bytes: a fixed random block repeated, so any range is cheap to produce.
class Artifact {
 public:
  // The fixed seed makes the program bytes the same in each run of a given size. The signature
  // trailer is made from the digest of those bytes alone and then follows them in the artifact.
  Artifact(std::uint64_t programSize, const platform::signing::SigningRequest& request) : programSize_(programSize), block_(kBlock) {
    std::mt19937_64 rng(42);
    for (auto& c : block_) c = static_cast<char>(rng());
    base::Sha256Stream sha;
    for (std::uint64_t off = 0; off < programSize_; off += kBlock) sha.update(block_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, programSize_ - off)));
    signature_ = platform::signing::signatureTrailerFor(sha.finishHex(), request).value();
  }

  std::uint64_t size() const { return programSize_ + signature_.size(); }

  // Copies a range piece by piece across block boundaries and on into the trailer. Callers keep
  // offset + len within size(), because the trailer copy takes len as given.
  void read(std::uint64_t offset, char* buf, std::size_t len) const {
    while (len > 0) {
      if (offset >= programSize_) {
        std::memcpy(buf, signature_.data() + (offset - programSize_), len);
        return;
      }
      std::size_t inBlock = static_cast<std::size_t>(offset % kBlock);
      // Each piece ends at the request's end, the block's end or the program's end, whichever is
      // nearest. With a 2 MiB program, 10 bytes from offset 1048570 are copied as 6 from the
      // block's end, then 4 from its start.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({len, kBlock - inBlock, programSize_ - offset}));
      std::memcpy(buf, block_.data() + inBlock, n);
      buf += n;
      offset += n;
      len -= n;
    }
  }

  // Covers the trailer too, unlike the digest that was signed, and goes through read() so that it
  // describes the bytes a client downloads.
  std::string sha256Hex() const {
    base::Sha256Stream sha;
    std::vector<char> buf(kBlock);
    for (std::uint64_t off = 0; off < size(); off += kBlock) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size() - off));
      read(off, buf.data(), n);
      sha.update(buf.data(), n);
    }
    return sha.finishHex();
  }

 private:
  std::uint64_t programSize_;
  std::vector<char> block_;
  std::string signature_;
};

}  // namespace

int benchMain(int argc, char** argv) {
  // The size is given in MiB and shifted by 20 below, so the default of 256 means 268435456
  // program bytes before the trailer. Text that is not a number makes stoull throw.
  std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
  // The keys are new in each run, so a client has to take the public halves from the printed line;
  // saved ones do not match the next run.
  auto updateKey = *platform::signing::ed25519Generate();
  auto signingKey = *platform::signing::ed25519Generate();
  auto stampKey = *platform::signing::ed25519Generate();
  const std::string identity = "Ossling Remote Solutions Ltd.";
  platform::signing::SigningRequest request{{identity, signingKey.seed}, platform::signing::SigningKey{"Bench Stamps", stampKey.seed},
                                            1800000000, "Tarnwick Host (Ossling)", "0.3.49"};
  Artifact artifact(mib << 20, request);

  // Declared after the artifact and therefore destroyed before it: the stream callback holds a
  // reference to the artifact.
  webservice::Fixture service;
  service.serveStream("/updates/artifacts/host.exe", artifact.size(),
                      [&artifact](std::uint64_t offset, char* buf, std::size_t len) { artifact.read(offset, buf, len); });
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  base::Json manifest = base::Json::object();
  manifest["product"] = "host";
  manifest["platform"] = "windows";
  manifest["architecture"] = "amd64";
  manifest["version"] = "0.3.49";
  manifest["build"] = 214;
  manifest["issued"] = now - 60;
  // The manifest is built once at start, so a run left open for more than 86400 seconds, one day,
  // goes on serving an expired one.
  manifest["expires"] = now + 86400;
  // The update program takes only a port-less origin; its test build routes the name to
  // this fixture's port.
  const std::string origin = "https://localhost";
  manifest["url"] = origin + "/updates/artifacts/host.exe";
  manifest["sha256"] = artifact.sha256Hex();
  manifest["size"] = static_cast<std::int64_t>(artifact.size());
  // Serialized once, and the same bytes are both signed and encoded. Dumping the manifest again
  // for either use could give different bytes and break the signature.
  std::string payload = base::dumpCompact(manifest);
  base::Json envelope = base::Json::object();
  envelope["payload"] = base::base64Encode(payload);
  envelope["signature"] = base::base64Encode(*platform::signing::ed25519Sign(updateKey.seed, payload));
  service.reply("GET", "/updates/host-windows-amd64.json", webservice::Reply::json(200, base::dumpCompact(envelope)));

  base::Json info = base::Json::object();
  info["origin"] = origin;
  info["connectTo"] = "localhost:443:127.0.0.1:" + std::to_string(service.port());
  info["directUrl"] = service.origin() + "/updates/artifacts/host.exe";
  info["caFile"] = service.caFile().string();
  info["updateKey"] = base::base64Encode(updateKey.publicKey);
  info["signingTrust"] = identity + "=" + base::base64Encode(signingKey.publicKey);
  info["timestampTrust"] = "Bench Stamps=" + base::base64Encode(stampKey.publicKey);
  info["artifactUrl"] = manifest["url"];
  info["artifactBytes"] = manifest["size"];
  // Printed only after both routes are in place, so a client may connect as soon as it reads the
  // line. endl flushes it; in a pipe it could otherwise stay buffered while the loop below blocks.
  std::cout << base::dumpCompact(info) << std::endl;
  std::string line;
  // Input lines are ignored; only the end of input leaves the loop, and returning then destroys
  // the fixture.
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::benchMain(argc, argv); }
