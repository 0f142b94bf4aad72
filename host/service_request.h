#pragma once
// The one JSON POST of the agent to the web service.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "host/agent_constants.h"
#include "host/agent_error.h"

namespace tarnwick::host {

// How the agent reaches the web service: one overall time-out per client, and never a
// redirect (a 3xx reply is the result).
struct HttpClient {
  std::chrono::milliseconds timeout{10000};
  std::string caFile = trustAnchorsFile();  // empty: the system store
};

// The agent's client: 10 s.
HttpClient serviceClient();

// A reply body is decoded from at most this many bytes.
inline constexpr std::size_t kReplyDecodeLimit = 16384;
// The first JSON value of a reply body into `out`, read from its first kReplyDecodeLimit
// bytes; a failure names only what happened, never the body's text.
Result<> decodeServiceReply(std::string_view body, base::Json* out);

// POSTs `payload` to server+path with a bearer `credential` when not empty. Only status
// 200 succeeds; its Date header feeds the server clock, and when `out` is given the first
// JSON value of the body lands there.
Result<> post(std::stop_token stop, const HttpClient& client, std::string_view server, std::string_view path, std::string_view credential,
              const base::Json& payload, base::Json* out = nullptr);

// The text member `key` of a service reply, or "" when it is missing, null, of another
// type, or `object` is not an object: the service's replies may leave any member out.
std::string replyText(const base::Json& object, const char* key);

// The integer member `key` of a service reply, or nothing when it is missing, null,
// fractional, of another type or beyond 64 bits: a value is never cut to fit.
std::optional<std::int64_t> replyInteger(const base::Json& object, const char* key);

// GET with the same rules (used by the module configuration reads).
Result<> get(std::stop_token stop, const HttpClient& client, std::string_view server, std::string_view path, std::string_view credential,
             base::Json* out = nullptr);

}  // namespace tarnwick::host
