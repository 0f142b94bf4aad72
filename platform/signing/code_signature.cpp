/*
 * Builds and checks the signature block that sits at the end of a program file. Signing hashes the
 * program, signs a text made of the hash and the names, optionally countersigns that signature,
 * and writes it all as JSON followed by its length and a magic. Verifying walks this layout
 * backwards from the end of the file, hashes what lies before the block and rebuilds the same
 * texts. Both directions therefore share signedMessage and timestampMessage. The block only names
 * its signer and authority; the keys come from the caller's trust store.
 */
#include "platform/signing/code_signature.h"

#include <array>
#include <cstring>
#include <fstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/json/strict_json.h"
#include "platform/signing/ed25519.h"
#include "base/encoding/sha256_stream.h"

namespace tarnwick::platform::signing {
namespace {

constexpr std::string_view kMagic = "TWCSIG01";
constexpr std::size_t kTrailerBytes = 16;
// Bounds the buffer that verification allocates from a length it has just read out of the file.
constexpr std::size_t kMaxBlockBytes = 64 * 1024;

// Signer and verifier must produce identical bytes here, so a change to the keys, the prefix or
// the serialisation makes signatures already issued fail. The prefix differs from the one in
// timestampMessage, which keeps a signature over one kind of text from passing as the other.
std::string signedMessage(const std::string& sha256, std::string_view signer, std::string_view subject, std::string_view name,
                          std::string_view version) {
  base::Json fields = base::Json::object();
  fields["productName"] = name;
  fields["productVersion"] = version;
  fields["sha256"] = sha256;
  fields["signer"] = signer;
  // Blocks without a subject keep the message they were always signed over.
  if (!subject.empty()) fields["subject"] = subject;
  return "tarnwick-code-signature-v1:" + base::dumpCompact(fields);
}

// The signature goes in as raw bytes, not as base64, which ties the time to that one signature. A
// time of 1700000000 gives "tarnwick-timestamp-v1:1700000000:" and then the bytes.
std::string timestampMessage(std::int64_t seconds, std::string_view signature) {
  return "tarnwick-timestamp-v1:" + std::to_string(seconds) + ":" + std::string(signature);
}

// Shifting makes the result independent of the machine's byte order: 300 is 0x012c and becomes 2c
// 01 and six zero bytes.
std::string encodeLength(std::uint64_t n) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out;
}

std::uint64_t decodeLength(const char* p) {
  std::uint64_t n = 0;
  // Starts at the highest byte, so 2c 01 and six zeros come back as 300. Without the unsigned
  // cast, a byte of 0x80 or more could be sign-extended over the higher bits.
  for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(p[i]);
  return n;
}

std::expected<std::string, std::string> makeBlockOf(const std::string& sha256, const SigningRequest& r) {
  auto sig = ed25519Sign(r.signer.seed, signedMessage(sha256, r.signer.simpleName, r.signer.subject, r.productName, r.productVersion));
  if (!sig) return std::unexpected(sig.error());
  base::Json block = base::Json::object();
  block["signer"] = r.signer.simpleName;
  if (!r.signer.subject.empty()) block["subject"] = r.signer.subject;
  block["productName"] = r.productName;
  block["productVersion"] = r.productVersion;
  block["sha256"] = sha256;
  block["signature"] = base::base64Encode(*sig);
  if (r.timestamper) {
    // The countersignature covers the signer's signature, so it can only be made after that one
    // exists.
    auto ts = ed25519Sign(r.timestamper->seed, timestampMessage(r.timestampSeconds, *sig));
    if (!ts) return std::unexpected(ts.error());
    base::Json t = base::Json::object();
    t["authority"] = r.timestamper->simpleName;
    t["time"] = r.timestampSeconds;
    t["signature"] = base::base64Encode(*ts);
    block["timestamp"] = t;
  }
  std::string text = base::dumpCompact(block);
  // The length counts the JSON alone, without the 16 trailer bytes that follow it.
  return text + encodeLength(text.size()) + std::string(kMagic);
}

// The block of a request; a request whose names are not UTF-8 is refused, not thrown out of.
std::expected<std::string, std::string> makeBlock(const std::string& sha256, const SigningRequest& r) {
  try {
    // Text that is not UTF-8 is rejected when the JSON is dumped, which happens once for the
    // message to sign and again for the finished block; the try spans both.
    return makeBlockOf(sha256, r);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("the signer's or the product's names are not UTF-8");
  }
}

// Both signatures are held decoded, as raw bytes. The authority and its signature are set
// together, so testing one optional is enough before using the other.
struct Block {
  std::string signer, subject, productName, productVersion, sha256, signature;
  std::optional<std::string> tsAuthority, tsSignature;
  std::int64_t tsTime = 0;
};

// Returns nothing for any departure from the expected shape, an unknown key included, and the
// caller then reports the file as not signed.
std::optional<Block> parseBlock(std::string_view text) {
  auto json = base::parseStrict(text, {.maxBytes = kMaxBlockBytes});
  if (!json || !base::checkKnownKeys(*json, {"signer", "subject", "productName", "productVersion", "sha256", "signature", "timestamp"}))
    return std::nullopt;
  Block b;
  auto s = base::stringMember(*json, "signer");
  auto n = base::stringMember(*json, "productName");
  auto v = base::stringMember(*json, "productVersion");
  auto h = base::stringMember(*json, "sha256");
  auto g = base::stringMember(*json, "signature");
  if (!s || !n || !v || !h || !g) return std::nullopt;
  auto sig = base::base64Decode(*g);
  if (!sig) return std::nullopt;
  std::string subject;
  if (json->contains("subject")) {
    auto sub = base::stringMember(*json, "subject");
    // The signer leaves an empty subject out, so an empty one in the block is refused; otherwise
    // two different blocks would stand for the same signed message.
    if (!sub || sub->empty()) return std::nullopt;
    subject = *sub;
  }
  b = Block{*s, subject, *n, *v, *h, *sig, std::nullopt, std::nullopt, 0};
  if (auto it = json->find("timestamp"); it != json->end()) {
    // A malformed time stamp discards the whole block, while a well-formed one that does not
    // verify only leaves timeStamped false.
    if (!base::checkKnownKeys(*it, {"authority", "time", "signature"})) return std::nullopt;
    auto a = base::stringMember(*it, "authority");
    auto t = base::intMember(*it, "time");
    auto ts = base::stringMember(*it, "signature");
    auto tsRaw = ts ? base::base64Decode(*ts) : std::expected<std::string, std::string>(std::unexpected(std::string()));
    if (!a || !t || !tsRaw) return std::nullopt;
    b.tsAuthority = *a;
    b.tsTime = *t;
    b.tsSignature = *tsRaw;
  }
  return b;
}

std::expected<std::string, std::string> hashRange(std::ifstream& in, std::uint64_t length) {
  base::Sha256Stream sha;
  std::vector<char> buf(1 << 20);
  // Callers arrive with the position elsewhere: at the end of the file when signing, just behind
  // the block when verifying.
  in.seekg(0);
  while (length > 0) {
    // Stops exactly at the given length, so the block and trailer stay out of the hash. A length
    // of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), length));
    in.read(buf.data(), want);
    if (in.gcount() != want) return std::unexpected("cannot read signed file");
    sha.update(buf.data(), static_cast<std::size_t>(want));
    length -= static_cast<std::uint64_t>(want);
  }
  return sha.finishHex();
}

}  // namespace

