#pragma once
// The stand-in core: its option stores, peers, app-wide and session streams, scripted
// answers and the record of every call it received.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bridge/posted_object.h"
#include "outside/libcorvexa/call_info.h"
#include "outside/libcorvexa/port_forwards.h"
#include "outside/libcorvexa/core_worker.h"
#include "outside/libcorvexa/remote_shell.h"
#include "outside/libcorvexa/simulated_peer.h"

namespace tarnwick::standin {

using Json = nlohmann::ordered_json;

struct Call {
  const CallInfo& info;
  Json args;  // object of the arguments by name, in the core's order
  int64_t port = 0;

  const Json& arg(std::string_view name) const;
  std::string text(std::string_view name) const;
  bool flag(std::string_view name) const;
  int64_t integer(std::string_view name) const;
};

struct Answer {
  Json value;
  bool failed = false;
  std::string code;  // async error envelope; a failed sync call carries the message only
  std::string message;
  Json details;
  std::optional<Json> raw;  // posted (or returned) exactly as it is

  static Answer of(Json value) {
    Answer a;
    a.value = std::move(value);
    return a;
  }
  static Answer fail(std::string code, std::string message) {
    Answer a;
    a.failed = true;
    a.code = std::move(code);
    a.message = std::move(message);
    return a;
  }
};

class Core;
class FileJobs;
using Handler = std::function<Answer(Core&, const Call&)>;
using Handlers = std::unordered_map<std::string, Handler>;

void addMainHandlers(Handlers& handlers);
void addPeerHandlers(Handlers& handlers);
void addAccountHandlers(Handlers& handlers);
// Waits for the account requests still running; never called under the core's lock.
void waitForAccountRequests();
void addSessionHandlers(Handlers& handlers);
void addOtherHandlers(Handlers& handlers);

class Core {
 public:
  static Core& instance();
  ~Core();

  // Everything below runs under this lock; the UI's sync calls and the core's worker share it.
  std::recursive_mutex mutex;

  void setPostFunction(tw_post_object_fn post);
  // Posts a JSON value to a UI port (false when there is no post function or no such port).
  bool post(int64_t port, const Json& value);
  bool postObject(int64_t port, tw_posted_object* object);
  CoreWorker& worker() { return *_worker; }

  // Runs a call: scripted answer first, then the call's behaviour, then the default of its type.
  Answer answer(const Call& call);
  void record(const Call& call);
  Json takeCallLog();
  void script(const std::string& call, Json plan, int times);

  // Stores: every value is text, and an unset key reads as the empty text.
  std::string get(std::string_view store, std::string_view key) const;
  void set(std::string_view store, std::string_view key, std::string value);
  // Per-peer stores ("peer", "peer_ui", "session", "session_ui", "toggle"), kept under the
  // peer id alone: a peer string's rendezvous part and query (a launch link's one-time route
  // token) belong to one connection and are never written to disk.
  static std::string peerKey(std::string_view peer);
  std::string getFor(std::string_view store, std::string_view peer, std::string_view key) const;
  bool hasFor(std::string_view store, std::string_view peer, std::string_view key) const;
  void setFor(std::string_view store, std::string_view peer, std::string_view key, std::string value);
  Json& state() { return _state; }
  void save();

  std::string appName() const { return _appName; }
  void setAppName(std::string name) { _appName = std::move(name); }
  std::string buildinOption(const std::string& key) const;
  void setBuildinOption(const std::string& key, std::string value) { _buildin[key] = std::move(value); }

  // App-wide streams, by the stream id the window gave.
  void addGlobalStream(const std::string& streamId, int64_t port);
  // Posts the event as a text item to every app-wide stream whose id matches (empty: all).
  void emitGlobal(const Json& event, const std::string& streamId = {});

  SimulatedPeer& peer() { return *_peer; }
  RemoteShells& shells() { return *_shells; }
  FileJobs& fileJobs() { return *_fileJobs; }
  PortForwards& forwards() { return *_forwards; }
  const std::filesystem::path& folder() const { return _folder; }
  // Forgets every in-memory state, and with `wipeDisk` the saved state too.
  void reset(bool wipeDisk);

 private:
  Core();
  void load();
  Answer defaultAnswer(const CallInfo& info) const;

  tw_post_object_fn _post = nullptr;
  std::unique_ptr<CoreWorker> _worker;
  std::unique_ptr<SimulatedPeer> _peer;
  std::unique_ptr<RemoteShells> _shells;
  std::unique_ptr<FileJobs> _fileJobs;
  std::unique_ptr<PortForwards> _forwards;
  Handlers _handlers;
  std::map<std::string, std::deque<std::pair<Json, int>>> _scripts;
  std::deque<Json> _calls;
  Json _state;
  std::filesystem::path _folder;  // read again on reset, so that each test has its own
  std::string _appName = "TarnwickTechnician";
  std::map<std::string, std::string> _buildin;
  std::multimap<std::string, int64_t> _globalStreams;
};

}  // namespace tarnwick::standin
