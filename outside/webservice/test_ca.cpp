/*
 * Makes a short-lived certificate authority and a server certificate signed by it, and writes both
 * certificates and the server's key as PEM files into a new temporary folder. The authority comes
 * first because its name, key identifier and key go into the server certificate. Its private key
 * is never written and is freed when create() returns. Failures found by checkCaStep() leave as
 * exceptions.
 */
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice {
namespace {

// These deleters let unique_ptr free the OpenSSL objects even when checkCaStep() throws halfway.
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void checkCaStep(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Pkey newKey() {
  Pkey k(EVP_EC_gen("P-256"));
  checkCaStep(k != nullptr, "key generation");
  return k;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL where to derive values from: "hash" uses the subject's public key
  // and "keyid" the issuer's key identifier. Both must be in place before addExt() runs.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  checkCaStep(ext != nullptr, "extension");
  // OpenSSL adds a copy, so the original is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  Cert c(X509_new());
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  std::random_device rd;
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), static_cast<long>(rd() & 0x7fffffff));
  // Starting an hour back lets a client whose clock is slightly behind accept the certificate; it
  // ends seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // With no issuer the certificate names itself, so the subject must be filled in before this
  // point.
  X509* iss = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(iss));
  if (ca) {
    addExt(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    addExt(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c.get(), iss, NID_key_usage, "critical,digitalSignature");
    addExt(c.get(), iss, NID_ext_key_usage, "serverAuth");
    addExt(c.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:*.s3.localhost");
    addExt(c.get(), iss, NID_authority_key_identifier, "keyid");
  }
  // The signature covers all the fields above, so signing comes last.
  checkCaStep(X509_sign(c.get(), issuerKey, EVP_sha256()) > 0, "signing");
  return c;
}

void writePem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "w");
  checkCaStep(f != nullptr, "open output");
  // A null cert selects the key, which is written unencrypted. The result is checked only after
  // the file is closed, so a throw leaks no handle.
  bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  checkCaStep(ok, "write PEM");
}

}  // namespace

TestCa TestCa::create() {
  TestCa out;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw-ca-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
  checkCaStep(::mkdtemp(tmpl.data()) != nullptr, "temporary folder");
  out.dir = tmpl;
  Pkey caKey = newKey();
  Cert ca = newCert(caKey.get(), "Tarnwick Test CA", nullptr, caKey.get(), true);
  Pkey serverKey = newKey();
  Cert server = newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
  out.caCert = out.dir / "ca.pem";
  out.serverCert = out.dir / "server.pem";
  out.serverKey = out.dir / "server-key.pem";
  writePem(out.caCert, ca.get(), nullptr);
  writePem(out.serverCert, server.get(), nullptr);
  writePem(out.serverKey, nullptr, serverKey.get());
  return out;
}

}  // namespace tarnwick::webservice