std::expected<SignatureVerdict, std::string> verifyFileSignature(const std::filesystem::path& path, const TrustStore& trust) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::uint64_t>(in.tellg());
  SignatureVerdict verdict;
  // The verdict starts as NotSigned, so the early returns up to the parsed block all report that
  // status rather than an error.
  if (size < kTrailerBytes) return verdict;
  std::array<char, kTrailerBytes> trailer{};
  in.seekg(static_cast<std::streamoff>(size - kTrailerBytes));
  if (!in.read(trailer.data(), trailer.size())) return std::unexpected("cannot read signed file");
  if (std::string_view(trailer.data() + 8, 8) != kMagic) return verdict;
  std::uint64_t blockLen = decodeLength(trailer.data());
  // The second test also keeps the subtraction below from wrapping. In a 1000-byte file with a
  // 300-byte block, the program is 1000 - 16 - 300 = 684 bytes long and the block starts at offset
  // 684.
  if (blockLen > kMaxBlockBytes || blockLen > size - kTrailerBytes) return verdict;
  std::uint64_t programLen = size - kTrailerBytes - blockLen;
  std::string blockText(blockLen, '\0');
  in.seekg(static_cast<std::streamoff>(programLen));
  if (!in.read(blockText.data(), static_cast<std::streamsize>(blockLen))) return std::unexpected("cannot read signed file");
  auto block = parseBlock(blockText);
  if (!block) return verdict;

  // Filled in before anything is checked, so that a refusal can say who the block names. Unless
  // the status is Valid, these are only the block's claims.
  verdict.signerSimpleName = block->signer;
  verdict.signerSubject = block->subject;
  verdict.productName = block->productName;
  verdict.productVersion = block->productVersion;
  auto digest = hashRange(in, programLen);
  if (!digest) return std::unexpected(digest.error());
  // Checked before the signature, so altered program bytes give HashMismatch even when the signer
  // is unknown.
  if (*digest != block->sha256) {
    verdict.status = SignatureStatus::HashMismatch;
    return verdict;
  }
  const auto* cert = trust.signer(block->signer);
  bool valid = cert && ed25519Verify(cert->publicKey, signedMessage(block->sha256, block->signer, block->subject, block->productName, block->productVersion),
                                     block->signature);
  verdict.status = valid ? SignatureStatus::Valid : SignatureStatus::NotTrusted;
  // A stamp is looked at only under a valid signature, and a failing one does not change the
  // status.
  if (valid && block->tsAuthority) {
    const auto* tsa = trust.timestamper(*block->tsAuthority);
    verdict.timeStamped = tsa && ed25519Verify(tsa->publicKey, timestampMessage(block->tsTime, block->signature), *block->tsSignature);
  }
  return verdict;
}

