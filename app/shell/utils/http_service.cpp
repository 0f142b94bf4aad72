/*
 * Sends the UI's HTTP requests over one of two roads and gives both the same HttpResult.
 * sendRequest asks goesThroughCore first; the direct road runs the blocking client on a worker
 * thread, while the other hands the request to the core and polls by URL until there is a record
 * to parse. Client, core and parse failures come back as the error text. Status codes are not
 * judged here, so a 404 that arrives as a response is returned as one.
 */
#include "app/shell/utils/http_service.h"

#include <QString>
#include <QtConcurrent/QtConcurrent>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "base/crypto/primitives.h"
#include "base/http/http_client.h"
#include "base/json/json_numbers.h"
#include "base/json/strict_json.h"
#include "base/strings/ascii.h"

namespace tarnwick::app {

// These lower-case names go to the core and into enumName; the direct road spells its methods in
// upper case itself.
std::string httpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "get";
    case HttpMethod::post: return "post";
    case HttpMethod::put: return "put";
    case HttpMethod::delete_: return "delete";
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast.
  return "";
}

std::string RequestException::toString() const {
  return "RequestException, statusCode: " + std::to_string(statusCode) + ", error: " + error;
}

namespace {
// Runs on the worker thread. Its own shared_ptr keeps the request alive there, even if the waiting
// coroutine is gone.
std::expected<base::http::Response, base::http::Error> runBlocking(std::shared_ptr<const base::http::Request> req) {
  return base::http::perform(*req);
}
}  // namespace

QCoro::Task<CoreResult<bool>> HttpService::goesThroughCore() {
  const auto onCore = mainGetLocalBoolOptionSync(ctx_, "enable-ui-http-on-core");
  // A failed read and a true option both end here: the first returns its error, the second returns
  // true without asking for the proxy status. Only an option that reads as false leaves the choice
  // to the proxy query.
  if (!onCore || *onCore) co_return onCore;
  co_return co_await ctx_.core().mainGetProxyStatus();
}

QCoro::Task<HttpResult> HttpService::sendRequest(std::string url, HttpMethod method,
                                                 std::optional<HttpHeaders> headers,
                                                 std::optional<std::string> body) {
  // The JSON content type stands in only when no headers were given at all. A caller that passes a
  // map, even an empty one, gets exactly that map and must name the content type itself.
  HttpHeaders h = headers ? std::move(*headers) : HttpHeaders{{"Content-Type", "application/json"}};
  // A road that cannot be decided is not guessed: the request fails with the core's error.
  const auto road = co_await goesThroughCore();
  if (!road) co_return std::unexpected(road.error());
  if (*road) co_return co_await throughCore(std::move(url), method, std::move(h), std::move(body));
  co_return co_await pollUiHttp(std::move(url), method, std::move(h), std::move(body));
}

QCoro::Task<HttpResult> HttpService::pollUiHttp(std::string url, HttpMethod method, HttpHeaders headers,
                                                std::optional<std::string> body) {
  base::http::Request req;
  req.url = std::move(url);
  req.timeout = kDirectTimeout;
  switch (method) {
    case HttpMethod::get: req.method = "GET"; break;
    case HttpMethod::post: req.method = "POST"; break;
    case HttpMethod::put: req.method = "PUT"; break;
    case HttpMethod::delete_: req.method = "DELETE"; break;
  }
  for (auto& [k, v] : headers) {
    // A compressed reply is asked for through the client, which then hands back the plain body.
    if (base::asciiLower(k) == "accept-encoding") req.acceptEncoding = v;
    else req.headers.emplace_back(k, v);
  }
  // A body given with GET is dropped on this road; throughCore passes the body on whatever the
  // method.
  if (method != HttpMethod::get && body) req.body = std::move(*body);
  // The client blocks; it runs off the window's loop, which resumes here afterwards.
  auto shared = std::make_shared<base::http::Request>(std::move(req));
  // The worker gets a const view of the request, while this frame keeps the writable pointer it
  // needs to wipe the body afterwards.
  QFuture<std::expected<base::http::Response, base::http::Error>> running =
      QtConcurrent::run(&runBlocking, std::shared_ptr<const base::http::Request>(shared));
  auto result = co_await running;
  // A body can carry what the user typed (a sign-in's password): it is wiped once sent.
  base::crypto::cleanse(shared->body);
  // Checked after the wipe, so that the body of a failed request is wiped too.
  if (!result) co_return std::unexpected(result.error().message);
  HttpResponse out;
  out.statusCode = static_cast<int>(result->status);
  out.body = std::move(result->body);
  // Should a header name come twice in the same spelling, the later value replaces the earlier
  // one.
  for (auto& [k, v] : result->headers) out.headers[k] = v;
  co_return out;
}

