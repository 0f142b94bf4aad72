/*
 * Wraps OpenSSL's hashes, HMAC, X25519, ChaCha20-Poly1305 and random generator in functions on
 * byte strings, and builds HKDF on top of HMAC. Failures come out in two ways: require throws when
 * the library fails or a caller breaks a size rule, while x25519 and aeadOpen return an error for
 * bad peer keys or messages. Contexts live in owning handles, so a throw releases them.
 */
#include "base/crypto/primitives.h"

#include "base/crypto/openssl_handles.h"

#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace tarnwick::base::crypto {
namespace {


// A failing primitive with valid sizes means the library itself is broken; there is
// no sensible way to go on, so it is a hard error rather than a returned value.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("crypto primitive failed: ") + what);
}

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// xofLen selects the mode: 0 means a fixed-size hash whose length comes from md, and a positive
// value means that many bytes of SHAKE output. A zero-length SHAKE request therefore does not
// reach the XOF branch.
std::string digest(const EVP_MD* md, std::string_view data, std::size_t xofLen) {
  MdCtx ctx(EVP_MD_CTX_new());
  require(ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1, "digest init");
  require(EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1, "digest update");
  if (xofLen > 0) {
    std::string out(xofLen, '\0');
    require(EVP_DigestFinalXOF(ctx.get(), u8(out), out.size()) == 1, "xof final");
    return out;
  }
  std::string out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(ctx.get(), u8(out), &len) == 1, "digest final");
  return out;
}

}  // namespace

std::string sha3_256(std::string_view data) { return digest(EVP_sha3_256(), data, 0); }
std::string sha3_512(std::string_view data) { return digest(EVP_sha3_512(), data, 0); }
std::string shake128(std::string_view data, std::size_t outLen) { return digest(EVP_shake128(), data, outLen); }
std::string shake256(std::string_view data, std::size_t outLen) { return digest(EVP_shake256(), data, outLen); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  require(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(), u8(out), &len) != nullptr, "hmac");
  return out;
}

std::string hkdfExtract(std::string_view salt, std::string_view ikm) {
  // RFC 5869: an empty salt means a block of zeros, which HMAC pads to anyway.
  return hmacSha256(salt, ikm);
}

std::string hkdfExpand(std::string_view prk, std::string_view info, std::size_t outLen) {
  // The block counter is a single byte that starts at 1, so HKDF can give at most 255 blocks of 32
  // bytes, 8160 in all.
  require(outLen <= 255 * 32, "hkdf length");
  std::string out, block;
  // Each block is an HMAC over the previous block, info and the counter; the first has no previous
  // block. For 42 bytes the loop runs twice and the 64 bytes are cut to 42.
  for (unsigned char counter = 1; out.size() < outLen; ++counter) {
    std::string input = block;
    input.append(info);
    input.push_back(static_cast<char>(counter));
    block = hmacSha256(prk, input);
    out += block;
  }
  out.resize(outLen);
  return out;
}

std::string hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t outLen) {
  std::string prk = hkdfExtract(salt, ikm);
  std::string out = hkdfExpand(prk, info, outLen);
  cleanse(prk);
  return out;
}

// A private key of the wrong size throws here, whereas x25519 returns an error for the same
// mistake. Callers of this function must check the length beforehand.
std::string x25519Public(std::string_view privateKey) {
  require(privateKey.size() == kX25519Bytes, "x25519 key size");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(privateKey), privateKey.size()));
  require(key != nullptr, "x25519 key");
  std::string out(kX25519Bytes, '\0');
  std::size_t len = out.size();
  require(EVP_PKEY_get_raw_public_key(key.get(), u8(out), &len) == 1 && len == kX25519Bytes, "x25519 public");
  return out;
}

// Both parties get the same 32 bytes when each combines its own private key with the other's
// public key. The raw result should go through a hash or KDF before use as a key, as the hybrid
// combiner does.
std::expected<std::string, std::string> x25519(std::string_view privateKey, std::string_view peerPublic) {
  if (privateKey.size() != kX25519Bytes || peerPublic.size() != kX25519Bytes) return std::unexpected("invalid X25519 key size");
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(privateKey), privateKey.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peerPublic), peerPublic.size()));
  if (!mine || !peer) return std::unexpected("invalid X25519 key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  std::string out(kX25519Bytes, '\0');
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), u8(out), &len) != 1 || len != kX25519Bytes)
    return std::unexpected("X25519 agreement failed");
  // A low-order peer point yields all zeros: the peer would control the secret.
  if (constantTimeEqual(out, std::string(kX25519Bytes, '\0'))) return std::unexpected("X25519 agreement gave the zero secret");
  return out;
}

// Returns the ciphertext, as long as the plaintext, followed by the 16-byte tag. A nonce must not
// be used for two different messages under one key; keeping it unique is up to the caller.
std::string aeadSeal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plaintext) {
  require(key.size() == kAeadKeyBytes && nonce.size() == kAeadNonceBytes, "aead sizes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  require(ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, u8(key), u8(nonce)) == 1, "aead init");
  int len = 0;
  // A null output pointer marks the input as associated data, which has to be fed in before any
  // plaintext.
  if (!aad.empty()) require(EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1, "aead aad");
  std::string out(plaintext.size() + kAeadTagBytes, '\0');
  if (!plaintext.empty())
    require(EVP_EncryptUpdate(ctx.get(), u8(out), &len, u8(plaintext), static_cast<int>(plaintext.size())) == 1, "aead update");
  // A stream cipher has no bytes left to write at this point; the call completes the tag, which
  // can be read only afterwards.
  require(EVP_EncryptFinal_ex(ctx.get(), u8(out) + plaintext.size(), &len) == 1, "aead final");
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagBytes, u8(out) + plaintext.size()) == 1, "aead tag");
  return out;
}

std::expected<std::string, std::string> aeadOpen(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed) {
  // Anything shorter than a tag is refused first, since the subtraction below would otherwise wrap
  // around. Exactly 16 bytes is valid and stands for an empty plaintext.
  if (key.size() != kAeadKeyBytes || nonce.size() != kAeadNonceBytes || sealed.size() < kAeadTagBytes)
    return std::unexpected("invalid sealed message");
  std::size_t n = sealed.size() - kAeadTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  require(ctx && EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, u8(key), u8(nonce)) == 1, "aead init");
  int len = 0;
  if (!aad.empty()) require(EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1, "aead aad");
  std::string out(n, '\0');
  // The plaintext is written before the tag has been verified, so `out` must not leave this
  // function until the final call succeeds.
  if (n > 0) require(EVP_DecryptUpdate(ctx.get(), u8(out), &len, u8(sealed), static_cast<int>(n)) == 1, "aead update");
  // The control call takes a non-const pointer, hence the copy. The tag has to be set before the
  // final call, which does the comparison.
  std::string tag(sealed.substr(n));
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagBytes, tag.data()) == 1, "aead tag");
  if (EVP_DecryptFinal_ex(ctx.get(), u8(out) + n, &len) != 1) {
    cleanse(out);
    return std::unexpected("message authentication failed");
  }
  return out;
}

// Throws if the generator fails, so callers never go on with the zero-filled buffer.
std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  require(RAND_bytes(u8(out), static_cast<int>(n)) == 1, "random");
  return out;
}

// Different lengths return at once, so only the contents are compared in constant time; lengths
// must not be secret.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// OPENSSL_cleanse is used because a plain memset on a string about to be destroyed may be
// optimised away. The string keeps its length and holds zeros afterwards.
void cleanse(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace tarnwick::base::crypto
