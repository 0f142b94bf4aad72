#pragma once
// The one HTTPS client of the agent, the updater and the viewer. It never follows
// redirects (a 3xx comes back as a response), bounds every body, and has explicit
// time-outs. Blocking: the viewer runs it off its event loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace tarnwick::base::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                 // sent as given, in order
  std::string body;                // sent when `bodyReader` is empty
  // Streamed upload: called until it returns 0; `contentLength` must then be set.
  std::function<std::size_t(char* buf, std::size_t max)> bodyReader;
  std::optional<std::uint64_t> contentLength;
  std::chrono::milliseconds timeout{15000};         // whole transfer
  std::chrono::milliseconds connectTimeout{10000};
  std::size_t maxResponseBytes = 1 << 20;           // buffered body limit
  // Streamed download: when set, the body goes here instead of Response::body and
  // `maxResponseBytes` does not apply; returning false aborts with ErrorKind::Aborted.
  std::function<bool(const char* data, std::size_t len)> onBodyData;
  // Called once the status line and headers of the final response have arrived, before
  // any body; returning false aborts with ErrorKind::Aborted. Lets streamed callers see
  // the status before they take the body.
  std::function<bool(long status, const Headers& headers)> onResponseHead;
  // Trust anchors: a PEM file, or empty for the process default (setDefaultCaFile), which
  // is the system store unless a program set another.
  std::string caFile;
  // Refuses plain "http" addresses (the client otherwise speaks both).
  bool httpsOnly = false;
  // Connection routes in the form "host:port:address:port" (test builds send a port-less
  // origin to a loopback fixture this way).
  std::vector<std::string> connectTo;
  std::stop_token stop;            // a stop request aborts the transfer
  // Sent as the Accept-Encoding header; a reply in one of these encodings is decoded
  // before it reaches `body` (and `maxResponseBytes` counts the decoded bytes).
  std::optional<std::string> acceptEncoding;
};

struct Response {
  long status = 0;
  Headers headers;                 // names lower-cased, in arrival order
  std::string body;
  // First value of a header (name compared case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind { Timeout, TooLarge, Connect, Tls, Network, Aborted, Invalid };

// The text never contains request headers or bodies. A failed exchange also keeps the
// libcurl result and the last socket error libcurl saw (0 when none), which callers that
// sort transport failures need.
struct Error : base::Error<ErrorKind> {
  int curlCode = 0;
  int osErrno = 0;

  Error() = default;
  Error(base::Error<ErrorKind> e) : base::Error<ErrorKind>(std::move(e)) {}
  Error(ErrorKind kind, std::string text, std::uint32_t win32 = 0) : base::Error<ErrorKind>{kind, std::move(text), win32} {}
};

std::expected<Response, Error> perform(const Request& request);

// The trust anchors of requests that name none; empty is the system store. Nothing reads
// them from the environment: a program that has them as a setting sets them once at start.
void setDefaultCaFile(std::string path);

// Percent-encodes every byte outside the URL-unreserved set.
std::string percentEncode(std::string_view text);

}  // namespace tarnwick::base::http
