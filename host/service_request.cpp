/*
 * Builds and sends the agent's HTTPS requests to the web service and reads its JSON replies. The
 * POST and GET entry points share one sender, which checks the server address, performs the
 * request, turns a status other than 200 into an error, and feeds the reply's Date header to the
 * shared server clock. Only then is the body decoded, and only if the caller gave somewhere to put
 * it. The reply helpers then pick single members out of that value.
 */
#include "host/service_request.h"

#include <sstream>
#include <nlohmann/json.hpp>

#include "base/http/http_client.h"
#include "host/host_config.h"
#include "host/server_clock.h"

namespace tarnwick::host {
namespace {

std::string joinUrl(std::string_view server, std::string_view path) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server) + std::string(path);
}

Result<> sendServiceRequest(std::stop_token stop, const HttpClient& client, std::string method, std::string_view server, std::string_view path,
              std::string_view credential, const base::Json* payload, base::Json* out) {
  if (auto v = validateServer(server); !v) return v;
  base::http::Request request;
  request.method = std::move(method);
  request.url = joinUrl(server, path);
  if (payload != nullptr) {
    request.body = base::dumpCompact(*payload, true);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (!credential.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(credential));
  request.timeout = client.timeout;
  request.connectTimeout = client.timeout;
  request.caFile = client.caFile;
  request.httpsOnly = true;
  // The body is decoded from its first bytes only; a bigger buffer lets a long reply
  // fail in the decoder, as a reply, rather than in the transport.
  request.maxResponseBytes = 1 << 20;
  request.stop = stop;
  auto response = base::http::perform(request);
  // Transport errors are folded into one fixed text, so their details do not reach the caller.
  if (!response) return fail("could not securely contact the support server");
  if (response->status != 200) return std::unexpected(apiError(static_cast<int>(response->status)));
  serverClock().observeServerClock(response->header("date").value_or(""), localNow());
  if (out != nullptr) return decodeServiceReply(response->body, out);
  return {};
}

}  // namespace

// The decoder's own text quotes what it last read, which may be most of the reply: the
// failure says only what happened.
Result<> decodeServiceReply(std::string_view body, base::Json* out) {
  // A body of exactly 16384 bytes is decoded whole; from 16385 on the tail is dropped first.
  const bool cut = body.size() > kReplyDecodeLimit;
  if (cut) body = body.substr(0, kReplyDecodeLimit);
  std::istringstream in{std::string(body)};
  try {
    // Decoding into a local value leaves the caller's object untouched when parsing fails.
    base::Json value;
    in >> value;
    *out = std::move(value);
  } catch (const base::Json::parse_error& e) {
    // Running out of input at the cut means the reply was too long. A 20000-byte object cut at
    // 16384 fails at the end and is reported as too long, while a bad token at byte 50 of the same
    // reply is reported as invalid JSON.
    if (cut && e.byte >= body.size()) return fail("the support server's reply is longer than " + std::to_string(kReplyDecodeLimit) + " bytes");
    return fail("the support server's reply is not valid JSON");
  } catch (const std::exception&) {
    return fail("the support server's reply is not valid JSON");
  }
  return {};
}

HttpClient serviceClient() { return HttpClient{}; }

Result<> post(std::stop_token stop, const HttpClient& client, std::string_view server, std::string_view path, std::string_view credential,
              const base::Json& payload, base::Json* out) {
  return sendServiceRequest(std::move(stop), client, "POST", server, path, credential, &payload, out);
}

Result<> get(std::stop_token stop, const HttpClient& client, std::string_view server, std::string_view path, std::string_view credential,
             base::Json* out) {
  return sendServiceRequest(std::move(stop), client, "GET", server, path, credential, nullptr, out);
}

std::string replyText(const base::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> replyInteger(const base::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto value = base::intMember(object, key);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace tarnwick::host
