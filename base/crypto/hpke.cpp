/*
 * Sets up HPKE base-mode contexts and encrypts or decrypts a run of messages with them. The sender
 * setup encapsulates to the recipient's public key and the recipient setup decapsulates `enc`;
 * both pass the shared secret and `info` through the same key schedule, so equal inputs give equal
 * keys and base nonces. A Context then takes each nonce from its own counter, which is not sent
 * along, so messages must be opened in the order they were sealed.
 */
#include "base/crypto/hpke.h"

#include "base/crypto/primitives.h"

namespace tarnwick::base::crypto::hpke {
namespace {

// "HPKE" || kem 0x647a || kdf 0x0001 || aead 0x0003
const std::string kSuiteId = std::string("HPKE") + std::string("\x64\x7a\x00\x01\x00\x03", 6);

std::string labeledExtract(std::string_view salt, std::string_view label, std::string_view ikm) {
  std::string in = "HPKE-v1" + kSuiteId;
  in.append(label).append(ikm);
  std::string out = hkdfExtract(salt, in);
  cleanse(in);
  return out;
}

std::string labeledExpand(std::string_view prk, std::string_view label, std::string_view info, std::size_t length) {
  std::string in;
  // The output length goes in front as two big-endian bytes, so 32 becomes 00 20, and asking for
  // another length gives unrelated output.
  in.push_back(static_cast<char>((length >> 8) & 0xFF));
  in.push_back(static_cast<char>(length & 0xFF));
  in += "HPKE-v1" + kSuiteId;
  in.append(label).append(info);
  return hkdfExpand(prk, in, length);
}

Context keySchedule(std::string sharedSecret, std::string_view info) {
  // The leading zero byte stands for base mode. With the two 32-byte hashes the context is 65
  // bytes long; the empty psk_id is still hashed.
  std::string context(1, '\0');
  context += labeledExtract("", "psk_id_hash", "");
  context += labeledExtract("", "info_hash", info);
  std::string secret = labeledExtract(sharedSecret, "secret", "");
  Context out(labeledExpand(secret, "key", context, kAeadKeyBytes), labeledExpand(secret, "base_nonce", context, kAeadNonceBytes));
  cleanse(secret);
  cleanse(sharedSecret);
  return out;
}

}  // namespace

Context::~Context() { cleanse(key_); }

std::string Context::nextNonce() {
  std::string nonce = baseNonce_;
  // XORs the counter big-endian into the last eight bytes: sequence 258 (0x0102) alters the last
  // byte by 02 and the one before it by 01.
  for (int i = 0; i < 8; ++i)
    nonce[nonce.size() - 1 - i] = static_cast<char>(static_cast<unsigned char>(nonce[nonce.size() - 1 - i]) ^ ((sequence_ >> (8 * i)) & 0xFF));
  ++sequence_;
  return nonce;
}

std::string Context::seal(std::string_view aad, std::string_view plaintext) {
  return aeadSeal(key_, nextNonce(), aad, plaintext);
}

std::expected<std::string, std::string> Context::open(std::string_view aad, std::string_view ciphertext) {
  auto out = aeadOpen(key_, nextNonce(), aad, ciphertext);
  if (!out) --sequence_;  // a failed open does not consume a sequence number
  return out;
}

std::expected<Sender, std::string> setupBaseSenderDerand(std::string_view recipientPublicKey, std::string_view info, std::string_view ikmE) {
  auto kem = hybrid::encapsulateDerand(recipientPublicKey, ikmE);
  if (!kem) return std::unexpected(kem.error());
  return Sender{kem->enc, keySchedule(std::move(kem->sharedSecret), info)};
}

std::expected<Sender, std::string> setupBaseSender(std::string_view recipientPublicKey, std::string_view info) {
  std::string ikmE = randomBytes(hybrid::kEphemeralBytes);
  auto out = setupBaseSenderDerand(recipientPublicKey, info, ikmE);
  cleanse(ikmE);
  return out;
}

std::expected<Context, std::string> setupBaseRecipient(std::string_view enc, const hybrid::PrivateKey& key, std::string_view info) {
  auto ss = hybrid::decapsulate(key, enc);
  if (!ss) return std::unexpected(ss.error());
  return keySchedule(std::move(*ss), info);
}

}  // namespace tarnwick::base::crypto::hpke
