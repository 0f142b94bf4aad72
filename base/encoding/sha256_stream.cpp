/*
 * Feeds data piece by piece into one OpenSSL digest context. A null context is the record of a
 * failure: from then on updates do nothing and the finishing calls return an empty string.
 */
#include "base/encoding/sha256_stream.h"

#include <openssl/evp.h>

#include "base/encoding/base64.h"

namespace tarnwick::base {

void Sha256Stream::Deleter::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
}

Sha256Stream::~Sha256Stream() = default;
// A moved-from stream is left with a null context, so it behaves like a failed one.
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
  if (ctx_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) ctx_.reset();
}

std::string Sha256Stream::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return {};
  // Prepares the same context for the next digest.
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256Stream::finishHex() {
  std::string digest = finish();
  return digest.empty() ? std::string() : hexEncode(digest);
}

}  // namespace tarnwick::base
