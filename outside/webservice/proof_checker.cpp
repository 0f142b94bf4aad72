/*
 * Lets a request pass by returning nothing, or answers it with a 400 that names the fault or a 401
 * that carries the current nonce. check() decides whether a proof is needed and hands it to
 * verify(), which tests form, signature and claims before it touches shared state. The nonce, the
 * required paths, the seen identifiers and the counters sit behind mu_. That mutex is not
 * recursive, so code that holds it must not call a method that locks it again.
 */
#include "outside/webservice/proof_checker.h"

#include <algorithm>
#include <cctype>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/jose/compact_jws.h"
#include "base/jose/es256.h"
#include "base/jose/jwk.h"

namespace tarnwick::webservice {
namespace {

using base::Json;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string randomUrlSafe(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  return base::jose::base64Url(raw);
}

std::optional<std::string> header(const RecordedRequest& request, const std::string& name) {
  auto it = request.headers.find(name);
  if (it == request.headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> claimText(const Json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ProofChecker::ProofChecker(ProofCheckerOptions options) : options_(std::move(options)), nonce_(makeNonce()) {}

// Joins three parts with dots: a 13-digit millisecond stamp, 24 random bytes as 32 characters and
// 32 random bytes as 43. It takes no lock, so rotateNonce() can call it while holding mu_.
std::string ProofChecker::makeNonce() const {
  std::string stamp = std::to_string(nowMillis());
  // Pads on the left or keeps the last 13 digits: 999 becomes 0000000000999, and a 14-digit value
  // loses its first digit.
  stamp = std::string(stamp.size() < 13 ? 13 - stamp.size() : 0, '0') + stamp.substr(stamp.size() > 13 ? stamp.size() - 13 : 0);
  return stamp + "." + randomUrlSafe(24) + "." + randomUrlSafe(32).substr(0, 43);
}

void ProofChecker::install(Fixture& fixture) {
  // Both handlers capture this, so the checker must stay at its address for as long as the fixture
  // can call them.
  fixture.setGate([this](const RecordedRequest& r) { return check(r); });
  fixture.on("GET", options_.noncePath, [this](const RecordedRequest&) { return nonceReply(); });
}

void ProofChecker::requireProof(const std::string& path) {
  std::lock_guard l(mu_);
  requiredPaths_.insert(path);
}

void ProofChecker::rotateNonce() {
  std::lock_guard l(mu_);
  nonce_ = makeNonce();
}

void ProofChecker::challengeNext(int count) {
  std::lock_guard l(mu_);
  // Replaces the count instead of adding to it: a call with 2 and then one with 1 leave a single
  // forced challenge.
  forcedChallenges_ = count;
}

std::string ProofChecker::currentNonce() const {
  std::lock_guard l(mu_);
  return nonce_;
}

Reply ProofChecker::nonceReply() {
  Json body = Json::object();
  body["nonce"] = currentNonce();
  body["serverTime"] = nowMillis();
  return Reply::json(200, body.dump());
}

// Does not raise challenges_; only the challenges that verify() sends are counted.
Reply ProofChecker::challengeReply() {
  Json body = Json::object();
  body["code"] = "device_proof_required";
  body["nonce"] = currentNonce();
  body["serverTime"] = nowMillis();
  return Reply::json(401, body.dump());
}

std::vector<std::string> ProofChecker::failures() const {
  std::lock_guard l(mu_);
  return failures_;
}

std::size_t ProofChecker::provedRequests() const {
  std::lock_guard l(mu_);
  return proved_;
}

std::size_t ProofChecker::challengesSent() const {
  std::lock_guard l(mu_);
  return challenges_;
}

// Returns an optional so that check() and verify() can pass the refusal straight on. It locks mu_
// itself and must be called without it.
std::optional<Reply> ProofChecker::refuse(std::string reason) {
  {
    std::lock_guard l(mu_);
    failures_.push_back(reason);
  }
  Json body = Json::object();
  body["error"] = "Proof refused: " + reason;
  return Reply::json(400, body.dump());
}

std::optional<Reply> ProofChecker::check(const RecordedRequest& request) {
  // A client without a nonce cannot yet make an acceptable proof, so the path that hands one out
  // asks for none.
  if (request.path == options_.noncePath) return std::nullopt;
  auto proof = header(request, "dpop");
  if (!proof) {
    bool required;
    {
      // The lock ends with this block because refuse() below takes mu_ again.
      std::lock_guard l(mu_);
      required = requiredPaths_.count(request.path) > 0;
    }
    if (header(request, "authorization")) return refuse("a token without a proof on " + request.path);
    if (required) return refuse("no proof on " + request.path);
    return std::nullopt;
  }
  return verify(request, *proof);
}

std::optional<Reply> ProofChecker::verify(const RecordedRequest& request, const std::string& proof) {
  auto jws = base::jose::parseCompactJws(proof);
  if (!jws) return refuse("malformed proof: " + jws.error());
  const Json& h = jws->header;
  const Json& c = jws->claims;
  // claimText() gives nullopt for an absent or non-text member, and an empty optional equals no
  // string, so a missing typ or alg fails here too.
  if (h.size() != 3 || claimText(h, "typ") != "dpop+jwt" || claimText(h, "alg") != "ES256" || !h.contains("jwk"))
    return refuse("proof header is not typ dpop+jwt, alg ES256 and a jwk");
  // A proof names its public key only; a private member means the key has leaked.
  if (!h["jwk"].is_object() || h["jwk"].contains("d")) return refuse("proof key is not a public JWK");
  auto point = base::jose::pointFromJwk(h["jwk"]);
  if (!point) return refuse("proof key: " + point.error());
  if (!base::jose::verifyEs256(*point, jws->signingInput, jws->signature)) return refuse("bad proof signature");

  auto authorization = header(request, "authorization");
  // Without a token the proof holds jti, htm, htu, iat and nonce; with one, ath is added. An ath
  // on top of those five but without an authorization header makes 6 claims where 5 are expected,
  // and is refused.
  std::size_t expectedClaims = authorization ? 6 : 5;
  for (const auto& [key, value] : c.items()) {
    static const std::set<std::string> known{"jti", "htm", "htu", "iat", "nonce", "ath"};
    if (!known.count(key)) return refuse("unknown claim " + key);
  }
  if (c.size() != expectedClaims) return refuse("proof has " + std::to_string(c.size()) + " claims");
  if (claimText(c, "htm") != request.method) return refuse("htm does not match the method");
  if (claimText(c, "htu") != options_.origin + request.path) return refuse("htu does not match the URL");
  if (!c.contains("iat") || !c["iat"].is_number_integer()) return refuse("iat is not an integer");
  // iat counts seconds, the clock milliseconds. With the default window a proof 60 seconds off in
  // either direction passes and one 61 seconds off does not.
  std::int64_t skew = c["iat"].get<std::int64_t>() - nowMillis() / 1000;
  if (std::llabs(skew) > options_.iatWindow.count()) return refuse("iat outside its window");
  if (authorization) {
    if (!authorization->starts_with("DPoP ")) return refuse("authorization is not a DPoP token");
    // ath covers the token alone, so the scheme and its space, five characters, are cut off first:
    // of "DPoP abc" only abc is hashed.
    auto ath = base::jose::base64Url(base::sha256(authorization->substr(5)));
    if (claimText(c, "ath") != ath) return refuse("ath does not match the token");
  }
  auto jti = claimText(c, "jti");
  if (!jti || jti->size() < 16) return refuse("jti missing or short");

  std::lock_guard l(mu_);
  // Lookup and insertion are one step under the lock, so two requests with the same jti cannot
  // both pass. The jti is spent before the nonce is compared: a client that gets a challenge must
  // retry with a new one.
  if (!seenJti_.insert(*jti).second) {
    failures_.push_back("jti reused");
    return Reply::json(400, R"({"error":"Proof refused: jti reused"})");
  }
  // A stale nonce is answered with a challenge and not recorded in failures_. A forced challenge
  // is used up even if the nonce was stale anyway.
  if (claimText(c, "nonce") != nonce_ || forcedChallenges_ > 0) {
    if (forcedChallenges_ > 0) --forcedChallenges_;
    ++challenges_;
    Json body = Json::object();
    body["code"] = "device_proof_required";
    body["nonce"] = nonce_;
    body["serverTime"] = nowMillis();
    return Reply::json(401, body.dump());
  }
  ++proved_;
  return std::nullopt;
}

std::optional<std::string> ProofChecker::thumbprintOf(const RecordedRequest& request) {
  auto proof = header(request, "dpop");
  if (!proof) return std::nullopt;
  auto jws = base::jose::parseCompactJws(*proof);
  if (!jws || !jws->header.contains("jwk")) return std::nullopt;
  auto thumb = base::jose::jwkThumbprint(jws->header["jwk"]);
  if (!thumb) return std::nullopt;
  return *thumb;
}

}  // namespace tarnwick::webservice
