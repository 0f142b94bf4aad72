#pragma once
// HTTP requests of the UI to the account server. A request goes directly, or
// through the core when the core must apply its proxy or the local option
// "enable-ui-http-on-core" asks for it. Redirects are never followed.
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

class ShellContext;

enum class HttpMethod { get, post, put, delete_ };
// "get", "post", "put" or "delete".
std::string httpMethodName(HttpMethod method);
// "HttpMethod.<name>".
std::string enumName(HttpMethod v);

using HttpHeaders = std::map<std::string, std::string>;

struct HttpResponse {
  int statusCode = 0;
  std::string body;  // raw bytes
  HttpHeaders headers;
};

// The failure of an account-server request.
struct RequestException {
  int statusCode = 0;
  std::string error;
  std::string toString() const;
};

using HttpResult = std::expected<HttpResponse, std::string>;

inline constexpr const char* kHttpRequestFailed = "The HTTP request failed";
inline constexpr const char* kHttpRequestTimedOut = "The HTTP request timed out";

class HttpService {
 public:
  // The direct road's time-out.
  static constexpr std::chrono::seconds kDirectTimeout{30};
  // The core answers a single blank while its request runs; it is asked again every
  // 100 ms, at most this many times (as long as the direct road's time-out).
  static constexpr std::chrono::milliseconds kCorePollInterval{100};
  static constexpr int kCorePollLimit = 300;
  // The largest response record read back from the core.
  static constexpr std::size_t kMaxCoreRecordBytes = 32u << 20;

  explicit HttpService(ShellContext& ctx) : ctx_(ctx) {}

  QCoro::Task<HttpResult> sendRequest(std::string url, HttpMethod method, std::optional<HttpHeaders> headers,
                                      std::optional<std::string> body = std::nullopt);
  // Whether the next request would go through the core.
  QCoro::Task<CoreResult<bool>> goesThroughCore();

 private:
  QCoro::Task<HttpResult> pollUiHttp(std::string url, HttpMethod method, HttpHeaders headers,
                                     std::optional<std::string> body);
  QCoro::Task<HttpResult> throughCore(std::string url, HttpMethod method, HttpHeaders headers,
                                      std::optional<std::string> body);
  QCoro::Task<std::expected<std::string, std::string>> pollForResponse(std::string url);

  ShellContext& ctx_;
};

// Parses the core's response record {"body", "headers", "status_code"}.
HttpResult parseHttpResponse(ShellContext& ctx, const std::string& text);

QCoro::Task<HttpResult> get(ShellContext& ctx, std::string url, std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpResult> post(ShellContext& ctx, std::string url, std::optional<std::string> body = std::nullopt,
                             std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpResult> put(ShellContext& ctx, std::string url, std::optional<std::string> body = std::nullopt,
                            std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpResult> httpDelete(ShellContext& ctx, std::string url, std::optional<std::string> body = std::nullopt,
                                   std::optional<HttpHeaders> headers = std::nullopt);

// {"Authorization": "Bearer " + the local option "access_token"}.
CoreResult<HttpHeaders> getHttpHeaders(ShellContext& ctx);
// The body as UTF-8 text; malformed sequences become replacement characters.
std::string decode_http_response(const HttpResponse& response);

}  // namespace tarnwick::app
