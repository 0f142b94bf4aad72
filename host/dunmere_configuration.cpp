/*
 * Fetches the module configuration over HTTP, with a few retries inside one time budget, and
 * spreads the result through the process. requestDunmereConfiguration performs the attempts,
 * classifies each failure as final or worth retrying, and hands a 200 body to the strict decoder.
 * fetchDunmereConfiguration then feeds the server clock, reconciles the folder search and
 * publishes the module, in that order. The published module and the discovery hooks are
 * process-wide, each behind its own mutex. Hooks have to be installed before a fetch for its
 * reconcile step to have any effect.
 */
#include "host/dunmere_configuration.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>

#include "base/clock/outside_time.h"
#include "host/dunmere_discovery_seam.h"
#include "platform/network/name_lookup.h"

namespace tarnwick::host {
namespace {

// Decoding --------------------------------------------------------------------------

struct Decoder {
  // Holds the first problem only; the decoding chains stop there, and it becomes the error text.
  std::string failure;

  // A null member counts as absent, so for the readers below null and missing both leave the
  // default in place.
  const base::Json* member(const base::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Returns false so that a reader can record the key and fail in one statement.
  bool bad(const char* key) {
    if (failure.empty()) failure = std::string("invalid value for \"") + key + "\"";
    return false;
  }
  // An absent member succeeds and leaves `out` untouched; a fraction such as 1.5 or a number in
  // quotes fails.
  bool integer(const base::Json& o, const char* key, std::int64_t& out) {
    const auto* v = member(o, key);
    if (!v) return true;
    // An unsigned value also counts as an integer: test it first so it is never cut.
    if (v->is_number_unsigned()) {
      // 9223372036854775808 is one more than the signed type holds and is refused here rather than
      // wrapping to a negative value.
      if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return bad(key);
      out = v->get<std::int64_t>();
    } else if (v->is_number_integer()) {
      out = v->get<std::int64_t>();
    } else {
      return bad(key);
    }
    return true;
  }
  // Accepts the whole unsigned range and non-negative signed values; -1 fails instead of becoming
  // a huge number.
  bool unsignedInteger(const base::Json& o, const char* key, std::uint64_t& out) {
    const auto* v = member(o, key);
    if (!v) return true;
    if (v->is_number_unsigned()) out = v->get<std::uint64_t>();
    else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(v->get<std::int64_t>());
    else return bad(key);
    return true;
  }
  bool boolean(const base::Json& o, const char* key, bool& out) {
    const auto* v = member(o, key);
    if (!v) return true;
    if (!v->is_boolean()) return bad(key);
    out = v->get<bool>();
    return true;
  }
  bool text(const base::Json& o, const char* key, std::string& out) {
    const auto* v = member(o, key);
    if (!v) return true;
    if (!v->is_string()) return bad(key);
    out = v->get<std::string>();
    return true;
  }
  // Items are appended as they are checked, so `out` may hold part of the list after a failure;
  // the caller then discards the whole result.
  bool texts(const base::Json& o, const char* key, std::vector<std::string>& out) {
    const auto* v = member(o, key);
    if (!v) return true;
    if (!v->is_array()) return bad(key);
    for (const auto& item : *v) {
      if (!item.is_string()) return bad(key);
      out.push_back(item.get<std::string>());
    }
    return true;
  }
  // Returns null both for an absent member and for one of the wrong type; only the second clears
  // `ok`, which is why callers return `ok` when they get null.
  const base::Json* object(const base::Json& o, const char* key, bool& ok) {
    const auto* v = member(o, key);
    if (v && !v->is_object()) ok = bad(key);
    return v && v->is_object() ? v : nullptr;
  }
  bool policy(const base::Json& o, const char* key, dunmereRetentionPolicy& out) {
    bool ok = true;
    const auto* p = object(o, key, ok);
    if (!p) return ok;
    return integer(*p, "daily", out.daily) && integer(*p, "weekly", out.weekly) && integer(*p, "monthly", out.monthly) && text(*p, "timeZone", out.timeZone);
  }
  bool settings(const base::Json& o, dunmereModuleSettings& out) {
    bool ok = true;
    const auto* s = object(o, "settings", ok);
    if (!s) return ok;
    // Keeps a list that was sent empty apart from one that was not sent: [] gives true with no
    // paths, null or no member gives false.
    out.hasSearchPaths = member(*s, "searchPaths") != nullptr;
    return integer(*s, "searchRevision", out.searchRevision) && text(*s, "folder", out.folder) && texts(*s, "searchPaths", out.searchPaths) &&
           boolean(*s, "autoStartEntraPass", out.autoStartEntraPass) && integer(*s, "processCheckMinutes", out.processCheckMinutes) &&
           integer(*s, "localKeep", out.localKeep) && integer(*s, "overdueHours", out.overdueHours);
  }
  // One mistyped member fails the entry, and decodeDunmereConfiguration then rejects the whole
  // reply instead of skipping that module.
  bool module(const base::Json& m, dunmereHostModule& out) {
    if (!m.is_object()) return bad("modules");
    return unsignedInteger(m, "activityGeneration", out.activityGeneration) && integer(m, "revision", out.revision) &&
           boolean(m, "deletionEnabled", out.deletionEnabled) && policy(m, "localPolicy", out.localPolicy) && policy(m, "remotePolicy", out.remotePolicy) &&
           text(m, "id", out.id) && text(m, "siteId", out.siteId) && unsignedInteger(m, "epoch", out.epoch) && boolean(m, "enabled", out.enabled) &&
           texts(m, "recipients", out.recipients) && integer(m, "syncNotBefore", out.syncNotBefore) && boolean(m, "uploadAvailable", out.uploadAvailable) &&
           settings(m, out.settings);
  }
};

// Failures ----------------------------------------------------------------------------

// Linux socket errors and the Windows codes they stand for, with the reason of each.
struct SocketCode {
  int osErrno;
  int windowsCode;
  const char* reason;
};
constexpr SocketCode kSocketCodes[] = {
    {ETIMEDOUT, 10060, "timeout"},         {ECONNRESET, 10054, "connection"},   {ECONNABORTED, 10053, "connection"},
    {ECONNREFUSED, 10061, "connection"},   {ENETUNREACH, 10051, "connection"}, {EHOSTUNREACH, 10065, "connection"},
    {ENETDOWN, 1231, "connection"},        {EPIPE, 64, "connection"},
};

// Null for 0 or an unlisted error, which lets the classifier go on to its next test.
const char* socketReason(int osErrno) {
  for (const auto& c : kSocketCodes)
    if (c.osErrno == osErrno) return c.reason;
  return nullptr;
}

// These failures are reported as "tls-validation" and not retried, so adding a code here also
// stops its retries.
bool tlsFailure(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:          // handshake failure, alert or malformed record
    case CURLE_PEER_FAILED_VERIFICATION:   // unknown authority, invalid certificate, name mismatch
    case CURLE_SSL_CACERT_BADFILE:         // trust anchors unavailable
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// Strips spaces and tabs only and returns its own copy, so the result does not depend on the
// argument's storage.
std::string trimSpaces(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

// The host part of an address, or empty when it does not parse.
std::string serverHost(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK || curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  // The text belongs to libcurl and has to be copied before curl_free releases it.
  std::string out(host);
  curl_free(host);
  return out;
}

// Accepts one leading sign but needs at least one digit: "-5" and "+2" pass, "+" and the empty
// string do not.
bool isDecimalInteger(std::string_view v) {
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

std::expected<dunmereConfiguration, std::string> decodeDunmereConfiguration(std::string_view body) {
  base::StrictJsonOptions options;
  // The download treats a body that reaches kConfigurationBodyLimit as too large, so the longest
  // one accepted is a byte shorter; both checks have to move together.
  options.maxBytes = kConfigurationBodyLimit - 1;
  auto parsed = base::parseStrict(body, options);
  if (!parsed) return std::unexpected("configuration response is not valid JSON: " + parsed.error().message);
  const base::Json& json = *parsed;
  dunmereConfiguration out;
  Decoder d;
  bool ok = d.integer(json, "dunmereDiscoveryProtocol", out.dunmereDiscoveryProtocol) && d.integer(json, "dunmereSearchRevision", out.dunmereSearchRevision) &&
            d.integer(json, "serverNow", out.serverNow) && d.boolean(json, "dunmereAutoSetup", out.dunmereAutoSetup) &&
            d.texts(json, "dunmereSearchPaths", out.dunmereSearchPaths);
  out.hasDunmereSearchPaths = d.member(json, "dunmereSearchPaths") != nullptr;
  if (ok) {
    if (const auto* modules = d.member(json, "modules")) {
      if (!modules->is_array()) ok = d.bad("modules");
      // The loop ends at the first bad entry, and modules decoded before it are dropped with the
      // rest.
      for (std::size_t i = 0; ok && i < modules->size(); ++i) {
        dunmereHostModule m;
        ok = d.module((*modules)[i], m);
        if (ok) out.modules.push_back(std::move(m));
      }
    }
  }
  if (!ok) return std::unexpected(d.failure);
  return out;
}

std::string dunmereConfigurationError::text() const {
  return "module configuration unavailable (" + Reason + "; attempts=" + std::to_string(Attempts) + ")";
}

// An empty Reason marks a failure from before the first request, such as an unreadable host
// record, and passes its cause through unchanged. Otherwise the cause is attached beneath the
// summary, where a search for the API error can still reach it.
Error dunmereConfigurationError::error() const {
  if (Reason.empty()) return Cause;
  Error e = makeError(text(), ErrorKind::configurationUnavailable);
  e.cause = std::make_shared<const Error>(Cause);
  return e;
}

// The wait grows by a second per attempt, and Retry-After can lengthen it to at most 2 s. After
// attempt 1, "2" gives 2 s; after attempt 2, "1" still gives 2 s; "3" gives none, which tells the
// caller to stop retrying.
std::optional<std::chrono::milliseconds> configurationRetryDelay(int attempt, std::optional<std::string_view> retryAfter, std::chrono::system_clock::time_point now) {
  const std::chrono::milliseconds base = std::chrono::seconds(attempt);
  if (!retryAfter) return base;
  const std::string value = trimSpaces(*retryAfter);
  std::chrono::milliseconds advice{0};
  if (isDecimalInteger(value)) {
    std::int64_t n = 0;
    std::string_view digits = value;
    // std::from_chars takes a minus sign but not a plus sign.
    if (digits.front() == '+') digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // out of range
    if (n > 2) return std::nullopt;
    // Zero and negative advice become 0, leaving the attempt's own delay to decide.
    advice = n < 1 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::seconds(n));
  } else if (auto when = parseHttpDateSeconds(value)) {
    // A date of year 9999 is beyond the system clock and far too long; one of year 0026 has passed.
    auto at = base::outsideTimeFromSeconds(*when);
    if (!at && at.error().code == base::OutsideTimeCode::afterRange) return std::nullopt;
    if (at && *at > now) advice = std::chrono::duration_cast<std::chrono::milliseconds>(*at - now);
  }
  // This limit matters for dates: one 2 s after `now` is accepted, one 3 s after it ends the
  // retries. Text that is neither a number nor a date leaves the advice at 0.
  if (advice > std::chrono::seconds(2)) return std::nullopt;
  return std::max(base, advice);
}

// The order of the tests decides the answer, since one failure can match several of them.
// `retried` is true only for causes that may pass on their own.
ConfigurationFailureClass configurationTransportFailure(bool budgetEnded, bool cancelled, const base::http::Error& error,
                                                        const std::function<bool()>& nameFailureTemporary) {
  // Tested first because an attempt's timeout is cut to the remaining budget; its expiry would
  // otherwise look like an ordinary timeout worth retrying.
  if (budgetEnded) return {cancelled ? "cancelled" : "timeout", false};
  // A handshake that broke off because the peer reset or closed the socket failed in
  // the network, not in the certificate check: the socket error decides.
  if (error.curlCode == CURLE_SSL_CONNECT_ERROR)
    if (const char* reason = socketReason(error.osErrno)) return {reason, true};
  if (tlsFailure(error.curlCode)) return {"tls-validation", false};
  // libcurl does not keep the resolver's own answer; the caller asks the resolver again.
  if (error.curlCode == CURLE_COULDNT_RESOLVE_HOST) return {"dns", nameFailureTemporary && nameFailureTemporary()};
  if (error.curlCode == CURLE_COULDNT_RESOLVE_PROXY) return {"dns", false};
  if (error.curlCode == CURLE_OPERATION_TIMEDOUT) return {"timeout", true};
  // Comes before the general curl codes so that a failed connect with ETIMEDOUT is named "timeout"
  // and not "connection".
  if (const char* reason = socketReason(error.osErrno)) return {reason, true};
  switch (error.curlCode) {
    case CURLE_COULDNT_CONNECT:  // refused or unreachable without a socket error recorded
    case CURLE_GOT_NOTHING:      // end of stream before a reply
    case CURLE_PARTIAL_FILE:     // unexpected end of stream
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return {"connection", true};
    default: return {"transport", false};
  }
}

std::expected<dunmereConfiguration, dunmereConfigurationError> requestDunmereConfiguration(const ConfigurationContext& ctx, const HttpClient& client,
                                                                                          const config& c) {
  // No request has been made yet, so the failure carries 0 attempts and an empty Reason.
  if (auto v = validateServer(c.Server); !v) return std::unexpected(dunmereConfigurationError{"", 0, v.error()});
  base::Clock& clock = *ctx.clock;
  // The caller's deadline can shorten the budget but not extend it.
  auto budgetEnd = clock.monotonic() + kConfigurationBudget;
  if (ctx.deadline) budgetEnd = std::min(budgetEnd, *ctx.deadline);
  const auto budgetOver = [&] { return ctx.stop.stop_requested() || clock.monotonic() >= budgetEnd; };
  // Cancellation takes precedence over an expired budget when both hold. The argument is the
  // number of attempts actually made.
  const auto budgetFailure = [&](int attempts) {
    bool cancelled = ctx.stop.stop_requested();
    return std::unexpected(dunmereConfigurationError{cancelled ? "cancelled" : "timeout", attempts,
                                                     makeError(cancelled ? "context canceled" : "context deadline exceeded", cancelled ? ErrorKind::canceled : ErrorKind::generic)});
  };

  std::string url = c.Server;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/hosts/modules";

  for (int attempt = 1; attempt <= kConfigurationAttempts; ++attempt) {
    // The current attempt has not started, so it is not counted.
    if (budgetOver()) return budgetFailure(attempt - 1);
    const auto remaining = duration_cast<std::chrono::milliseconds>(budgetEnd - clock.monotonic());
    base::http::Request request;
    request.method = "GET";
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + c.HostToken);
    // The attempt gets the smallest of the three limits: with 400 ms of budget left and longer
    // settings, it gets 400 ms. A remainder below 1 ms is cut to 0 by the cast, and libcurl reads
    // a timeout of 0 as no limit, hence the floor of 1 ms.
    request.timeout = std::max(std::chrono::milliseconds(1), std::min({client.timeout, std::chrono::milliseconds(kConfigurationAttemptTime), remaining}));
    request.connectTimeout = request.timeout;
    request.caFile = client.caFile;
    request.stop = ctx.stop;

    long status = 0;
    base::http::Headers headers;
    LocalTime receivedAt;
    std::string body;
    bool headSeen = false, bodyCut = false;
    request.onResponseHead = [&](long s, const base::http::Headers& h) {
      headSeen = true;
      status = s;
      headers = h;
      // Taken when the head arrives, not after the body, so that the local time lies close to the
      // server time it is later paired with.
      receivedAt = LocalTime{clock.now(), clock.monotonic()};
      return true;
    };
    // Only a 200 body is read, and never more than one byte past the limit.
    request.onBodyData = [&](const char* data, std::size_t len) {
      // Returning false aborts the transfer; the head has already supplied what an error status
      // needs.
      if (status != 200) return false;
      // The subtraction cannot wrap, because the transfer stops as soon as the body reaches the
      // limit.
      body.append(data, std::min(len, kConfigurationBodyLimit - body.size()));
      if (body.size() >= kConfigurationBodyLimit) {
        bodyCut = true;
        return false;
      }
      return true;
    };
    auto result = base::http::perform(request);
    // An abort caused by the callbacks above is a reply to evaluate, not a transport failure. It
    // is recognised by a head having arrived with either a status other than 200 or a body that
    // hit the limit.
    const bool stoppedByUs = !result && result.error().code == base::http::ErrorKind::Aborted && headSeen && (status != 200 || bodyCut);

    dunmereConfigurationError failure{"", attempt, {}};
    bool retried = false;
    std::optional<std::string> retryAfter;
    // Replaced further down by the reply's own time when there is one.
    std::chrono::system_clock::time_point now = clock.now();
    if (!result && !stoppedByUs) {
      // Runs only when the classifier needs it, as it costs another lookup. The lookup is held to
      // the remaining budget, and a name reported as Missing is not retried.
      const auto nameFailureTemporary = [&] {
        const auto left = duration_cast<std::chrono::milliseconds>(budgetEnd - clock.monotonic());
        const auto limit = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kConfigurationAttemptTime));
        return platform::network::lookUpName(serverHost(url), limit) != platform::network::NameLookup::Missing;
      };
      auto cls = configurationTransportFailure(budgetOver(), ctx.stop.stop_requested(), result.error(), nameFailureTemporary);
      failure.Cause = makeError(result.error().message);
      retried = cls.retried;
      failure.Reason = cls.reason;
      // A 200 whose body broke off on a retried failure is named for what it interrupted.
      if (headSeen && status == 200 && retried) failure.Reason = "response-interrupted";
    } else {
      if (result) status = result->status;
      // Returns the first match and compares names exactly, so it relies on them being in lower
      // case.
      auto header = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [k, v] : headers)
          if (k == name) return v;
        return std::nullopt;
      };
      if (status == 200) {
        if (bodyCut) {
          failure.Reason = "invalid-response";
          failure.Cause = makeError("configuration response exceeds size limit");
        } else {
          // A 200 that does not decode leaves `retried` false, so the same bad reply is not
          // requested again.
          auto decoded = decodeDunmereConfiguration(body);
          if (decoded) {
            // The local arrival time and the Date header travel with the configuration because the
            // caller needs both to set the server clock.
            decoded->receivedAt = receivedAt;
            decoded->date = header("date").value_or("");
            return std::move(*decoded);
          }
          failure.Reason = "invalid-response";
          failure.Cause = makeError(decoded.error());
        }
      } else {
        failure.Reason = "http-" + std::to_string(status);
        failure.Cause = apiError(static_cast<int>(status));
        // These statuses describe a passing condition; others, such as 401, 404 or 500, end the
        // request after this attempt.
        retried = status == 429 || status == 502 || status == 503 || status == 504;
        retryAfter = header("retry-after");
        // A Retry-After date is measured against the server's own Date when it parses, so a local
        // clock that is minutes off does not change the wait.
        now = receivedAt.wall;
        if (auto date = header("date"))
          if (auto parsed = parseHttpDate(*date)) now = *parsed;
      }
    }
    if (!retried || attempt == kConfigurationAttempts) return std::unexpected(std::move(failure));
    auto delay = configurationRetryDelay(attempt, retryAfter, now);
    if (!delay) return std::unexpected(std::move(failure));
    const auto left = budgetEnd - clock.monotonic();
    // The sleep never runs past the budget: with a 2 s delay and 1.2 s left, it sleeps 1.2 s and
    // then reports "timeout" with the attempts made, in place of the failure that led to the wait.
    if (left <= std::chrono::nanoseconds(0) || !clock.sleepFor(std::min<std::chrono::nanoseconds>(*delay, left), ctx.stop) || budgetOver()) return budgetFailure(attempt);
  }
  return budgetFailure(kConfigurationAttempts);  // not reached: the last attempt returns
}

