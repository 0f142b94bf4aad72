#pragma once
// Checks the proof of possession that every request of a device-bound sign-in carries,
// as the web service does: the ES256 signature over the JWK in the proof's header, the
// method, the URL without its query, the current nonce, the hash of the access token,
// the issue time within its window, and an identifier never seen before. Installed as
// a fixture's gate; it also answers the nonce path.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice {

struct ProofCheckerOptions {
  std::string origin;                      // the fixture's origin, the prefix of every htu
  std::chrono::seconds iatWindow{60};      // allowed distance of iat from the service clock
  std::string noncePath = "/api/session/nonce";
};

class ProofChecker {
 public:
  explicit ProofChecker(ProofCheckerOptions options);

  // Becomes `fixture`'s gate and serves GET on the nonce path.
  void install(Fixture& fixture);

  // A refusal for `request`, or nullopt to let it through. A request without a proof
  // passes unless it presents a token or its path requires a proof.
  std::optional<Reply> check(const RecordedRequest& request);

  // Requests to `path` must carry a proof even without a token (sign-in paths).
  void requireProof(const std::string& path);
  // Makes the current nonce stale; the next proof is answered with a fresh challenge.
  void rotateNonce();
  // Answers the next `count` proved requests with a challenge even when their nonce is current.
  void challengeNext(int count);

  std::string currentNonce() const;
  Reply nonceReply();
  Reply challengeReply();

  // Reasons of every refused proof (empty while every proof was sound).
  std::vector<std::string> failures() const;
  std::size_t provedRequests() const;
  std::size_t challengesSent() const;
  // The JWK thumbprint of the proof on `request` (no verification).
  static std::optional<std::string> thumbprintOf(const RecordedRequest& request);

 private:
  std::optional<Reply> refuse(std::string reason);
  std::optional<Reply> verify(const RecordedRequest& request, const std::string& proof);
  std::string makeNonce() const;

  ProofCheckerOptions options_;
  mutable std::mutex mu_;
  std::string nonce_;
  std::set<std::string> requiredPaths_;
  std::set<std::string> seenJti_;
  std::vector<std::string> failures_;
  std::size_t proved_ = 0;
  std::size_t challenges_ = 0;
  int forcedChallenges_ = 0;
};

}  // namespace tarnwick::webservice
