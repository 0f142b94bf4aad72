/*
 * Wraps OpenSSL's EVP interface for Ed25519, with keys and signatures passed as raw byte strings.
 * Each call builds its own key and context and shares no state with the others; the handle types
 * release them on every return path. A seed from ed25519Generate feeds ed25519Sign, and the
 * matching public key feeds ed25519Verify.
 */
#include "platform/signing/ed25519.h"

#include <memory>

#include <openssl/evp.h>

#include "base/crypto/openssl_handles.h"

namespace tarnwick::platform::signing {
namespace {

using base::crypto::MdCtx;
using base::crypto::Pkey;
using base::crypto::PkeyCtx;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Sizes are checked first, so input of the wrong length is simply an invalid signature.
  if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL also wants the message in one
  // call, not in updates.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL reports errors with values other than 0 as well, so only exactly 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

std::expected<std::string, std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != kEd25519KeyBytes) return std::unexpected("Ed25519 private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return std::unexpected("cannot load Ed25519 private key");
  std::string sig(kEd25519SignatureBytes, '\0');
  // Passed in as the room available and set by OpenSSL to the bytes written.
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message), message.size()) != 1)
    return std::unexpected("Ed25519 signing failed");
  sig.resize(len);
  return sig;
}

std::expected<Ed25519KeyPair, std::string> ed25519Generate() {
  EVP_PKEY* raw = nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return std::unexpected("Ed25519 key generation failed");
  // Takes ownership at once, so a failed export below still frees the key.
  Pkey key(raw);
  Ed25519KeyPair pair{std::string(kEd25519KeyBytes, '\0'), std::string(kEd25519KeyBytes, '\0')};
  std::size_t n = kEd25519KeyBytes, m = kEd25519KeyBytes;
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.seed.data()), &n) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()), &m) != 1)
    return std::unexpected("cannot export Ed25519 key");
  return pair;
}

}  // namespace tarnwick::platform::signing