namespace {

// A static inside a function is created on first use, so callers running during start-up do not
// depend on initialisation order.
std::mutex& latestMu() {
  static std::mutex mu;
  return mu;
}

// Returns a bare reference, so latestMu has to be held for as long as it is used.
std::shared_ptr<const dunmereHostModule>& latestSlot() {
  static std::shared_ptr<const dunmereHostModule> latest;
  return latest;
}

void publishLatest(std::shared_ptr<const dunmereHostModule> module) {
  std::lock_guard lock(latestMu());
  latestSlot() = std::move(module);
}

}  // namespace

// Null until a fetch finds the module and again once a reply lacks it; a failed fetch leaves the
// previous module in place. The caller shares an immutable snapshot that stays valid after a newer
// one is published.
std::shared_ptr<const dunmereHostModule> latestDunmereModule() {
  std::lock_guard lock(latestMu());
  return latestSlot();
}

DunmereModuleResult fetchDunmereConfiguration(const ConfigurationContext& ctx, bool discovery) {
  auto c = readConfig();
  if (!c) return std::unexpected(dunmereConfigurationError{"", 0, c.error()});
  auto reply = requestDunmereConfiguration(ctx, serviceClient(), *c);
  if (!reply) {
    // A 401 or 403 reconciles the search with no module; after other failures, such as a timeout,
    // the search is left as it is.
    if (const Error* api = reply.error().Cause.find(ErrorKind::api); api && (api->status == 401 || api->status == 403))
      reconcileDunmereDiscovery(nullptr);
    return std::unexpected(std::move(reply.error()));
  }
  // A time the service may send but the system clock cannot hold goes the Date header's way.
  const auto serverNow = reply->serverNow >= 1 ? base::outsideTimeFromMillis(reply->serverNow) : std::unexpected(base::OutsideTimeError{});
  // The server clock is updated before any module is handed on, so the search and the caller work
  // with the new time. A serverNow below 1 counts as not given.
  if (serverNow)
    serverClock().observeAuthenticatedServerTime(*serverNow, reply->receivedAt);
  else
    serverClock().observeServerClock(reply->date, reply->receivedAt);

  for (auto& entry : reply->modules) {
    // The first entry with this id wins, since the loop returns from it.
    if (entry.id != "dunmere") continue;
    dunmereHostModule module = std::move(entry);
    // The protocol, automatic-setup flag and server time are sent once per reply and are copied in
    // so that the module can be used on its own.
    module.DiscoveryProtocol = reply->dunmereDiscoveryProtocol;
    module.AutoSetup = reply->dunmereAutoSetup;
    module.ServerNow = reply->serverNow;
    // The module's own revision takes precedence: 3 with a reply-wide 7 stays 3, while 0 becomes
    // 7.
    if (module.settings.searchRevision == 0) module.settings.searchRevision = reply->dunmereSearchRevision;
    reconcileDunmereDiscovery(&module);
    publishLatest(std::make_shared<const dunmereHostModule>(module));
    return module;
  }
  // Cleared for the stub case too, so latestDunmereModule does not return a stub.
  publishLatest(nullptr);
  if (!discovery) {
    reconcileDunmereDiscovery(nullptr);
    return std::nullopt;
  }
  // Carries the reply-wide values only; id, site and the rest keep their defaults, and automatic
  // setup takes the empty site as its cue to report presence.
  dunmereHostModule stub;
  stub.AutoSetup = reply->dunmereAutoSetup;
  stub.ServerNow = reply->serverNow;
  stub.DiscoveryProtocol = reply->dunmereDiscoveryProtocol;
  stub.settings.searchPaths = reply->dunmereSearchPaths;
  stub.settings.hasSearchPaths = reply->hasDunmereSearchPaths;
  stub.settings.searchRevision = reply->dunmereSearchRevision;
  reconcileDunmereDiscovery(&stub);
  return stub;
}

