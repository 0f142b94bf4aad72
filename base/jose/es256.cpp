/*
 * Converts ECDSA signatures between raw r || s and DER, and verifies raw ones with OpenSSL.
 * verifyEs256 turns the point into a key and the raw signature into DER, because OpenSSL's verify
 * call takes DER. OpenSSL objects sit in owning handles, so early returns free them; the places
 * where ownership moves or is only borrowed need care when changed.
 */
#include "base/jose/es256.h"

#include "base/crypto/openssl_handles.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace tarnwick::base::jose {
namespace {

using crypto::Bignum;
using crypto::EcdsaSig;
using crypto::MdCtx;
using crypto::ParamBuilder;
using crypto::Params;
using crypto::Pkey;
using crypto::PkeyCtx;

// Returns null on any failure. The length is tested before the first byte is read, so an empty
// view is never indexed.
Pkey publicKeyFromPoint(std::string_view point) {
  if (point.size() != kP256PointBytes || point[0] != 0x04) return nullptr;
  ParamBuilder bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return Pkey(raw);
}

}  // namespace

std::expected<std::string, std::string> derToRawSignature(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  // d2i_ECDSA_SIG moves `p` past what it parsed, so anything but the exact end means trailing
  // bytes, which are refused.
  if (!sig || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    return std::unexpected("malformed DER signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are borrowed from `sig` and must not be freed here.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::string out(kEs256RawSignatureBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // BN_bn2binpad fills with leading zeros, so a 31-byte value gets one zero byte in front; it
  // returns -1 when the value needs more than 32 bytes.
  if (BN_bn2binpad(r, o, kEs256CoordinateBytes) < 0 || BN_bn2binpad(s, o + kEs256CoordinateBytes, kEs256CoordinateBytes) < 0)
    return std::unexpected("signature value out of range");
  return out;
}

std::expected<std::string, std::string> rawToDerSignature(std::string_view raw) {
  if (raw.size() != kEs256RawSignatureBytes) return std::unexpected("raw signature must be 64 bytes");
  const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
  Bignum r(BN_bin2bn(in, kEs256CoordinateBytes, nullptr));
  Bignum s(BN_bin2bn(in + kEs256CoordinateBytes, kEs256CoordinateBytes, nullptr));
  EcdsaSig sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On failure the handles still free
  // them; after success they must be released, or both numbers would be freed twice.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::unexpected("signature conversion failed");
  r.release();  // owned by sig now
  s.release();
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the buffer itself, hence the OPENSSL_free after the copy.
  // The length varies, as DER drops leading zeros and adds one before a set top bit.
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::unexpected("signature conversion failed");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

bool verifyEs256(std::string_view point65, std::string_view message, std::string_view rawSignature) {
  auto key = publicKeyFromPoint(point65);
  auto der = rawToDerSignature(rawSignature);
  if (!key || !der) return false;
  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  // The call gives 1 for a match, 0 for a mismatch and possibly a negative value for an error;
  // comparing with 1 turns the last two into false.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tarnwick::base::jose
