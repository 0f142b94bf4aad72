/*
 * Turns "name=key" lists into the keys that signatures are checked against, and finds them again
 * by name. The installed store is parsed from two build-time texts, one for signers and one for
 * time-stamp authorities, so an authority's key cannot vouch for a program unless it is listed in
 * both.
 */
#include "platform/signing/trust_store.h"

#include "base/encoding/base64.h"
#include "platform/signing/ed25519.h"

namespace tarnwick::platform::signing {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Names are compared exactly, and the first of two equal names wins. The pointer leads into the
// list and lasts only until the list changes or goes away.
const TrustedCertificate* findByName(const std::vector<TrustedCertificate>& list, std::string_view name) {
  for (const auto& c : list)
    if (c.simpleName == name) return &c;
  return nullptr;
}

// A broken setting trusts nothing rather than failing every caller differently.
std::vector<TrustedCertificate> listOrEmpty(std::string_view text) { return parseTrustList(text).value_or(std::vector<TrustedCertificate>{}); }

}  // namespace

const TrustedCertificate* TrustStore::signer(std::string_view name) const { return findByName(signers, name); }
const TrustedCertificate* TrustStore::timestamper(std::string_view name) const { return findByName(timestampers, name); }

std::expected<std::vector<TrustedCertificate>, std::string> parseTrustList(std::string_view text) {
  std::vector<TrustedCertificate> out;
  while (!trim(text).empty()) {
    auto end = text.find(';');
    auto entry = trim(text.substr(0, end));
    // The last entry needs no ";" after it; the rest then becomes empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Doubled separators, as in "a=...;;b=...", are skipped.
    if (entry.empty()) continue;
    // The first "=" ends the name, since base64 padding may put another at the end of the key.
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::unexpected("trust entry needs a name and a key");
    auto key = base::base64Decode(trim(entry.substr(eq + 1)));
    // One bad entry rejects the whole list, including the entries already parsed.
    if (!key || key->size() != kEd25519KeyBytes) return std::unexpected("trust entry key is not a base64 Ed25519 public key");
    out.push_back({std::string(trim(entry.substr(0, eq))), *key});
  }
  return out;
}

TrustStore installedTrustStore() {
  return TrustStore{listOrEmpty(TARNWICK_CODE_SIGNING_TRUST), listOrEmpty(TARNWICK_TIMESTAMP_TRUST)};
}

}  // namespace tarnwick::platform::signing
