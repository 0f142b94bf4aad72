/*
 * Keeps a host's dynamic DNS entry current by asking the web service for the configuration,
 * calling the outside provider when a call is due and reporting the outcome back. run repeats
 * pass, and within a pass fetchDdns and ddnsCall draw on one deadline, so a slow early request
 * leaves less time for later ones. The last revision, the due time and the failure count carry
 * over between passes without a lock, so a loop object belongs to one thread at a time. A pass
 * that cannot get its configuration changes none of them, and the next pass simply tries again.
 */
#include "host/ddns.h"

#include <algorithm>

#include "base/http/http_client.h"
#include "host/agent_constants.h"
#include "host/host_config.h"
#include "host/host_control_request.h"

namespace tarnwick::host {

namespace {

constexpr std::size_t kDecodeLimit = 65536;
constexpr auto kPassDeadline = std::chrono::seconds(45);
constexpr auto kPassSpacing = std::chrono::seconds(60);
constexpr std::string_view kProviderPath = "/integrations/tarnwick/v1/";

// The request's own time-out, cut to what is left of the pass.
Result<std::chrono::milliseconds> timeLeft(const base::Clock& clock, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds clientLimit) {
  // With 40 s of the 45 s used, a client limit of 20 s is cut to 5 s. Less than a whole
  // millisecond rounds down to zero and counts as out of time.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic());
  if (left <= std::chrono::milliseconds(0)) return fail("the DDNS pass ran out of time");
  return std::min(left, clientLimit);
}

// The reply object from at most the body's first 64 KiB.
Result<base::Json> decodeReply(std::string_view body) {
  // The transport accepts up to 1 MiB, but only this much is parsed; an object cut off in the
  // middle then fails as an invalid reply.
  if (body.size() > kDecodeLimit) body = body.substr(0, kDecodeLimit);
  base::StrictJsonOptions options;
  options.maxBytes = kDecodeLimit;
  auto j = base::parseStrict(body, options);
  if (!j) return fail("invalid DDNS reply");
  return *j;
}

std::string trimmedServer(std::string server) {
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

}  // namespace

Result<ddnsConfig> decodeDdnsConfig(const base::Json& reply) {
  if (!reply.is_object()) return fail("invalid DDNS configuration");
  ddnsConfig c;
  bool ok = true;
  // A missing or null key keeps the field's default. A wrong type only clears ok, so the single
  // check after the last field covers them all and no half-filled configuration gets out.
  auto take = [&](const char* key, auto& into) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return;
    using T = std::decay_t<decltype(into)>;
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) ok = false; else into = it->template get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) ok = false; else into = it->template get<std::string>();
    } else {
      auto n = replyInteger(reply, key);
      if (!n) ok = false; else into = *n;
    }
  };
  take("enabled", c.Enabled);
  take("revision", c.Revision);
  take("token", c.Token);
  take("hostname", c.Hostname);
  take("intervalSeconds", c.IntervalSeconds);
  take("observationNonce", c.ObservationNonce);
  if (!ok) return fail("invalid DDNS configuration");
  return c;
}

std::int64_t ddnsInterval(std::int64_t intervalSeconds, int failures) {
  std::int64_t interval = intervalSeconds >= 30 && intervalSeconds <= 3600 ? intervalSeconds : 300;
  // The first failure keeps the plain interval: 300 s stays 300 after one failure, is 600 after
  // two and 1200 after three. After five it reaches 4800 and is cut to 3600. Stopping at the cap
  // also keeps a long run of failures from overflowing the value.
  for (int i = 1; i < failures && interval < 3600; ++i) interval *= 2;
  return std::min<std::int64_t>(interval, 3600);
}

bool acceptableObservationToken(const base::Json& token, const std::string& prefix) {
  if (!token.is_string()) return false;
  const auto& text = token.get_ref<const std::string&>();
  // The limits count code points rather than bytes, and the prefix is part of the length.
  auto length = codePointCount(text);
  return length >= 4 && length <= 512 && text.starts_with(prefix);
}

// Empty settings are filled in once here, so every later pass of this object uses the same
// endpoint and prefix.
ddnsLoop::ddnsLoop(DdnsOptions options) : options_(std::move(options)) {
  if (options_.endpoint.empty()) options_.endpoint = ddnsEndpoint();
  if (options_.observationPrefix.empty()) options_.observationPrefix = ddnsObservationPrefix();
}

Result<ddnsConfig> ddnsLoop::fetchDdns(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  auto c = readConfig();
  if (!c) return std::unexpected(c.error());
  // Without enrollment there is no token to send, and nothing is asked.
  if (c->HostToken.empty()) return fail("the Host is not enrolled");
  // The address is checked before the host token is placed in a request to it.
  if (auto v = validateServer(c->Server); !v) return std::unexpected(v.error());
  auto limit = timeLeft(*options_.clock, deadline, options_.service.timeout);
  if (!limit) return std::unexpected(limit.error());
  base::http::Request request;
  request.url = trimmedServer(c->Server) + "/api/hosts/modules/ddns";
  request.headers.emplace_back("Authorization", "Bearer " + c->HostToken);
  request.timeout = *limit;
  request.connectTimeout = *limit;
  request.caFile = options_.service.caFile;
  request.httpsOnly = true;
  request.maxResponseBytes = 1 << 20;
  request.stop = stop;
  auto response = base::http::perform(request);
  if (!response) return fail("could not securely contact the support server");
  if (response->status != 200) return fail("DDNS configuration unavailable");
  auto reply = decodeReply(response->body);
  if (!reply) return std::unexpected(reply.error());
  return decodeDdnsConfig(*reply);
}

