#pragma once
// The tunnels of port-forward sessions: each rule listens on a loopback port of this computer
// and relays every connection it accepts to the simulated peer's target, which is this computer
// too, so the target must be a loopback address. Nothing here listens beyond loopback.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::standin {

class PortForwards {
 public:
  // Connections one rule relays at once; more are accepted and closed at once.
  static constexpr int kMaxConnections = 32;
  // Tries of one connect to the target (it is refused at once when nothing listens there).
  static constexpr int kConnectTries = 3;

  PortForwards();
  ~PortForwards();
  PortForwards(const PortForwards&) = delete;
  PortForwards& operator=(const PortForwards&) = delete;

  // Starts the rule of `sessionId`: listens on 127.0.0.1:`localPort` (0: a free port the
  // system picks) and relays to `remoteHost`:`remotePort`. Answers the port listened on.
  std::expected<int, std::string> open(const std::string& sessionId, int localPort, const std::string& remoteHost,
                                       int remotePort);
  // Stops the rule on that local port and the connections it carries.
  void close(int localPort);
  void closeSession(const std::string& sessionId);
  void clear();
  bool listening(int localPort) const;

  // The loopback address `host` names, or none: "localhost", 127.0.0.0/8 and "::1".
  static std::optional<std::string> loopbackTarget(const std::string& host);

 private:
  struct Rule;
  mutable std::mutex _mutex;
  std::map<int, std::unique_ptr<Rule>> _rules;
};

}  // namespace tarnwick::standin
