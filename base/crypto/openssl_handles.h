/*
 * Gives OpenSSL objects unique_ptr owners, so they are released on early returns and when an
 * exception passes through, as the throwing checks in the primitives need.
 */
#pragma once
// Owning pointers for the OpenSSL objects this system uses; each frees with the
// library's own function.
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

namespace tarnwick::base::crypto {

// The free function is a template argument, so the deleter holds no state and needs no constructor
// argument.
template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* p) const {
    // unique_ptr skips the deleter for null, so a failed allocation never gets here.
    Free(p);
  }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, OpenSslFree<ECDSA_SIG_free>>;
using Bignum = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslFree<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OpenSslFree<OSSL_PARAM_free>>;

}  // namespace tarnwick::base::crypto