DunmereModuleResult fetchDunmereModule(const ConfigurationContext& ctx) { return fetchDunmereConfiguration(ctx, false); }

// The discovery glue's operations ------------------------------------------------------

namespace {

std::mutex& hooksMu() {
  static std::mutex mu;
  return mu;
}

DunmereDiscoveryHooks& hooksSlot() {
  static DunmereDiscoveryHooks hooks;
  return hooks;
}

// Returns a copy so that a hook runs without the lock held and may be slow, or install other
// hooks, without blocking.
DunmereDiscoveryHooks currentHooks() {
  std::lock_guard lock(hooksMu());
  return hooksSlot();
}

}  // namespace

// A call already under way keeps its own copy, so the previous hooks can still be running after
// this returns.
void setDunmereDiscoveryHooks(DunmereDiscoveryHooks hooks) {
  std::lock_guard lock(hooksMu());
  hooksSlot() = std::move(hooks);
}

// Does nothing until a reconcile hook is installed; null means that there is no module to search
// for.
void reconcileDunmereDiscovery(const dunmereHostModule* module) {
  if (auto hooks = currentHooks(); hooks.reconcile) hooks.reconcile(module);
}

// Without a request hook the caller still gets a result, with "filesystem-error" as its reason,
// and needs no separate check.
DunmereDiscoveryResult requestDunmereDiscovery(const config& c, const dunmereHostModule& module, bool forced, const std::string& owner) {
  if (auto hooks = currentHooks(); hooks.request) return hooks.request(c, module, forced, owner);
  DunmereDiscoveryResult none;
  none.reasons = {"filesystem-error"};
  return none;
}

}  // namespace tarnwick::host