QCoro::Task<HttpResult> HttpService::throughCore(std::string url, HttpMethod method, HttpHeaders headers,
                                                 std::optional<std::string> body) {
  // Made an object explicitly because a default nlohmann value is null: with no headers this dumps
  // as "{}", not "null".
  nlohmann::json header = nlohmann::json::object();
  for (const auto& [k, v] : headers) header[k] = v;
  if (auto sent = co_await ctx_.core().mainHttpRequest(url, httpMethodName(method), body, header.dump()); !sent)
    co_return std::unexpected(sent.error());
  // The URL is all that names the request to the core while polling, so it must be the same text
  // that was sent above.
  auto text = co_await pollForResponse(url);
  if (!text) co_return std::unexpected(text.error());
  co_return parseHttpResponse(ctx_, *text);
}

QCoro::Task<std::expected<std::string, std::string>> HttpService::pollForResponse(std::string url) {
  // The first poll comes at once and a delay follows each blank, the last one included. 300 polls
  // of 100 ms thus time out after about 30 s, plus the time the calls themselves take.
  for (int polls = 0; polls < kCorePollLimit; ++polls) {
    auto status = co_await ctx_.core().mainGetHttpStatus(url);
    if (!status) co_return std::unexpected(status.error());
    // Two levels of failure: the error above means the core call failed, an empty optional means
    // the request did. Text other than the single blank counts as the finished record, even an
    // empty string, which is then left to parseHttpResponse.
    if (!*status) co_return std::unexpected(std::string(kHttpRequestFailed));
    if (**status != " ") co_return **status;
    // A delay that reports false ends the polling at once with its own error, so a cancelled wait
    // is not mistaken for a time-out.
    if (!co_await ctx_.timers().delay(kCorePollInterval)) co_return std::unexpected(std::string(kDelayCancelled));
  }
  co_return std::unexpected(std::string(kHttpRequestTimedOut));
}

HttpResult parseHttpResponse(ShellContext& ctx, const std::string& text) {
  std::string error;
  try {
    base::StrictJsonOptions options;
    options.maxBytes = HttpService::kMaxCoreRecordBytes;
    const auto j = base::parseStrict(text, options);
    // Thrown so that refused JSON, a missing member and a member of the wrong type meet in the one
    // catch below and give the same kind of error.
    if (!j) throw std::runtime_error(j.error().message);
    HttpResponse r;
    r.body = j->at("body").get<std::string>();
    const auto status = base::truncatedInt(j->at("status_code"));
    if (!status) throw std::runtime_error("status_code is not a number that fits an int");
    r.statusCode = *status;
    for (const auto& [k, v] : j->at("headers").items()) r.headers[k] = v.get<std::string>();
    return r;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The reply may carry an account's tokens, so the debug log gets its size, not its text.
  ctx.log("Failed to parse response\n<" + std::to_string(text.size()) + " bytes>\nError:\n" + error);
  return std::unexpected("Failed to parse response.\n" + text);
}

QCoro::Task<HttpResult> get(ShellContext& ctx, std::string url, std::optional<HttpHeaders> headers) {
  // The service lives in this coroutine's frame and so outlasts the request it awaits. ctx is held
  // by reference and must last until the task ends; the same holds for post, put and httpDelete.
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::get, std::move(headers));
}

QCoro::Task<HttpResult> post(ShellContext& ctx, std::string url, std::optional<std::string> body,
                             std::optional<HttpHeaders> headers) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::post, std::move(headers), std::move(body));
}

QCoro::Task<HttpResult> put(ShellContext& ctx, std::string url, std::optional<std::string> body,
                            std::optional<HttpHeaders> headers) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::put, std::move(headers), std::move(body));
}

QCoro::Task<HttpResult> httpDelete(ShellContext& ctx, std::string url, std::optional<std::string> body,
                                   std::optional<HttpHeaders> headers) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::delete_, std::move(headers),
                                         std::move(body));
}

CoreResult<HttpHeaders> getHttpHeaders(ShellContext& ctx) {
  const auto token = ctx.core().mainGetLocalOption("access_token");
  if (!token) return std::unexpected(token.error());
  // The map holds this one header, and passing it to a request displaces the default content type.
  // Callers that send JSON add "Content-Type" themselves.
  return HttpHeaders{{"Authorization", "Bearer " + *token}};
}

std::string decode_http_response(const HttpResponse& response) {
  // The length is passed explicitly, so a zero byte inside the body does not cut the text short.
  return QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size())).toStdString();
}

std::string enumName(HttpMethod v) { return "HttpMethod." + httpMethodName(v); }

}  // namespace tarnwick::app
