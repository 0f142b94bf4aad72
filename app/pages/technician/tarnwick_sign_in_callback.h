#pragma once
// The one-shot listener on 127.0.0.1 to which the browser returns after a browser or
// e-mail sign-in. Exactly one valid request completes it; every other request is
// answered 400 and the listener keeps waiting.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QCoroTask>

#include "app/shell/future.h"
#include "app/native/lifetime.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tarnwick::app {

class UiTimers;
class UiTimer;

inline constexpr std::chrono::seconds kBrowserSignInWait{300};
inline constexpr std::chrono::seconds kEmailSignInWait{600};
inline constexpr std::string_view kCallbackPath = "/tarnwick/callback";
inline constexpr std::string_view kCallbackVerified = "Sign-in verified. Return to Tarnwick. You can close this tab.";
inline constexpr std::string_view kCallbackInvalid = "This sign-in request is invalid. Start again in Tarnwick.";

struct SignInCallbackResult {
  std::optional<std::string> code;  // none: closed, or timed out
  bool timedOut = false;
};

class TarnwickSignInCallback {
 public:
  // Listens on 127.0.0.1 at a port the system picks. `tokenPrefix` is the kind the code
  // must have: the callback kind for a browser sign-in, the e-mail-delivery kind otherwise.
  static std::expected<std::unique_ptr<TarnwickSignInCallback>, std::string> bind(std::string tokenPrefix, bool email = false);
  ~TarnwickSignInCallback();
  TarnwickSignInCallback(const TarnwickSignInCallback&) = delete;
  TarnwickSignInCallback& operator=(const TarnwickSignInCallback&) = delete;

  int port() const { return _port; }
  bool email() const { return _email; }
  // The state must be 64 characters of a-f and 0-9, and only one may be set.
  std::expected<void, std::string> expectState(const std::string& state);
  // The code of the valid request; waits 600 seconds for an e-mail sign-in, 300 otherwise.
  QCoro::Task<SignInCallbackResult> result(UiTimers& timers);
  void close();

 private:
  TarnwickSignInCallback(std::string tokenPrefix, bool email);
  void receive(const httplib::Request& request, httplib::Response& response);

  std::string _prefix;
  bool _email = false;
  int _port = 0;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  std::mutex _mu;
  std::optional<std::string> _state;
  bool _done = false;
  // Delivery to the window's loop: the listener's thread never touches the completer.
  Completer<std::string> _completer;
  std::unique_ptr<UiTimer> _timeout;
  Lifetime _lifetime;
};

// The answer of one callback request, as `receive` gives it (tests table these).
struct CallbackVerdict {
  bool valid = false;
  std::optional<std::string> code;
};
CallbackVerdict judgeCallback(const std::string& method, const std::string& host, const std::string& peerAddress,
                              const std::string& target, int port, const std::optional<std::string>& expectedState,
                              const std::string& tokenPrefix);

}  // namespace tarnwick::app
