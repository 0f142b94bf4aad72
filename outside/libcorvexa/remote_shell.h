#pragma once
// The peer's shells behind the terminal calls: each terminal of a peer is a real shell on a
// pseudo-terminal in a private temporary folder. A shell outlives its session when the
// peer's "terminal-persistent" toggle is on and keeps its output until a session attaches
// again. Every member runs with the core's lock held; each shell's reader thread takes the
// lock itself to hand output on.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::standin {

class Core;

class RemoteShells {
 public:
  explicit RemoteShells(Core& core) : _core(core) {}
  ~RemoteShells();

  // Starts the shell of (peer, terminal id) or attaches the session to a running one, then
  // sends "opened" (with the peer's running terminals, and a replay of what the shell wrote
  // while no session was attached).
  void open(const std::string& sessionId, const std::string& peerId, int terminalId, int rows, int columns);
  void input(const std::string& sessionId, int terminalId, const std::string& data);
  void resize(const std::string& sessionId, int terminalId, int rows, int columns);
  // Ends the shell; its "closed" event follows when it has exited.
  void close(const std::string& sessionId, int terminalId);
  // The session is gone: its shells keep running detached when `keep`, else they end.
  void sessionClosed(const std::string& sessionId, bool keep);
  // Ends every shell at once (a reset of the core).
  void clear();

  struct Shell;
  // Drops a shell whose program has exited (its reader calls this).
  void forget(const Shell* shell);

 private:
  std::shared_ptr<Shell> find(const std::string& sessionId, int terminalId);
  void send(const std::string& sessionId, int terminalId, const std::string& json);

  Core& _core;
  std::map<std::pair<std::string, int>, std::shared_ptr<Shell>> _shells;  // by peer id and terminal id
};

}  // namespace tarnwick::standin
