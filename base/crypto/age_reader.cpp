/*
 * Decrypts an age v1 file held in memory. The header is parsed into stanzas and a MAC, a stanza
 * that one of the identities can open gives the file key, that key checks the MAC over the header
 * bytes, and only then is the payload opened chunk by chunk. The parsed header keeps offsets into
 * the file, so the same buffer must be passed to the later steps. The error kind tells which stage
 * refused the file.
 */
#include "base/crypto/age_reader.h"

#include <optional>

#include "base/crypto/age_format.h"
#include "base/crypto/hpke.h"
#include "base/crypto/primitives.h"
#include "base/encoding/base64.h"

namespace tarnwick::base::crypto {
namespace {

// Compared with the line feed's offset from the start of the file, so it caps the whole header,
// not one line.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

struct Stanza {
  std::vector<std::string> args;
  std::string body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::string mac;
  std::size_t macInputLength = 0;  // bytes up to and including "---"
  std::size_t payloadOffset = 0;   // first byte after the header's last line feed
};

AgeError fail(AgeErrorKind kind, std::string message) { return AgeError{kind, std::move(message)}; }

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Hands out lines as views into the text, which must outlive them. A line without a line feed
// counts as missing, and position() is then unchanged.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    auto end = text_.find('\n', pos_);
    if (end == std::string_view::npos || end >= kMaxHeaderBytes) return std::nullopt;
    auto line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return line;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Splits at single spaces, so a leading, trailing or doubled space gives an empty argument and an
// error. A success holds at least one argument, which findFileKey relies on when it reads front().
std::expected<std::vector<std::string>, AgeError> splitArguments(std::string_view text) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (true) {
    auto space = text.find(' ', start);
    auto arg = text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (arg.empty()) return std::unexpected(fail(AgeErrorKind::Header, "empty stanza argument"));
    for (unsigned char c : arg)
      if (c < 33 || c > 126) return std::unexpected(fail(AgeErrorKind::Header, "invalid stanza argument character"));
    args.emplace_back(arg);
    if (space == std::string_view::npos) return args;
    start = space + 1;
  }
}

// Reads lines up to the first one shorter than 64 characters. A body of exactly 64 characters
// therefore needs an empty line after it; without one the next header line would be taken as body
// text.
std::expected<std::string, AgeError> readBody(LineReader& lines) {
  std::string text;
  while (true) {
    auto line = lines.next();
    if (!line) return std::unexpected(fail(AgeErrorKind::Header, "unterminated stanza body"));
    if (line->size() > age::kColumns) return std::unexpected(fail(AgeErrorKind::Header, "stanza body line too long"));
    for (char c : *line)
      if (!isBase64Char(c)) return std::unexpected(fail(AgeErrorKind::Header, "invalid stanza body character"));
    text.append(*line);
    if (line->size() < age::kColumns) break;
  }
  auto body = base64Decode(text, Base64Alphabet::Standard, false);
  if (!body) return std::unexpected(fail(AgeErrorKind::Header, "invalid stanza body encoding"));
  return *body;
}

std::expected<Header, AgeError> parseHeader(std::string_view file) {
  LineReader lines(file);
  auto version = lines.next();
  if (!version || *version != age::kVersionLine) return std::unexpected(fail(AgeErrorKind::Header, "not an age v1 file"));
  Header header;
  while (true) {
    std::size_t lineStart = lines.position();
    auto line = lines.next();
    if (!line) return std::unexpected(fail(AgeErrorKind::Header, "truncated age header"));
    if (line->starts_with("-> ")) {
      auto args = splitArguments(line->substr(3));
      if (!args) return std::unexpected(args.error());
      auto body = readBody(lines);
      if (!body) return std::unexpected(body.error());
      header.stanzas.push_back(Stanza{std::move(*args), std::move(*body)});
      continue;
    }
    if (!line->starts_with("--- ")) return std::unexpected(fail(AgeErrorKind::Header, "invalid age header line"));
    auto mac = base64Decode(line->substr(4), Base64Alphabet::Standard, false);
    if (!mac || mac->size() != age::kMacBytes) return std::unexpected(fail(AgeErrorKind::Header, "invalid header MAC encoding"));
    if (header.stanzas.empty()) return std::unexpected(fail(AgeErrorKind::Header, "age header without recipients"));
    header.mac = std::move(*mac);
    // The MAC covers the dashes but not the space after them: if this line starts at byte 200, the
    // input is bytes 0 to 202.
    header.macInputLength = lineStart + 3;
    header.payloadOffset = lines.position();
    return header;
  }
}

// An unwrapped file key, or none when the stanza is not for this identity.
std::expected<std::optional<std::string>, AgeError> unwrapHybrid(const Stanza& stanza, const hybrid::PrivateKey& key) {
  if (stanza.args.size() != 2) return std::unexpected(fail(AgeErrorKind::Header, "invalid mlkem768x25519 stanza"));
  auto enc = base64Decode(stanza.args[1], Base64Alphabet::Standard, false);
  if (!enc || enc->size() != hybrid::kEncBytes) return std::unexpected(fail(AgeErrorKind::Header, "invalid mlkem768x25519 share"));
  if (stanza.body.size() != age::kFileKeyBytes + kAeadTagBytes)
    return std::unexpected(fail(AgeErrorKind::Header, "invalid mlkem768x25519 body"));
  auto context = hpke::setupBaseRecipient(*enc, key, age::kHybridInfo);
  if (!context) return std::unexpected(fail(AgeErrorKind::Header, context.error()));
  auto fileKey = context->open("", stanza.body);
  // Failure to open is the normal result for a stanza made for another key, so it is reported as
  // no key and the search goes on.
  if (!fileKey) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*fileKey));
}

