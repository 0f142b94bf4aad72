/*
 * Runs one blocking HTTP request through libcurl and returns either the response or a classified
 * error. performWithLimits sets up a fresh handle and a Transfer on its stack; curl then calls
 * back into the functions above it, which share that Transfer to collect headers and body, supply
 * upload data and watch for cancellation and stalls. A callback that stops the transfer first sets
 * a flag, and classify uses it to turn curl's general code into a precise reason. Apart from
 * curl's one-time setup, the default CA path is the only state requests share, and a mutex guards
 * it.
 */
#include "base/http/http_client.h"
#include "base/http/stream_limits.h"

#include "base/strings/ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <mutex>
#include <optional>

#include <curl/curl.h>

namespace tarnwick::base::http {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::mutex& defaultCaMutex() {
  static std::mutex mu;
  return mu;
}

std::string& defaultCaPath() {
  static std::string path;
  return path;
}

// Returns a copy made under the lock, so a later setDefaultCaFile cannot change the string while a
// request uses it.
std::string defaultCaFile() {
  std::lock_guard lock(defaultCaMutex());
  return defaultCaPath();
}

void ensureGlobal() {
  // A function-local static is initialised once even when several threads arrive together, so
  // curl's global setup is finished before a handle is made.
  static CurlGlobal global;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// State of one request, reachable from each callback through its user pointer. It only borrows the
// request and the limits, so both must outlive the transfer.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  bool tooLarge = false;
  bool sinkRefused = false;
  bool headRefused = false;
  CURL* easy = nullptr;
  std::size_t bodyOffset = 0;  // read position in request->body for uploads
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Both stay empty until the final response head arrives or body data comes in, so the idle clock
  // does not run while waiting for the server to answer.
  std::optional<std::chrono::steady_clock::time_point> headAt, lastPiece;
  bool headLate = false, idle = false;
  const StreamLimits* limits = nullptr;
};

// Returning a count other than `len` makes curl stop with CURLE_WRITE_ERROR. With onBodyData set,
// the data goes there only: response.body stays empty and maxResponseBytes is not applied.
std::size_t onWrite(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  t->lastPiece = std::chrono::steady_clock::now();
  if (t->request->onBodyData) {
    if (!t->request->onBodyData(data, len)) {
      t->sinkRefused = true;
      return 0;
    }
    return len;
  }
  // Checked before appending, so the stored body never exceeds the limit; a body of exactly that
  // size is accepted.
  if (t->response.body.size() + len > t->request->maxResponseBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->response.body.append(data, len);
  return len;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue): earlier headers belong to another response.
    t->response.headers.clear();
    return size * n;
  }
  if (trim(line).empty()) {
    // End of a header block; informational (1xx) blocks are followed by the real one.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // An informational head leaves headAt empty, so a 100 Continue does not satisfy the head
    // timeout.
    if (status >= 200) t->headAt = t->lastPiece = std::chrono::steady_clock::now();
    if (status >= 200 && t->request->onResponseHead && !t->request->onResponseHead(status, t->response.headers)) {
      t->headRefused = true;
      return 0;
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // "Content-Type: text/html" is stored as "content-type" and "text/html"; Response::header
    // depends on the lower-case name.
    t->response.headers.emplace_back(base::asciiLower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t max = size * n;
  if (t->request->bodyReader) return t->request->bodyReader(buf, max);
  std::size_t left = t->request->body.size() - t->bodyOffset;
  // Sends at most what is left; once the body is used up this is 0, which tells curl the upload
  // data has ended.
  std::size_t k = std::min(left, max);
  std::copy_n(t->request->body.data() + t->bodyOffset, k, buf);
  t->bodyOffset += k;
  return k;
}

// curl calls this repeatedly during a transfer, also when no data moves, and a nonzero result ends
// it with CURLE_ABORTED_BY_CALLBACK. Limits are therefore noticed at the next call, not at the
// exact moment.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop.stop_requested()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (!t->limits) return 0;
  // A zero limit switches the check off. The time runs from the creation of the Transfer, so
  // connecting and uploading count towards it.
  if (t->limits->headTimeout.count() > 0 && !t->headAt && now - t->started > t->limits->headTimeout) {
    t->headLate = true;
    return 1;
  }
  if (t->limits->idleTimeout.count() > 0 && t->lastPiece && now - *t->lastPiece > t->limits->idleTimeout) {
    t->idle = true;
    return 1;
  }
  return 0;
}

// Prefers the text curl wrote to the error buffer and falls back to its general text for the code.
Error classify(CURLcode code, const Transfer& t, const char* detail) {
  std::string what = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {ErrorKind::Timeout, "request timed out"};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: return {ErrorKind::Connect, "cannot connect: " + what};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return {ErrorKind::Tls, "TLS failure: " + what};
    // onHeader and onWrite both end up here when they refuse data; without a flag it was a write
    // error of another kind.
    case CURLE_WRITE_ERROR:
      if (t.headRefused) return {ErrorKind::Aborted, "response refused"};
      if (t.tooLarge) return {ErrorKind::TooLarge, "response body exceeds " + std::to_string(t.request->maxResponseBytes) + " bytes"};
      if (t.sinkRefused) return {ErrorKind::Aborted, "download aborted"};
      return {ErrorKind::Network, what};
    case CURLE_ABORTED_BY_CALLBACK:
      // With neither flag set, the stop token was what made onProgress end the transfer.
      if (t.headLate) return {ErrorKind::Timeout, "response did not begin in time"};
      if (t.idle) return {ErrorKind::Timeout, "transfer idle too long"};
      return {ErrorKind::Aborted, "request cancelled"};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return {ErrorKind::Invalid, "invalid URL"};
    case CURLE_PARTIAL_FILE: return {ErrorKind::Network, "response body truncated"};
    default: return {ErrorKind::Network, what};
  }
}

}  // namespace