std::expected<void, std::string> signFileInPlace(const std::filesystem::path& path, const SigningRequest& request) {
  std::uint64_t size = 0;
  std::string digest;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    in.seekg(0, std::ios::end);
    size = static_cast<std::uint64_t>(in.tellg());
    // Covers everything in the file now. Signing a signed file thus treats the earlier block as
    // program bytes, and verification reads the last block.
    auto d = hashRange(in, size);
    if (!d) return std::unexpected(d.error());
    digest = *d;
  }
  // Built before the file is opened for writing, so a refused request leaves the file untouched.
  auto block = makeBlock(digest, request);
  if (!block) return std::unexpected(block.error());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(block->data(), static_cast<std::streamsize>(block->size()));
  // Closing first flushes the buffer, which lets the check below see a late write failure.
  out.close();
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<std::string, std::string> signatureTrailerFor(std::string_view programSha256Hex, const SigningRequest& request) {
  // The digest is taken as given and later compared as text, so upper-case digits would end in
  // HashMismatch.
  return makeBlock(std::string(programSha256Hex), request);
}

std::expected<std::string, std::string> signBytes(std::string_view program, const SigningRequest& request) {
  base::Sha256Stream sha;
  sha.update(program);
  auto block = makeBlock(sha.finishHex(), request);
  if (!block) return std::unexpected(block.error());
  return std::string(program) + *block;
}

}  // namespace tarnwick::platform::signing
