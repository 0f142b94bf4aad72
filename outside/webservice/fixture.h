#pragma once
// A scripted web service for tests: real TLS on loopback, with a certificate
// authority made when the fixture starts. Tests script replies per method and path
// and read back what arrived.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::webservice {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // without the '?'
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering (slow service)
  // When set, a Content-Length of body.size() is announced but only this many bytes are sent.
  std::optional<std::size_t> truncateAt;

  Reply(int status = 200, std::string body = {}, std::string contentType = "application/json")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}
  Reply& withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& withDelay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  Reply& truncatedAt(std::size_t n) {
    truncateAt = n;
    return *this;
  }

  static Reply json(int status, std::string body) { return Reply(status, std::move(body)); }
  static Reply redirect(std::string location, int status = 302) {
    return std::move(Reply(status).withHeader("Location", std::move(location)));
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// How a streamed body is answered beyond its bytes.
struct StreamOptions {
  std::string contentType = "application/octet-stream";
  // The Content-Length announced; the body's size when absent. Announcing more than the
  // body holds drops the connection once the body is sent (a body cut short).
  std::optional<std::uint64_t> declaredLength;
  // Called before each piece with the bytes sent so far (a test may act mid-body).
  std::function<void(std::uint64_t sent)> beforePiece;
};

class Fixture {
 public:
  // Makes a CA and a server certificate for 127.0.0.1 and localhost in a temporary
  // folder, and starts serving on an ephemeral loopback port.
  Fixture();
  ~Fixture();
  Fixture(const Fixture&) = delete;
  // Stops serving and waits for the requests being handled. A service built around the
  // fixture stops it before its own state goes, since its handlers read that state.
  void stop();
  Fixture& operator=(const Fixture&) = delete;

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  std::uint16_t port() const;
  // PEM file of the CA that signed the server certificate (pass as the client's CA file,
  // or set TARNWICK_CA_BUNDLE for child processes).
  std::filesystem::path caFile() const;

  // Replies to `method` `path` (exact path, no query). The latest registration wins.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Same, with a fixed reply.
  void reply(const std::string& method, const std::string& path, Reply reply);
  // Replies in turn, repeating the last one.
  void replySequence(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // Called for requests with no registered handler (default: 404).
  void onUnmatched(Handler handler);
  // Called before the handler for every request; a returned reply is sent instead of the
  // handler's (used by checkers such as a proof verifier).
  void setGate(std::function<std::optional<Reply>(const RecordedRequest&)> gate);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();

  // Serves a large body produced by `producer(offset, buf, len)` for GET `path`
  // (streamed, so a test can serve gigabytes without holding them).
  void serveStream(const std::string& path, std::uint64_t size,
                   std::function<void(std::uint64_t offset, char* buf, std::size_t len)> producer,
                   StreamOptions options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A test certificate authority; the fixture uses one, and tests that need another
// TLS peer may make their own.
struct TestCa {
  std::filesystem::path dir;
  std::filesystem::path caCert, serverCert, serverKey;
  static TestCa create();  // a fresh temporary folder with PEM files
};

}  // namespace tarnwick::webservice