Result<base::Json> ddnsLoop::ddnsCall(std::stop_token stop, std::chrono::steady_clock::time_point deadline, const std::string& action, const std::string& token,
                                      const std::map<std::string, std::string>& body) {
  // The action becomes the last part of the URL, so only these fixed words may reach it.
  if (action != "observe" && action != "update" && action != "revoke") return fail("invalid DDNS action");
  auto limit = timeLeft(*options_.clock, deadline, options_.provider.timeout);
  if (!limit) return std::unexpected(limit.error());
  base::Json payload = base::Json::object();
  for (const auto& [key, value] : body) payload[key] = value;
  base::http::Request request;
  request.method = "POST";
  request.url = options_.endpoint + std::string(kProviderPath) + action;
  // An empty map is sent as the object {}, as happens for update and revoke.
  request.body = base::dumpCompact(payload);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", "Tarnwick-Host"}};
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  request.timeout = *limit;
  request.connectTimeout = *limit;
  request.caFile = options_.provider.caFile;
  request.httpsOnly = true;
  request.maxResponseBytes = 1 << 20;
  request.stop = stop;
  auto response = base::http::perform(request);
  if (!response) return fail("could not reach the DDNS provider");
  // 202 counts as an answer too; pass reads the reply's status to tell a pending update from a
  // finished one.
  if (response->status != 200 && response->status != 202) return fail("DDNS update refused");
  return decodeReply(response->body);
}

void ddnsLoop::pass(std::stop_token stop) {
  auto& clock = *options_.clock;
  auto deadline = clock.monotonic() + kPassDeadline;
  auto conf = fetchDdns(stop, deadline);
  if (!conf) return;
  // fetchDdns does not hand back the host settings it read, and the reports below need the server
  // and token.
  auto host = readConfig();
  if (!host) return;
  // The observation stands apart from the update: if it fails or its token is unacceptable, the
  // pass still goes on to the provider call.
  if (!conf->ObservationNonce.empty()) {
    auto observed = ddnsCall(stop, deadline, "observe", "", {{"enrollment_nonce", conf->ObservationNonce}});
    if (observed && observed->is_object()) {
      auto token = observed->find("observation_token");
      if (token != observed->end() && acceptableObservationToken(*token, options_.observationPrefix)) {
        base::Json report = base::Json::object();
        report["nonce"] = conf->ObservationNonce;
        report["observationToken"] = *token;
        (void)post(stop, options_.service, host->Server, "/api/hosts/modules/ddns/observation", host->HostToken, report);
      }
    }
  }
  // A new revision drops the waiting time and the failure count, so changed settings act at once.
  // Starting from -1, the first fetched revision 0 also counts as new.
  if (conf->Revision != lastRevision_) {
    due_.reset();
    failures_ = 0;
    lastRevision_ = conf->Revision;
  }
  // An empty due_ means due now. The revision was recorded above even when there is no token to
  // call with.
  if (conf->Token.empty() || (due_ && clock.monotonic() <= *due_)) return;
  std::string phase;
  // A disabled configuration that still carries a token is revoked, and this repeats at each due
  // time while it stays so.
  auto reply = ddnsCall(stop, deadline, conf->Enabled ? "update" : "revoke", conf->Token, {});
  if (!reply) {
    phase = "error";
  } else if (!conf->Enabled) {
    phase = "revoked";
  } else {
    auto status = reply->is_object() ? replyText(*reply, "status") : std::string();
    // An unknown or missing status counts as an error, so it lengthens the wait like a failed
    // call.
    phase = status == "pending" || status == "synced" ? status : "error";
  }
  base::Json report = base::Json::object();
  report["phase"] = phase;
  report["revision"] = conf->Revision;
  (void)post(stop, options_.service, host->Server, "/api/hosts/modules/ddns/status", host->HostToken, report);
  failures_ = phase == "error" ? failures_ + 1 : 0;
  // Counted from after the call and the report. Passes are 60 s apart, so an interval of 30 s
  // still gives at most one call per pass.
  due_ = clock.monotonic() + std::chrono::seconds(ddnsInterval(conf->IntervalSeconds, failures_));
}

void ddnsLoop::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pass(stop);
    if (!options_.clock->sleepFor(kPassSpacing, stop)) return;
  }
}

void runDdns(std::stop_token stop, base::Clock& clock) {
  DdnsOptions options;
  // The options only point to the clock, which must outlive the loop; run returns before this
  // function does.
  options.clock = &clock;
  ddnsLoop loop(std::move(options));
  loop.run(std::move(stop));
}

}  // namespace tarnwick::host
