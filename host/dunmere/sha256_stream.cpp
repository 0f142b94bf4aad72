/*
 * Computes SHA-256 over bytes fed in pieces, using one OpenSSL context that lives as long as the
 * stream's implementation object.
 */
#include "host/dunmere/sha256_stream.h"

#include <openssl/evp.h>

#include "base/encoding/base64.h"

namespace tarnwick::dunmere {

struct Sha256Stream::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
// Defaulted here, where Impl is a complete type that unique_ptr can delete.
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::string Sha256Stream::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256Stream::finishHex() { return base::hexEncode(finish()); }

}  // namespace tarnwick::dunmere
