// The account server as the core reaches it: the requests the UI hands to the core (its
// HTTP road), and the provider sign-in the core carries out. Requests run on threads of
// their own, never under the core's lock, and their outcome is kept in memory only.
//
// The account server's address is the option "api-server", or CORVEXA_STANDIN_API_SERVER
// while that is unset; CORVEXA_STANDIN_CA names the certificate authority the core trusts
// for it (the system's otherwise).
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/http/http_client.h"
#include "base/strings/ascii.h"
#include "outside/libcorvexa/handler_helpers.h"

namespace tarnwick::standin {

namespace {

std::string apiServer(Core& core) {
  auto server = core.get("options", "api-server");
  if (server.empty())
    if (const char* v = std::getenv("CORVEXA_STANDIN_API_SERVER"); v && *v) server = v;
  return server;
}

std::string trustedCa() {
  const char* v = std::getenv("CORVEXA_STANDIN_CA");
  return v ? v : "";
}

// The HTTP road: a running request reads " ", a finished one its response record, a failed
// one null.
struct HttpRoad {
  std::mutex mu;
  std::map<std::string, Json> status;
};
HttpRoad& road() {
  static auto* r = new HttpRoad();  // the request threads may outlive every caller
  return *r;
}

// The running request threads, counted so that a reset can wait for them: one still starting
// its HTTP client while the process ends crashes in the TLS library's tear-down.
struct RequestThreads {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
};
RequestThreads& requestThreads() {
  static auto* r = new RequestThreads();
  return *r;
}

template <typename F>
void startRequestThread(F work) {
  auto& threads = requestThreads();
  {
    std::lock_guard l(threads.mu);
    ++threads.running;
  }
  std::thread([work = std::move(work)]() mutable {
    work();
    auto& threads = requestThreads();
    std::lock_guard l(threads.mu);
    if (--threads.running == 0) threads.idle.notify_all();
  }).detach();
}

std::expected<base::http::Response, base::http::Error> perform(std::string method, std::string url, std::string body,
                                                               base::http::Headers headers) {
  base::http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.body = std::move(body);
  req.timeout = std::chrono::seconds(30);
  req.caFile = trustedCa();
  req.maxResponseBytes = 16u << 20;
  for (auto& [k, v] : headers) {
    // The core asks for compressed replies itself and hands the UI the plain body.
    if (base::asciiLower(k) == "accept-encoding") req.acceptEncoding = v;
    else req.headers.emplace_back(k, v);
  }
  return base::http::perform(req);
}

void startHttpRequest(const Call& call) {
  std::string method = call.text("method");
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto url = call.text("url");
  const auto& body = call.arg("body");
  base::http::Headers headers;
  auto header = Json::parse(call.text("header"), nullptr, false);
  if (header.is_object())
    for (auto& [k, v] : header.items())
      if (v.is_string()) headers.emplace_back(k, v.get<std::string>());
  {
    std::lock_guard l(road().mu);
    road().status[url] = " ";
  }
  startRequestThread([method, url, body = body.is_string() ? body.get<std::string>() : std::string(), headers] {
    auto response = perform(method, url, body, headers);
    Json record = nullptr;
    if (response) {
      Json h = Json::object();
      for (const auto& [k, v] : response->headers) h[k] = v;
      record = Json{{"body", response->body}, {"headers", h}, {"status_code", response->status}};
    }
    std::lock_guard l(road().mu);
    road().status[url] = record.is_null() ? record : Json(record.dump());
  });
}

// The provider sign-in: one at a time; a cancel or a new start makes the older one's
// threads change nothing.
struct ProviderSignIn {
  std::mutex mu;
  std::uint64_t attempt = 0;
  Json state = nullptr;  // {"state_msg", "failed_msg", "url", "auth_body"}; null: none
  std::string code, id, uuid, server;
  bool querying = false;
};
ProviderSignIn& signIn() {
  static auto* s = new ProviderSignIn();
  return *s;
}

std::string serverError(const base::http::Response& r) {
  auto j = Json::parse(r.body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"].get<std::string>();
  return "HTTP " + std::to_string(r.status);
}

void startProvider(Core& core, const std::string& op) {
  std::string server = apiServer(core), id = core.get("identity", "id"), uuid = core.get("identity", "uuid");
  const auto deviceInfo = Json{{"os", "Windows"}, {"type", "client"}, {"name", core.get("identity", "device_name")}};
  std::uint64_t attempt = 0;
  {
    auto& s = signIn();
    std::lock_guard l(s.mu);
    attempt = ++s.attempt;
    s.state = Json{{"state_msg", "Requesting account auth"}, {"failed_msg", ""}};
    s.code.clear();
    s.id = id;
    s.uuid = uuid;
    s.server = server;
    s.querying = false;
  }
  startRequestThread([attempt, op, server, id, uuid, deviceInfo] {
    auto r = perform("POST", server + "/api/oidc/auth", Json{{"op", op}, {"id", id}, {"uuid", uuid}, {"deviceInfo", deviceInfo}}.dump(),
                     {{"Content-Type", "application/json"}});
    auto& s = signIn();
    std::lock_guard l(s.mu);
    if (s.attempt != attempt) return;
    auto j = r && r->status == 200 ? Json::parse(r->body, nullptr, false) : Json();
    if (!j.is_object() || !j["code"].is_string() || !j["url"].is_string()) {
      s.state["failed_msg"] = r ? serverError(*r) : r.error().message;
      return;
    }
    s.code = j["code"].get<std::string>();
    s.state["url"] = j["url"];
  });
}

// Asks the account server whether the browser sign-in finished; on success the token goes
// into the local option "access_token" and the reply becomes the state's "auth_body".
void queryProvider() {
  auto& s = signIn();
  std::string url;
  std::uint64_t attempt = 0;
  {
    std::lock_guard l(s.mu);
    if (s.querying || s.code.empty() || s.state.is_null() || s.state.contains("auth_body") ||
        !s.state.value("failed_msg", "").empty())
      return;
    s.querying = true;
    attempt = s.attempt;
    url = s.server + "/api/oidc/auth-query?code=" + base::http::percentEncode(s.code) + "&id=" + base::http::percentEncode(s.id) +
          "&uuid=" + base::http::percentEncode(s.uuid);
  }
  startRequestThread([attempt, url] {
    auto r = perform("GET", url, "", {{"Content-Type", "application/json"}});
    auto j = r && r->status == 200 ? Json::parse(r->body, nullptr, false) : Json();
    std::string token;
    {
      auto& s = signIn();
      std::lock_guard l(s.mu);
      s.querying = false;
      if (s.attempt != attempt) return;
      if (!r || r->status != 200) {
        s.state["failed_msg"] = r ? serverError(*r) : r.error().message;
        return;
      }
      if (!j.is_object() || j.value("pending", false)) return;
      if (j.value("type", "") == "access_token" && j["access_token"].is_string()) token = j["access_token"].get<std::string>();
      s.state["state_msg"] = "Login account auth";
      s.state["auth_body"] = j;
    }
    if (!token.empty()) {
      auto& core = Core::instance();
      std::lock_guard l(core.mutex);
      core.set("local", "access_token", token);
    }
  });
}

}  // namespace

void waitForAccountRequests() {
  auto& threads = requestThreads();
  std::unique_lock l(threads.mu);
  threads.idle.wait(l, [&] { return threads.running == 0; });
}

void addAccountHandlers(Handlers& h) {
  on(h, "main_get_api_server", [](Core& core, const Call&) { return Answer::of(apiServer(core)); });
  // The audit calls go to the account server, unless a test named another audit server.
  on(h, "session_get_audit_server_sync", [](Core& core, const Call& call) {
    auto server = core.buildinOption("standin-audit-server");
    if (server.empty()) server = apiServer(core);
    return Answer::of(server.empty() ? std::string() : server + "/api/audit/" + call.text("typ"));
  });
  on(h, "main_http_request", [](Core&, const Call& call) {
    startHttpRequest(call);
    return Answer::of(nullptr);
  });
  on(h, "main_get_http_status", [](Core&, const Call& call) {
    std::lock_guard l(road().mu);
    auto it = road().status.find(call.text("url"));
    if (it == road().status.end()) return Answer::of(nullptr);
    Json value = it->second;
    if (!value.is_string() || value.get<std::string>() != " ") road().status.erase(it);
    return Answer::of(value);
  });
  on(h, "main_account_auth", [](Core& core, const Call& call) {
    startProvider(core, call.text("op"));
    return Answer::of(nullptr);
  });
  on(h, "main_account_auth_cancel", [](Core&, const Call&) {
    auto& s = signIn();
    std::lock_guard l(s.mu);
    ++s.attempt;
    s.state = nullptr;
    s.code.clear();
    return Answer::of(nullptr);
  });
  on(h, "main_account_auth_result", [](Core&, const Call&) {
    queryProvider();
    auto& s = signIn();
    std::lock_guard l(s.mu);
    return Answer::of(s.state.is_null() ? std::string() : s.state.dump());
  });
  on(h, "main_get_login_device_info", [](Core& core, const Call&) {
    return Answer::of(Json{{"os", "Windows"}, {"type", "client"}, {"name", core.get("identity", "device_name")}}.dump());
  });
  on(h, "main_resolve_avatar_url", [](Core& core, const Call& call) {
    const auto avatar = call.text("avatar");
    if (avatar.empty() || avatar.starts_with("http://") || avatar.starts_with("https://")) return Answer::of(avatar);
    return Answer::of(apiServer(core) + avatar);
  });
}

}  // namespace tarnwick::standin
