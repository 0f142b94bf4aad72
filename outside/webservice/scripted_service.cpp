/*
 * Keeps three maps under mu_: refresh token to session, access token to session, and session to
 * the thumbprint of its key. Login and refresh hand out tokens through issue(), which fills the
 * maps, and sessionOf() accepts an access token only when the request's proof carries the
 * session's key. The checker is installed as the fixture's gate and does the verifying, so the
 * code here merely reads thumbprints.
 */
#include "outside/webservice/scripted_service.h"

#include <chrono>
#include <thread>

#include <openssl/rand.h>

#include "base/jose/jwk.h"

namespace tarnwick::webservice {
namespace {

// Gives an empty string for an absent header or another scheme. That matches no entry in the token
// maps, whose keys come from token() and are never empty.
std::string bearer(const RecordedRequest& r) {
  auto it = r.headers.find("authorization");
  if (it == r.headers.end() || !it->second.starts_with("DPoP ")) return {};
  return it->second.substr(5);
}

}  // namespace

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string ScriptedService::randomUuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

ScriptedService::ScriptedService(TokenPrefixes prefixes)
    : prefixes_(std::move(prefixes)), checker_({.origin = fixture_.origin()}) {
  checker_.install(fixture_);
  // These paths demand a proof even without a token. The login handler dereferences thumbprintOf()
  // without a test, so its path has to stay on this list.
  for (const char* path : {"/api/login", "/api/sign-in/start", "/api/sign-in/complete", "/api/email-sign-in/start",
                           "/api/email-sign-in/complete", "/api/session/refresh", "/api/logout"})
    checker_.requireProof(path);
  installRoutes();
}

std::string ScriptedService::token(const std::string& prefix) {
  unsigned char b[32];
  RAND_bytes(b, sizeof b);
  return prefix + base::jose::base64Url(std::string_view(reinterpret_cast<char*>(b), sizeof b));
}

// Locks mu_ only while it writes the maps, so callers must not hold it. With a sessionId the new
// tokens join that session; without one a new session begins.
nlohmann::ordered_json ScriptedService::issue(const std::string& thumbprint, std::optional<std::string> sessionId) {
  std::string id = sessionId.value_or(randomUuid());
  std::string refresh = token(prefixes_.refresh);
  std::string access = token(prefixes_.access);
  {
    std::lock_guard l(mu_);
    refreshToSession_[refresh] = id;
    accessToSession_[access] = id;
    sessionThumb_.emplace(id, thumbprint);  // a renewal keeps the session's key
  }
  nlohmann::ordered_json ns = nlohmann::ordered_json::object();
  ns["tokenType"] = "DPoP";
  ns["accessToken"] = access;
  ns["refreshToken"] = refresh;
  ns["accessExpiresAt"] = nowMillis() + accessLifetimeMs.load();
  ns["sessionId"] = id;
  ns["keyThumbprint"] = thumbprint;
  return ns;
}

// Caller holds mu_.
bool ScriptedService::boundToProof(const std::string& sessionId, const RecordedRequest& request) {
  auto it = sessionThumb_.find(sessionId);
  // A request without a readable proof yields nullopt, which equals no stored thumbprint, so it
  // counts as not bound.
  return it != sessionThumb_.end() && ProofChecker::thumbprintOf(request) == it->second;
}

bool ScriptedService::accessValid(const RecordedRequest& request) { return sessionOf(request).has_value(); }

std::optional<std::string> ScriptedService::sessionOf(const RecordedRequest& request) {
  std::lock_guard l(mu_);
  auto it = accessToSession_.find(bearer(request));
  // An unknown token and a known one shown with another key give the same empty result.
  if (it == accessToSession_.end() || !boundToProof(it->second, request)) return std::nullopt;
  return it->second;
}

void ScriptedService::installRoutes() {
  fixture_.on("POST", "/api/login", [this](const RecordedRequest& r) {
    // With exceptions turned off, bad JSON parses to a discarded value, which is not an object and
    // so ends in the 401 below.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("password", "") != "right") return Reply::json(401, R"({"mfaRequired":false})");
    // With requireCode set, a right password without a code gets mfaRequired true; any non-empty
    // code then passes.
    if (requireCode && body.value("code", "").empty()) return Reply::json(401, R"({"mfaRequired":true})");
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["nativeSession"] = issue(*ProofChecker::thumbprintOf(r));
    reply["remembered"] = body.value("remember", false);
    return Reply::json(200, reply.dump());
  });
  fixture_.on("POST", "/api/session/refresh", [this](const RecordedRequest& r) {
    std::string presented = bearer(r);
    // Sleeps before taking the lock, so overlapping renewals wait side by side. Of two with the
    // same token, the first to lock mu_ erases it and the second gets a 401.
    if (int delay = refreshDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::string id;
    {
      std::lock_guard l(mu_);
      auto it = refreshToSession_.find(presented);
      if (it == refreshToSession_.end() || !boundToProof(it->second, r)) return Reply::json(401, R"({"error":"expired"})");
      id = it->second;
      refreshToSession_.erase(it);  // refresh tokens are single use
    }
    ++refreshes;
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["nativeSession"] = issue(*ProofChecker::thumbprintOf(r), id);
    return Reply::json(200, reply.dump());
  });
  // The handler keeps answer as a bare pointer, so pass a string literal or text that outlives the
  // fixture.
  auto authorized = [this](const char* answer) {
    return [this, answer](const RecordedRequest& r) {
      if (!accessValid(r)) return Reply::json(401, R"({"error":"unauthorized"})");
      return Reply::json(200, answer);
    };
  };
  fixture_.on("GET", "/api/me", authorized(R"({"email":"tech@example.test","role":"admin"})"));
  fixture_.on("POST", "/api/session/resume", authorized("{}"));
  fixture_.on("POST", "/api/logout", [this](const RecordedRequest& r) {
    std::lock_guard l(mu_);
    // Erasing an unknown token does nothing, so a repeated sign-out that passes the gate is
    // answered with 200 as well.
    accessToSession_.erase(bearer(r));
    return Reply::json(200, "{}");
  });
}

}  // namespace tarnwick::webservice