// Tries each identity on the hybrid stanzas in file order and returns the first file key that
// opens. Stanzas of other types are skipped, while a malformed hybrid stanza or an unusable seed
// ends the search with an error.
std::expected<std::string, AgeError> findFileKey(const Header& header, const std::vector<HybridIdentity>& identities) {
  std::vector<hybrid::PrivateKey> keys;
  for (const auto& id : identities) {
    auto key = hybrid::expandPrivateKey(id.seed);
    if (!key) return std::unexpected(fail(AgeErrorKind::NoMatch, key.error()));
    keys.push_back(std::move(*key));
  }
  for (const auto& stanza : header.stanzas) {
    if (stanza.args.front() != age::kHybridType) continue;
    for (const auto& key : keys) {
      auto fileKey = unwrapHybrid(stanza, key);
      if (!fileKey) return std::unexpected(fileKey.error());
      if (*fileKey) return std::move(**fileKey);
    }
  }
  return std::unexpected(fail(AgeErrorKind::NoMatch, "no identity matched any recipient"));
}

// Opens the chunks in order under nonces made of a counter and a last flag. 65,536 bytes of
// plaintext are one chunk, numbered 0 and last; 65,537 are chunk 0, not last, and chunk 1 with one
// byte.
std::expected<std::string, AgeError> decryptPayload(std::string_view payload, std::string_view fileKey) {
  if (payload.size() < age::kPayloadNonceBytes) return std::unexpected(fail(AgeErrorKind::Header, "missing payload nonce"));
  std::string key = age::payloadKey(fileKey, payload.substr(0, age::kPayloadNonceBytes));
  payload.remove_prefix(age::kPayloadNonceBytes);
  constexpr std::size_t sealedChunk = age::kChunkBytes + kAeadTagBytes;
  std::string plain;
  for (std::uint64_t counter = 0;; ++counter) {
    // A full chunk that ends the file is the last one; anything shorter must be.
    bool last = payload.size() <= sealedChunk;
    auto chunk = payload.substr(0, std::min(payload.size(), sealedChunk));
    // A file cut at a chunk border makes an earlier chunk look like the last; its nonce then
    // differs from the one used for sealing, and authentication fails.
    auto opened = aeadOpen(key, age::chunkNonce(counter, last), "", chunk);
    if (!opened) {
      cleanse(key);
      return std::unexpected(fail(AgeErrorKind::Payload, "payload chunk failed authentication"));
    }
    // Only an empty payload may have an empty last chunk. After full chunks it would be a second
    // encoding of the same data, since the final full chunk can carry the last flag itself.
    if (last && opened->empty() && counter > 0) {
      cleanse(key);
      return std::unexpected(fail(AgeErrorKind::Payload, "empty last payload chunk"));
    }
    plain += *opened;
    payload.remove_prefix(chunk.size());
    if (last) break;
  }
  cleanse(key);
  return plain;
}

std::expected<std::string, AgeError> finish(std::string_view file, const Header& header, std::string fileKey) {
  std::string expected = age::headerMac(fileKey, file.substr(0, header.macInputLength));
  if (!constantTimeEqual(expected, header.mac)) {
    cleanse(fileKey);
    return std::unexpected(fail(AgeErrorKind::HeaderMac, "header MAC mismatch"));
  }
  auto out = decryptPayload(file.substr(header.payloadOffset), fileKey);
  cleanse(fileKey);
  return out;
}

}  // namespace

std::expected<std::string, AgeError> ageDecrypt(std::string_view file, const std::vector<HybridIdentity>& identities) {
  auto header = parseHeader(file);
  if (!header) return std::unexpected(header.error());
  // payloadOffset never exceeds the file size, so the subtraction cannot wrap. Checking here
  // reports a cut-off file before the identities are tried.
  if (file.size() - header->payloadOffset < age::kPayloadNonceBytes)
    return std::unexpected(fail(AgeErrorKind::Header, "missing payload nonce"));
  auto fileKey = findFileKey(*header, identities);
  if (!fileKey) return std::unexpected(fileKey.error());
  return finish(file, *header, std::move(*fileKey));
}

std::expected<std::string, AgeError> ageDecryptWithFileKeyForTesting(std::string_view file, std::string_view fileKey) {
  auto header = parseHeader(file);
  if (!header) return std::unexpected(header.error());
  if (file.size() - header->payloadOffset < age::kPayloadNonceBytes)
    return std::unexpected(fail(AgeErrorKind::Header, "missing payload nonce"));
  return finish(file, *header, std::string(fileKey));
}

}  // namespace tarnwick::base::crypto