// Gives the first match when a header was repeated.
std::optional<std::string> Response::header(std::string_view name) const {
  auto want = base::asciiLower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

std::expected<Response, Error> perform(const Request& request) { return performWithLimits(request, StreamLimits{}); }

// Any completed exchange is a success here, including a 404 or 500; callers have to look at the
// status.
std::expected<Response, Error> performWithLimits(const Request& request, const StreamLimits& limits) {
  ensureGlobal();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Network, "cannot create HTTP handle"});
  CURL* c = easy.get();
  Transfer t;
  t.request = &request;
  t.limits = &limits;
  t.easy = c;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as an ordinary response, and the caller decides whether to follow it.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.httpsOnly ? "https" : "https,http");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // curl does not call onProgress while this is left on, so cancellation and both stream limits
  // depend on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never route through an environment proxy
  if (request.acceptEncoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding->c_str());

  // The request's own file wins over the process-wide one; if both are empty, curl keeps its
  // built-in choice.
  std::string ca = request.caFile.empty() ? defaultCaFile() : request.caFile;
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  std::unique_ptr<curl_slist, SlistDeleter> routes;
  // curl_slist_append returns the list's head, so ownership is released for the call and taken
  // back. curl does not copy the list, so it must live until the transfer ends.
  for (const auto& route : request.connectTo) routes.reset(curl_slist_append(routes.release(), route.c_str()));
  if (routes) curl_easy_setopt(c, CURLOPT_CONNECT_TO, routes.get());

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const auto& [k, v] : request.headers) addHeader(k + ": " + v);
  // No implicit headers that the caller did not ask for.
  addHeader("Expect:");
  // A line with nothing after the colon removes a header curl would add, so it is sent only when
  // the caller has no Accept of their own.
  bool hasAccept = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) { return base::asciiLower(h.first) == "accept"; });
  if (!hasAccept) addHeader("Accept:");

  const std::string& m = request.method;
  if (m == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.bodyReader || m == "PUT") {
    // A reader does not reveal how much it will supply, whereas a body string has a known size.
    if (request.bodyReader && !request.contentLength)
      return std::unexpected(Error{ErrorKind::Invalid, "streamed upload needs a content length"});
    std::uint64_t len = request.bodyReader ? *request.contentLength : request.body.size();
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(len));
    // CURLOPT_UPLOAD makes curl send PUT, so a streamed POST needs its own method name restored.
    if (m != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    // curl keeps only this pointer, so request.body must stay unchanged during the transfer. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    bool hasType = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) { return base::asciiLower(h.first) == "content-type"; });
    if (!hasType) addHeader("Content-Type:");
    if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // Comes after the method branches because the last one may still add a line.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    Error e = classify(code, t, errbuf);
    e.curlCode = static_cast<int>(code);
    long osErrno = 0;
    if (curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK) e.osErrno = static_cast<int>(osErrno);
    return std::unexpected(std::move(e));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

void setDefaultCaFile(std::string path) {
  std::lock_guard lock(defaultCaMutex());
  defaultCaPath() = std::move(path);
}

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, and the shift below needs
  // 0 to 255. A space (0x20) becomes "%20" and '/' (0x2F) becomes "%2F".
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace tarnwick::base::http
