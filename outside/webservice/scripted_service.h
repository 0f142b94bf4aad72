#pragma once
// The web service's sign-in and session core as tests and the demo service share it:
// tokens and sessions as the service keeps them, every request of a session proved by
// the device key it is bound to, and routes for sign-in, renewal, resume and sign-out.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"
#include "outside/webservice/proof_checker.h"

namespace tarnwick::webservice {

// Kind prefixes of the tokens the service issues (each followed by 43 URL-safe characters).
struct TokenPrefixes {
  std::string access = "twat_";
  std::string refresh = "twrt_";
  std::string session = "twst_";
  std::string control = "twct_";
  std::string route = "twrr_";
  std::string callback = "twcb_";
  std::string emailDelivery = "twed_";
};

class ScriptedService {
 public:
  explicit ScriptedService(TokenPrefixes prefixes = {});
  // The handlers read this service's state: serving stops before it goes.
  virtual ~ScriptedService() { fixture_.stop(); }

  Fixture& fixture() { return fixture_; }
  const Fixture& fixture() const { return fixture_; }
  ProofChecker& checker() { return checker_; }
  const TokenPrefixes& prefixes() const { return prefixes_; }

  // A nativeSession for `thumbprint`, for a new session or a renewal of `sessionId`.
  nlohmann::ordered_json issue(const std::string& thumbprint, std::optional<std::string> sessionId = std::nullopt);
  // `prefix` and 43 random URL-safe characters.
  static std::string token(const std::string& prefix);
  static std::string randomUuid();
  // A live access token, presented with a proof of the key its session is bound to.
  bool accessValid(const RecordedRequest& request);
  // The session behind a valid access token, or nothing.
  std::optional<std::string> sessionOf(const RecordedRequest& request);

  std::atomic<int> refreshes{0};
  std::atomic<std::int64_t> accessLifetimeMs{300'000};
  std::atomic<bool> requireCode{false};
  std::atomic<int> refreshDelayMs{0};  // a slow renewal, so that overlapping ones would show

 private:
  void installRoutes();
  bool boundToProof(const std::string& sessionId, const RecordedRequest& request);

  TokenPrefixes prefixes_;
  Fixture fixture_;
  ProofChecker checker_;
  std::mutex mu_;
  std::map<std::string, std::string> refreshToSession_;
  std::map<std::string, std::string> accessToSession_;
  std::map<std::string, std::string> sessionThumb_;
};

std::int64_t nowMillis();

}  // namespace tarnwick::webservice
