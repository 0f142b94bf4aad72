/*
 * Feeds chunks of data into an OpenSSL digest context that the object owns. All updates must come
 * before finishHex, which finalises the context.
 */
#include "platform/signing/sha256_stream.h"

#include <openssl/evp.h>

#include "base/encoding/base64.h"

namespace tarnwick::platform::signing {

// Defined here so that the header can do with a forward declaration of the context type.
void Sha256Stream::Deleter::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
  if (ctx_) EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

std::string Sha256Stream::finishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed context yields an empty text, which never equals a digest.
  if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return {};
  // SHA-256 fills 32 bytes of the larger buffer, hence 64 digits.
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace tarnwick::platform::signing
