/*
 * Receives the HTTP request with which a browser brings a sign-in code back to the program, and
 * delivers that code to a coroutine on the Qt loop. bind starts an httplib server on a thread of
 * its own, expectState gives it the state to compare with, and result waits for the code, a
 * timeout or close. receive runs on the server's side, so _mu guards _state and _done there, and
 * an accepted code is posted to the application's loop before the completer is touched. Until
 * expectState has succeeded, requests are refused.
 */
#include "app/pages/technician/tarnwick_sign_in_callback.h"

#include <algorithm>
#include <map>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>

#include "app/shell/ui_timers.h"
#include "app/service/tarnwick_token_forms.h"

namespace tarnwick::app {
namespace {

// Compares text, not parsed addresses. The last form is an IPv4 loopback address as an IPv6 socket
// reports it, such as ::ffff:127.0.0.1.
bool loopbackAddress(const std::string& address) {
  if (address.rfind("127.", 0) == 0 || address == "::1") return true;
  return address.rfind("::ffff:127.", 0) == 0;
}

bool stateForm(const std::string& state) {
  return state.size() == 64 && std::all_of(state.begin(), state.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

CallbackVerdict judgeCallback(const std::string& method, const std::string& host, const std::string& peerAddress,
                              const std::string& target, int port, const std::optional<std::string>& expectedState,
                              const std::string& tokenPrefix) {
  CallbackVerdict refused;
  if (!expectedState || method != "GET") return refused;
  if (host != "127.0.0.1:" + std::to_string(port) || !loopbackAddress(peerAddress)) return refused;
  // Without a question mark q is npos and substr yields the whole target, so the path comparison
  // is still well defined; the second test then refuses.
  const auto q = target.find('?');
  if (target.substr(0, q) != kCallbackPath || q == std::string::npos) return refused;
  if (target.find('#') != std::string::npos) return refused;
  // Query names and values, percent-decoded; every name counted.
  std::map<std::string, std::vector<std::string>> query;
  std::size_t count = 0;
  const std::string text = target.substr(q + 1);
  std::size_t at = 0;
  // The last part sets at to size + 1, which ends the loop. Empty parts, as in "a=1&&b=2", are
  // skipped and not counted.
  while (at <= text.size()) {
    std::size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    if (!part.empty()) {
      const auto eq = part.find('=');
      std::string name = part.substr(0, eq), value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
      // Plus signs become spaces before percent-decoding; the other way round, an encoded %2B
      // would turn into a space too.
      std::replace(name.begin(), name.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      query[QUrl::fromPercentEncoding(QByteArray::fromStdString(name)).toStdString()].push_back(
          QUrl::fromPercentEncoding(QByteArray::fromStdString(value)).toStdString());
      ++count;
    }
    at = end + 1;
  }
  // The count catches repeated names: "state=a&state=a&code=b" has two names but a count of 3.
  if (count != 2 || query.size() != 2 || !query.count("state") || !query.count("code")) return refused;
  if (query["state"].size() != 1 || query["code"].size() != 1) return refused;
  if (query["state"][0] != *expectedState) return refused;
  if (!isTokenOfKind(query["code"][0], tokenPrefix)) return refused;
  return {true, query["code"][0]};
}

TarnwickSignInCallback::TarnwickSignInCallback(std::string tokenPrefix, bool email)
    : _prefix(std::move(tokenPrefix)), _email(email), _server(std::make_unique<httplib::Server>()) {}

std::expected<std::unique_ptr<TarnwickSignInCallback>, std::string> TarnwickSignInCallback::bind(std::string tokenPrefix, bool email) {
  std::unique_ptr<TarnwickSignInCallback> callback(new TarnwickSignInCallback(std::move(tokenPrefix), email));
  auto* self = callback.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->receive(req, res); };
  for (auto* s = self->_server.get(); s;) {
    s->Get(".*", handler);
    s->Post(".*", handler);
    s->Put(".*", handler);
    s->Delete(".*", handler);
    s->Patch(".*", handler);
    s->Options(".*", handler);
    s->set_keep_alive_max_count(1);
    break;
  }
  // The port is known before the thread starts, so port() is valid as soon as bind returns. On
  // failure there is no thread, and the destructor skips the join.
  self->_port = self->_server->bind_to_any_port("127.0.0.1");
  if (self->_port <= 0) return std::unexpected("the sign-in listener could not start");
  self->_thread = std::thread([self] { self->_server->listen_after_bind(); });
  return callback;
}

// The handlers hold a raw pointer to this object, so the thread must have ended before the members
// go.
TarnwickSignInCallback::~TarnwickSignInCallback() {
  close();
  if (_thread.joinable()) _thread.join();
}

std::expected<void, std::string> TarnwickSignInCallback::expectState(const std::string& state) {
  std::lock_guard l(_mu);
  if (!stateForm(state) || _state) return std::unexpected("Invalid sign-in state");
  _state = state;
  return {};
}

void TarnwickSignInCallback::receive(const httplib::Request& request, httplib::Response& response) {
  CallbackVerdict verdict;
  {
    // Judging and setting _done happen under one lock, so two valid requests at once cannot both
    // be accepted. Once _done is set the verdict keeps its default and the answer is 400.
    std::lock_guard l(_mu);
    if (!_done) {
      verdict = judgeCallback(request.method, request.get_header_value("Host"), request.remote_addr, request.target, _port, _state,
                              _prefix);
      if (verdict.valid) _done = true;
    }
  }
  response.status = verdict.valid ? 200 : 400;
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(std::string(verdict.valid ? kCallbackVerified : kCallbackInvalid), "text/plain; charset=utf-8");
  if (!verdict.valid) return;
  // Completed on the window's loop once, after the answer is on its way.
  LifetimeToken alive = _lifetime.token();
  std::string code = *verdict.code;
  // The object may be destroyed before the queued call runs, so the token is tested first.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive, code] {
        if (alive.expired()) return;
        _completer.complete(code);
      },
      Qt::QueuedConnection);
}

// g++ 12 takes the empty optional<string> handed to the completer for an uninitialised one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
QCoro::Task<SignInCallbackResult> TarnwickSignInCallback::result(UiTimers& timers) {
  LifetimeToken alive = _lifetime.token();
  bool timedOut = false;
  Future<std::string> future = _completer.future();
  // A code that arrived before this call has already completed the future, and no timer is needed.
  if (!future.isDone()) {
    _timeout = timers.singleShot(_email ? kEmailSignInWait : kBrowserSignInWait, [this, alive, &timedOut] {
      if (alive.expired()) return;
      timedOut = true;
      _completer.complete(std::nullopt);
    });
  }
  std::optional<std::string> code = co_await future;
  // The object may have gone during the wait; from here on members may be used only after this
  // test.
  if (alive.expired()) co_return SignInCallbackResult{std::nullopt, false};
  _timeout.reset();
  co_return SignInCallbackResult{code, timedOut && !code};
}

// Ends a pending result with no code and timedOut false. It can run twice on one object, since the
// destructor calls it again.
void TarnwickSignInCallback::close() {
  {
    std::lock_guard l(_mu);
    _done = true;
  }
  _timeout.reset();
  _completer.complete(std::nullopt);
  if (_server) _server->stop();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tarnwick::app
