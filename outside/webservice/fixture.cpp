/*
 * Runs an HTTPS server on a loopback port that records what arrives and answers from tables a test
 * fills in. Impl::handle logs a request and picks a handler or stream under the mutex, then calls
 * the gate and the handler with the mutex released. Server threads and the test thread share the
 * tables and the log, which is why both go through that one mutex. The server thread must be
 * joined before the object goes, because the routes point back at it.
 */
#include "outside/webservice/fixture.h"

#include "base/strings/ascii.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace tarnwick::webservice {
namespace {

struct Stream {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t, char*, std::size_t)> producer;
  StreamOptions options;
};

}  // namespace

struct Fixture::Impl {
  TestCa ca;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  // Guards the tables, the gate and the log below; the members above are set up by the
  // constructor.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::map<std::string, Stream> streams;
  Handler unmatched;
  std::function<std::optional<Reply>(const RecordedRequest&)> gate;
  std::vector<RecordedRequest> log;

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) r.headers.emplace(base::asciiLower(k), v);
    r.body = req.body;

    // Copies are taken under the lock and called outside it, so a handler may itself use the
    // fixture, and a registration made meanwhile affects later requests. An exact handler beats a
    // stream on the same GET path.
    Handler h;
    std::function<std::optional<Reply>(const RecordedRequest&)> g;
    std::optional<Stream> stream;
    {
      std::lock_guard l(mu);
      log.push_back(r);
      auto it = handlers.find({r.method, r.path});
      if (it != handlers.end()) h = it->second;
      else if (r.method == "GET" && streams.count(r.path)) stream = streams[r.path];
      else h = unmatched;
      g = gate;
    }
    std::optional<Reply> reply;
    // A gate reply wins over a stream too; the request is in the log either way.
    if (g) reply = g(r);
    if (!reply && stream) {
      serveStream(*stream, res);
      return;
    }
    if (!reply) reply = h ? h(r) : Reply{404, R"({"error":"not_found"})"};
    send(*reply, res);
  }

  static void serveStream(const Stream& s, httplib::Response& res) {
    res.status = 200;
    // httplib calls the provider after handle returns, when the Stream copy is gone, so the lambda
    // captures what it needs by value.
    auto producer = s.producer;
    auto before = s.options.beforePiece;
    const std::uint64_t declared = s.options.declaredLength.value_or(s.size);
    res.set_content_provider(static_cast<std::size_t>(declared), s.options.contentType,
                             [producer, before, size = s.size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= size) return false;  // announced more than there is: cut short
                               if (before) before(offset);
                               // Pieces hold at most 65,536 bytes: a size of 100,000 goes out as
                               // 65,536 and 34,464, and with 150,000 declared the next call, at
                               // offset 100,000, ends the connection.
                               std::vector<char> buf(std::min<std::size_t>(length, 1 << 16));
                               std::size_t n = std::min<std::size_t>(buf.size(), static_cast<std::size_t>(size - offset));
                               producer(offset, buf.data(), n);
                               return sink.write(buf.data(), n);
                             });
  }

  static void send(const Reply& reply, httplib::Response& res) {
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.truncateAt) {
      // Shared, since the provider outlives the Reply. With a 10-byte body cut at 4, the first
      // call writes 4 bytes and the call at offset 4 fails.
      auto body = std::make_shared<std::string>(reply.body);
      std::size_t cut = *reply.truncateAt;
      res.set_content_provider(body->size(), reply.contentType,
                               [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // drop the connection mid-body
                                 std::size_t n = std::min(length, cut - offset);
                                 sink.write(body->data() + offset, n);
                                 return true;
                               });
      return;
    }
    res.set_content(reply.body, reply.contentType);
  }
};

Fixture::Fixture() : impl_(std::make_unique<Impl>()) {
  // The PEM files must exist before the server is built from their paths.
  impl_->ca = TestCa::create();
  impl_->server = std::make_unique<httplib::SSLServer>(impl_->ca.serverCert.c_str(), impl_->ca.serverKey.c_str());
  if (!impl_->server->is_valid()) throw std::runtime_error("fixture: TLS server could not start");
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  auto& s = *impl_->server;
  s.Get(".*", h);
  s.Post(".*", h);
  s.Put(".*", h);
  s.Patch(".*", h);
  s.Delete(".*", h);
  s.Options(".*", h);
  // 64 MiB; httplib refuses a larger body itself, so such a request is not logged.
  s.set_payload_max_length(64ull << 20);
  impl_->port = s.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fixture: cannot bind a loopback port");
  // Waiting until the server runs lets a test connect as soon as the constructor returns, and
  // gives stop() a running server to act on.
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Fixture::stop() {
  impl_->server->stop();
  // The joinable check lets the destructor call this again after an explicit stop.
  if (impl_->thread.joinable()) impl_->thread.join();
}

Fixture::~Fixture() {
  stop();
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::filesystem::remove_all(impl_->ca.dir, ec);
}

std::string Fixture::origin() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::uint16_t Fixture::port() const { return static_cast<std::uint16_t>(impl_->port); }
std::filesystem::path Fixture::caFile() const { return impl_->ca.caCert; }

void Fixture::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard l(impl_->mu);
  impl_->handlers[{method, path}] = std::move(handler);
}

void Fixture::reply(const std::string& method, const std::string& path, Reply r) {
  on(method, path, [r](const RecordedRequest&) { return r; });
}

void Fixture::replySequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("replySequence needs at least one reply");
  // handle copies the handler for each request, so the position sits behind a shared pointer.
  // Three replies are given in the order 0, 1, 2, 2; the empty check above keeps size() - 1 from
  // wrapping.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  on(method, path, [state, replies = std::move(replies)](const RecordedRequest&) {
    std::lock_guard l(state->first);
    std::size_t i = std::min(state->second++, replies.size() - 1);
    return replies[i];
  });
}

void Fixture::onUnmatched(Handler handler) {
  std::lock_guard l(impl_->mu);
  impl_->unmatched = std::move(handler);
}

void Fixture::setGate(std::function<std::optional<Reply>(const RecordedRequest&)> gate) {
  std::lock_guard l(impl_->mu);
  // An empty function turns the gate off.
  impl_->gate = std::move(gate);
}

std::vector<RecordedRequest> Fixture::requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->log;
}

std::vector<RecordedRequest> Fixture::requestsTo(const std::string& path) const {
  std::lock_guard l(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void Fixture::clearRequests() {
  std::lock_guard l(impl_->mu);
  impl_->log.clear();
}

void Fixture::serveStream(const std::string& path, std::uint64_t size,
                          std::function<void(std::uint64_t, char*, std::size_t)> producer, StreamOptions options) {
  std::lock_guard l(impl_->mu);
  impl_->streams[path] = Stream{size, std::move(producer), std::move(options)};
}

}  // namespace tarnwick::webservice
