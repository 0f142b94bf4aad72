/*
 * Stands in for the web service in tests. Sign-in checks a fixed password and issues a session,
 * renewal swaps a refresh token for a new pair, and the other routes look up the presented access
 * token. Tokens lead to a session id, and the session id to the key thumbprint a request's proof
 * must match; these maps are shared between handlers under one mutex. The rest gives a test its Qt
 * application, temporary folder and client objects pointed at the scripted service.
 */
#include "app/desktop/pages/service_access/tests/service_fixture.h"

#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/jose/jwk.h"

namespace tarnwick::app::testing {
namespace {

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Dashes go in before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 hex digits. Each byte
// yields its high half first: 0xa7 becomes "a7".
std::string randomUuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

// Cuts the five characters of "DPoP " off the header. A missing header or another scheme gives an
// empty string, which the callers look up like any token and don't find.
std::string bearer(const webservice::RecordedRequest& r) {
  auto it = r.headers.find("authorization");
  if (it == r.headers.end() || !it->second.starts_with("DPoP ")) return {};
  return it->second.substr(5);
}

}  // namespace

void ensureApplication() {
  // QCoreApplication keeps references to argc and argv, so they must live as long as the
  // application, which is never deleted here.
  static int argc = 1;
  static char name[] = "app_service_access_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "service-access-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so path_ is taken from the buffer only
  // afterwards.
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// checker_ takes its origin from fixture_, so fixture_ must stay declared before it in the class.
ScriptedService::ScriptedService() : checker_({.origin = fixture_.origin()}) {
  checker_.install(fixture_);
  for (const char* path : {"/api/login", "/api/sign-in/start", "/api/sign-in/complete", "/api/email-sign-in/start",
                           "/api/email-sign-in/complete", "/api/session/refresh", "/api/logout"})
    checker_.requireProof(path);
  installRoutes();
}

TarnwickServiceSettings ScriptedService::settings() const {
  auto settings = *TarnwickServiceSettings::forOrigin(fixture_.origin());
  settings.caFile = fixture_.caFile().string();
  return settings;
}

// Only makes the string; a token is accepted once issue has recorded it in a map.
std::string ScriptedService::token(const std::string& prefix) {
  unsigned char b[32];
  RAND_bytes(b, sizeof b);
  return prefix + base::jose::base64Url(std::string_view(reinterpret_cast<char*>(b), sizeof b));
}

base::Json ScriptedService::issue(const std::string& thumbprint, std::optional<std::string> sessionId) {
  TarnwickServiceSettings s = settings();
  std::string id = sessionId.value_or(randomUuid());
  std::string refresh = token(s.refreshTokenPrefix);
  std::string access = token(s.accessTokenPrefix);
  {
    std::lock_guard l(mu_);
    refreshToSession_[refresh] = id;
    accessToSession_[access] = id;
    sessionThumb_.emplace(id, thumbprint);  // a renewal keeps the session's key
  }
  base::Json ns = base::Json::object();
  ns["tokenType"] = "DPoP";
  ns["accessToken"] = access;
  ns["refreshToken"] = refresh;
  // Milliseconds since the epoch: the default lifetime of 300000 puts it five minutes ahead. It
  // only informs the client, as accessValid looks at the map and not at the time.
  ns["accessExpiresAt"] = nowMillis() + accessLifetimeMs.load();
  ns["sessionId"] = id;
  ns["keyThumbprint"] = thumbprint;
  return ns;
}

// Caller holds mu_.
bool ScriptedService::boundToProof(const std::string& sessionId, const webservice::RecordedRequest& request) {
  auto it = sessionThumb_.find(sessionId);
  // A request that yields no thumbprint never equals the stored one, so it is refused like a wrong
  // key.
  return it != sessionThumb_.end() && webservice::ProofChecker::thumbprintOf(request) == it->second;
}

bool ScriptedService::accessValid(const webservice::RecordedRequest& request) {
  std::lock_guard l(mu_);
  auto it = accessToSession_.find(bearer(request));
  return it != accessToSession_.end() && boundToProof(it->second, request);
}

void ScriptedService::installRoutes() {
  fixture_.on("POST", "/api/login", [this](const webservice::RecordedRequest& r) {
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object and
    // so gets the 401 below.
    auto body = base::Json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("password", "") != "right") return webservice::Reply::json(401, R"({"mfaRequired":false})");
    // Reached only with the right password; any non-empty code then passes.
    if (requireCode && body.value("code", "").empty()) return webservice::Reply::json(401, R"({"mfaRequired":true})");
    base::Json reply = base::Json::object();
    reply["nativeSession"] = issue(*webservice::ProofChecker::thumbprintOf(r));
    reply["remembered"] = body.value("remember", false);
    return webservice::Reply::json(200, reply.dump());
  });
  fixture_.on("POST", "/api/session/refresh", [this](const webservice::RecordedRequest& r) {
    std::string presented = bearer(r);
    // Sleeps before taking mu_, so a slow renewal doesn't hold up other handlers.
    if (int delay = refreshDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::string id;
    {
      // Lookup and erase share one lock: of two overlapping renewals with the same token, one
      // succeeds and the other gets 401. The lock must end before issue, which takes the same
      // non-recursive mutex.
      std::lock_guard l(mu_);
      auto it = refreshToSession_.find(presented);
      if (it == refreshToSession_.end() || !boundToProof(it->second, r)) return webservice::Reply::json(401, R"({"error":"expired"})");
      id = it->second;
      refreshToSession_.erase(it);  // refresh tokens are single use
    }
    ++refreshes;
    base::Json reply = base::Json::object();
    reply["nativeSession"] = issue(*webservice::ProofChecker::thumbprintOf(r), id);
    return webservice::Reply::json(200, reply.dump());
  });
  // Captures the answer as a bare pointer, so pass string literals or other text that outlives the
  // route.
  auto authorized = [this](const char* answer) {
    return [this, answer](const webservice::RecordedRequest& r) {
      if (!accessValid(r)) return webservice::Reply::json(401, R"({"error":"unauthorized"})");
      return webservice::Reply::json(200, answer);
    };
  };
  fixture_.on("GET", "/api/me", authorized(R"({"email":"tech@example.test","role":"admin"})"));
  fixture_.on("POST", "/api/session/resume", authorized("{}"));
  fixture_.on("POST", "/api/logout", [this](const webservice::RecordedRequest& r) {
    std::lock_guard l(mu_);
    accessToSession_.erase(bearer(r));
    return webservice::Reply::json(200, "{}");
  });
}

ClientEnvironment::ClientEnvironment(const std::filesystem::path& root_, TarnwickServiceSettings settings_, base::Clock* lockClock)
    : root(root_), settings(std::move(settings_)) {
  // Reads the member settings, since the parameter settings_ has already been moved from.
  credentials = std::make_shared<TarnwickSystemCredentials>(
      settings, TarnwickSystemCredentialsOptions{root / "credentials", root / "support", lockClock});
  key = std::make_shared<TarnwickSystemDeviceKey>(settings.host(), root / "keys");
}

// Each client made here shares this environment's credentials and key objects; only the clock can
// differ.
std::shared_ptr<TarnwickApi> ClientEnvironment::makeApi(const base::Clock* clock) const {
  return std::make_shared<TarnwickApi>(TarnwickApiOptions{settings, credentials, key, clock});
}

}  // namespace tarnwick::app::testing
