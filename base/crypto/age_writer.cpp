/*
 * Encrypts a stream to hybrid recipients in age v1 form. start() wraps one random file key for
 * each recipient and sends the header, write() gathers plaintext into chunks, and close() seals
 * whatever is left as the last chunk. The calls must come in that order, and the destructor does
 * not call close(): without it the file has no last chunk and the reader refuses it.
 */
#include "base/crypto/age_writer.h"

#include "base/crypto/age_format.h"
#include "base/crypto/hpke.h"
#include "base/crypto/primitives.h"
#include "base/encoding/base64.h"

namespace tarnwick::base::crypto {

struct AgeWriter::State {
  ByteSink sink;
  std::string payloadKey;
  std::string buffer;
  std::uint64_t counter = 0;
  bool closed = false;
  bool failed = false;  // a chunk that did not reach the sink cannot be sealed again
  ~State() { cleanse(payloadKey); cleanse(buffer); }
};

AgeWriter::AgeWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AgeWriter::AgeWriter(AgeWriter&&) noexcept = default;
AgeWriter& AgeWriter::operator=(AgeWriter&&) noexcept = default;
AgeWriter::~AgeWriter() = default;

namespace {

std::expected<std::string, std::string> hybridStanza(const HybridRecipient& recipient, std::string_view fileKey) {
  auto sender = hpke::setupBaseSender(recipient.publicKey, age::kHybridInfo);
  if (!sender) return std::unexpected(sender.error());
  std::string body = sender->context.seal("", fileKey);
  std::string stanza = "-> ";
  stanza.append(age::kHybridType).append(" ");
  stanza += base64Encode(sender->enc, Base64Alphabet::Standard, false);
  stanza += "\n";
  stanza += age::wrapBody(body);
  return stanza;
}

}  // namespace

std::expected<AgeWriter, std::string> AgeWriter::start(const std::vector<HybridRecipient>& recipients, ByteSink sink) {
  if (recipients.empty()) return std::unexpected("no age recipients");
  std::string fileKey = randomBytes(age::kFileKeyBytes);
  std::string header(age::kVersionLine);
  header += "\n";
  for (const auto& r : recipients) {
    auto stanza = hybridStanza(r, fileKey);
    if (!stanza) {
      cleanse(fileKey);
      return std::unexpected(stanza.error());
    }
    header += *stanza;
  }
  // The MAC is taken while the header ends in these dashes; the space and the MAC itself are added
  // afterwards.
  header += "---";
  std::string mac = age::headerMac(fileKey, header);
  header += " " + base64Encode(mac, Base64Alphabet::Standard, false) + "\n";
  std::string nonce = randomBytes(age::kPayloadNonceBytes);
  header += nonce;

  auto state = std::make_unique<State>();
  state->payloadKey = age::payloadKey(fileKey, nonce);
  cleanse(fileKey);
  state->sink = std::move(sink);
  // The buffer never grows past one chunk, so it is not reallocated and leaves no copies of
  // plaintext behind.
  state->buffer.reserve(age::kChunkBytes);
  if (auto ok = state->sink(header); !ok) return std::unexpected(ok.error());
  return AgeWriter(std::move(state));
}

std::expected<void, std::string> AgeWriter::sealChunk(bool last) {
  // The counter advances whether or not the sink accepts the chunk, so a failed chunk's nonce is
  // not used again.
  std::string sealed = aeadSeal(state_->payloadKey, age::chunkNonce(state_->counter++, last), "", state_->buffer);
  state_->buffer.clear();
  auto ok = state_->sink(sealed);
  if (!ok) state_->failed = true;
  return ok;
}

// On a new writer, 65,536 bytes only fill the buffer; one more byte seals them as chunk 0 and then
// waits in the buffer itself.
std::expected<void, std::string> AgeWriter::write(std::string_view data) {
  if (!state_ || state_->closed || state_->failed) return std::unexpected("age writer is closed");
  while (!data.empty()) {
    // A full chunk is sealed only once more data shows that it is not the last one.
    if (state_->buffer.size() == age::kChunkBytes)
      if (auto ok = sealChunk(false); !ok) return ok;
    std::size_t n = std::min(data.size(), age::kChunkBytes - state_->buffer.size());
    state_->buffer.append(data.substr(0, n));
    data.remove_prefix(n);
  }
  return {};
}

std::expected<void, std::string> AgeWriter::close() {
  if (!state_ || state_->closed || state_->failed) return std::unexpected("age writer is closed");
  // Set before sealing, so a close that fails at the sink cannot be repeated.
  state_->closed = true;
  return sealChunk(true);
}

}  // namespace tarnwick::base::crypto
