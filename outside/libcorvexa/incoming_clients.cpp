// Simulated incoming connections: the clients the connection manager lists, the events the core
// sends about them, and the connection manager's calls on them.
#include "outside/libcorvexa/incoming_clients.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>
#include <string>

#include "outside/libcorvexa/handler_helpers.h"
#include "outside/libcorvexa/standin_cm_control.h"

namespace tarnwick::standin {

namespace {

// The list lives in the in-memory state, so a reset forgets it with everything else.
Json& clientList(Core& core) {
  // Indexing creates "cm_clients" as null when it is missing, and the next line turns null or any
  // other non-array into an empty list, so callers can iterate or append without checking.
  auto& list = core.state()["cm_clients"];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Returns a pointer into the list itself, so writes through it change the stored client. It must
// not be kept across an erase or push_back, which can move the entries. An entry without an id
// reads as -1.
Json* findClient(Core& core, int64_t id) {
  for (auto& c : clientList(core))
    if (c.value("id", int64_t(-1)) == id) return &c;
  return nullptr;
}

// Fills in every field the caller left out; keys in the given object win, and extra keys are kept.
// Without an id the client gets 0, so connecting {} twice leaves one entry, the second replacing
// the first.
Json withDefaults(const Json& given) {
  Json c = Json{{"id", 0}, {"authorized", false}, {"is_file_transfer", false}, {"is_view_camera", false},
                {"is_terminal", false}, {"port_forward", ""}, {"name", "Peer"}, {"avatar", ""}, {"peer_id", "123456789"},
                {"keyboard", true}, {"clipboard", true}, {"audio", true}, {"file", true}, {"restart", true},
                {"recording", false}, {"block_input", false}, {"privacy_mode", false}, {"disconnected", false},
                {"from_switch", false}, {"in_voice_call", false}, {"incoming_voice_call", false}};
  for (auto& [key, value] : given.items()) c[key] = value;
  return c;
}

// The client travels as JSON text inside the event, not as a nested object, so a receiver has to
// parse that field again.
void announce(Core& core, const char* name, const Json& client) {
  core.emitGlobal(Json{{"name", name}, {"client", client.dump()}});
}

// With close the entry leaves the list; without it the entry stays, marked disconnected, until
// connect() replaces it or a later call removes it. The loop must stop after erase, which
// invalidates the iterator.
void removed(Core& core, int64_t id, bool close) {
  auto& list = clientList(core);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->value("id", int64_t(-1)) != id) continue;
    if (close) list.erase(it);
    else (*it)["disconnected"] = true;
    break;
  }
  // Sent even when no entry had this id, so a caller that wants silence for unknown ids has to
  // check first. Both id and close go out as strings.
  core.emitGlobal(Json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
}

void connect(Core& core, const Json& given) {
  Json client = withDefaults(given);
  // A new connection of a peer takes the place of its ended one, as the connection manager shows.
  auto& list = clientList(core);
  // Example: id 1 of peer "A" is marked disconnected and id 2 of peer "A" connects, so id 1 is
  // erased and id 2 appended. Only the first such entry goes. An entry with the new client's own
  // id is skipped here because the step below overwrites it in place.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->value("disconnected", false) && it->value("peer_id", std::string()) == client["peer_id"].get<std::string>() &&
        it->value("id", int64_t(-1)) != client["id"].get<int64_t>()) {
      list.erase(it);
      break;
    }
  // Looked up only after the erase above, since that can shift the entries a pointer refers to.
  // Reusing a listed id keeps its position and the list's length.
  if (Json* listed = findClient(core, client["id"].get<int64_t>())) *listed = client;
  else clientList(core).push_back(client);
  announce(core, "add_connection", client);
}

// Sends the same "add_connection" event as a new connection, now with authorized true. An unknown
// id changes nothing and sends nothing.
void authorize(Core& core, int64_t id) {
  if (Json* c = findClient(core, id)) {
    (*c)["authorized"] = true;
    announce(core, "add_connection", *c);
  }
}

// The two flags together give the call's state: ringing is incoming true and inCall false,
// accepted is false and true, declined or ended is false and false.
void voiceCall(Core& core, int64_t id, bool incoming, bool inCall) {
  if (Json* c = findClient(core, id)) {
    (*c)["incoming_voice_call"] = incoming;
    (*c)["in_voice_call"] = inCall;
    announce(core, "update_voice_call_state", *c);
  }
}

void chat(Core& core, int64_t id, const std::string& text) {
  core.emitGlobal(Json{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", text}});
}

// The key becomes a field name of the event, next to "name", and its value is the record as JSON
// text.
void fileLog(Core& core, const std::string& key, const Json& record) {
  core.emitGlobal(Json{{"name", "cm_file_transfer_log"}, {key, record.dump()}});
}

// The checks are independent, so one step may hold several actions. They run in the order written
// here, not in the order of the JSON: {"authorize": 3, "connect": {"id": 3}} connects first and
// then authorizes. Values of the wrong type are skipped.
void playStep(Core& core, const Json& step) {
  if (!step.is_object()) return;
  if (auto it = step.find("connect"); it != step.end() && it->is_object()) connect(core, *it);
  if (auto it = step.find("authorize"); it != step.end() && it->is_number_integer()) authorize(core, it->get<int64_t>());
  if (auto it = step.find("chat"); it != step.end() && it->is_object())
    chat(core, it->value("id", int64_t(0)), it->value("text", std::string()));
  if (auto it = step.find("file_log"); it != step.end() && it->is_object())
    for (auto& [key, record] : it->items()) fileLog(core, key, record);
  if (auto it = step.find("voice_call"); it != step.end() && it->is_object()) {
    // A missing "incoming" means a ringing call; false means the call is already running.
    const bool incoming = it->value("incoming", true);
    voiceCall(core, it->value("id", int64_t(0)), incoming, !incoming);
  }
  if (auto it = step.find("disconnect"); it != step.end() && it->is_object())
    removed(core, it->value("id", int64_t(0)), it->value("close", false));
}

// Plays the steps of CORVEXA_STANDIN_CM_SCRIPT in order on a thread of its own, which
// {"wait_ms": n} steps hold back (at most a minute each); the process's end stops it.
class ScriptPlayer {
 public:
  ~ScriptPlayer() {
    if (thread_.joinable()) {
      thread_.request_stop();
      wake_.notify_all();
      thread_.join();
    }
  }
  void start(Json steps) {
    // A thread that has finished stays joinable until it is joined, so a later start is ignored
    // even after the script has played out.
    if (thread_.joinable()) return;  // one script per process
    thread_ = std::jthread([this, steps = std::move(steps)](std::stop_token stop) {
      for (const auto& step : steps) {
        if (stop.stop_requested()) return;
        // A step with "wait_ms" only waits; other keys in it are not played.
        if (step.is_object() && step.contains("wait_ms") && step["wait_ms"].is_number_integer()) {
          // For example 90000 becomes 60000 and -5 becomes 0.
          const auto ms = std::clamp<int64_t>(step["wait_ms"].get<int64_t>(), 0, 60000);
          std::unique_lock lock(mutex_);
          // The predicate is always false, so a spurious wake-up goes back to waiting; only the
          // timeout or a stop request ends it. After a stop, the check at the top of the loop
          // leaves the thread.
          wake_.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
          continue;
        }
        auto& core = Core::instance();
        // Waiting happens on the script's thread and playing on the core's worker, so a long wait
        // does not hold up the worker. The step is captured by copy because the task may run after
        // this thread and its steps are gone.
        core.worker().post([&core, step] {
          std::lock_guard lock(core.mutex);
          playStep(core, step);
        });
      }
    });
  }

 private:
  // Guards no data; the condition variable needs a lock to wait on.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

// The script of the environment, else the one the saved state holds ("cm_script"), as a test
// that starts the viewer with a state of its own writes it.
void playScript(Core& core) {
  const char* text = std::getenv("CORVEXA_STANDIN_CM_SCRIPT");
  // An empty variable counts as unset. Malformed text in a set variable yields a non-array, so
  // nothing plays and the saved state's script is not tried instead.
  Json steps = text && *text ? Json::parse(text, nullptr, false) : core.state().value("cm_script", Json());
  if (!steps.is_array()) return;
  static ScriptPlayer player;
  player.start(std::move(steps));
}

// The JSON key of a permission the connection manager switches.
bool isPermission(const std::string& name) {
  // This fixed list keeps a permission switch from writing other client fields, such as "id" or
  // "authorized".
  for (const char* known : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input", "privacy_mode"})
    if (name == known) return true;
  return false;
}

}  // namespace

// Counts clients that are authorized, still connected and not there for file transfer, a terminal
// or port forwarding. A client with default fields counts 0 until it is authorized, and 0 again
// once marked disconnected.
int incomingVideoConnections(Core& core) {
  int count = 0;
  for (const auto& c : clientList(core)) {
    const bool watching = c.value("authorized", false) && !c.value("disconnected", false) && !c.value("is_file_transfer", false) &&
                          !c.value("is_terminal", false) && c.value("port_forward", std::string()).empty();
    if (watching) ++count;
  }
  return count;
}

void addIncomingClientCalls(Handlers& h) {
  on(h, "cm_init", [](Core& core, const Call&) {
    // Repeated calls are harmless, because the player accepts only one script.
    playScript(core);
    return Answer::of(nullptr);
  });
  on(h, "cm_get_config", [](Core& core, const Call& call) { return Answer::of(core.buildinOption("cm:" + call.text("name"))); });
  on(h, "cm_get_clients_state", [](Core& core, const Call&) { return Answer::of(clientList(core).dump()); });
  on(h, "cm_check_clients_length", [](Core& core, const Call& call) {
    // Entries marked disconnected but still listed count too. The cast keeps the comparison
    // between signed integers.
    const auto listed = static_cast<int64_t>(clientList(core).size());
    return Answer::of(call.integer("length") == listed ? Json() : Json("clients not match"));
  });
  on(h, "cm_get_clients_length", [](Core& core, const Call&) { return Answer::of(clientList(core).size()); });
  on(h, "cm_login_res", [](Core& core, const Call& call) {
    const int64_t id = call.integer("connId");
    if (call.flag("res")) {
      // Acceptance only updates the entry and sends no event, unlike authorize(); refusal below
      // drops the client and does announce the removal.
      if (Json* c = findClient(core, id)) (*c)["authorized"] = true;
    } else {
      removed(core, id, true);
    }
    return Answer::of(nullptr);
  });
  on(h, "cm_close_connection", [](Core& core, const Call& call) {
    // The lookup keeps a second close of the same id from sending another removal event.
    if (findClient(core, call.integer("connId"))) removed(core, call.integer("connId"), true);
    return Answer::of(nullptr);
  });
  on(h, "cm_remove_disconnected_connection", [](Core& core, const Call& call) {
    auto& list = clientList(core);
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->value("id", int64_t(-1)) == call.integer("connId")) {
        list.erase(it);
        break;
      }
    return Answer::of(nullptr);
  });
  on(h, "cm_switch_permission", [](Core& core, const Call& call) {
    const std::string name = call.text("name");
    // Compared before the client is looked up, so the named permission is refused whichever
    // connection is given.
    if (core.buildinOption("standin-cm-refuse-permission") == name)
      return Answer::fail("refused", "the permission " + name + " cannot be changed");
    if (Json* c = findClient(core, call.integer("connId")); c && isPermission(name)) (*c)[name] = call.flag("enabled");
    return Answer::of(nullptr);
  });
  on(h, "cm_can_elevate", [](Core& core, const Call&) { return Answer::of(core.buildinOption("standin-cm-can-elevate") == "Y"); });
  on(h, "cm_handle_incoming_voice_call", [](Core& core, const Call& call) {
    // Accepting gives false and true, declining false and false; either way the ringing ends.
    voiceCall(core, call.integer("id"), false, call.flag("accept"));
    return Answer::of(nullptr);
  });
  on(h, "cm_close_voice_call", [](Core& core, const Call& call) {
    voiceCall(core, call.integer("id"), false, false);
    return Answer::of(nullptr);
  });
  // The message goes to the peer; with CORVEXA_STANDIN_CONTROL_LOG set, end-to-end tests of
  // another process read what the user of this computer sent there.
  on(h, "cm_send_chat", [](Core&, const Call& call) {
    // The file is opened in append mode and closed for each message, so a reader sees every line
    // without waiting for this process to end. If it cannot be opened, the call still answers
    // normally.
    if (const char* path = std::getenv("CORVEXA_STANDIN_CONTROL_LOG"); path && *path)
      if (FILE* f = std::fopen(path, "a")) {
        const std::string line = "cm-chat " + std::to_string(call.integer("connId")) + " " + call.text("msg") + "\n";
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
      }
    return Answer::of(nullptr);
  });
  // The remote side's last click: only a simulated peer's input sets it.
  on(h, "cm_check_click_time", recordOnly());
  on(h, "cm_get_click_time", [](Core& core, const Call&) {
    // Indexing yields null until remote input has been recorded, and that is answered as 0.0.
    const auto& t = core.state()["click_time"];
    return Answer::of(t.is_number() ? t.get<double>() : 0.0);
  });
}

}  // namespace tarnwick::standin

extern "C" {

// The result tells only whether the text was a JSON object; the connecting itself is handed to the
// core thread with its own copy of the parsed value.
bool corvexa_standin_cm_connect(const char* client_json) {
  auto parsed = tarnwick::standin::Json::parse(tarnwick::standin::textOf(client_json), nullptr, false);
  if (!parsed.is_object()) return false;
  tarnwick::standin::onCoreThread([parsed](tarnwick::standin::Core& core) { tarnwick::standin::connect(core, parsed); });
  return true;
}

void corvexa_standin_cm_authorize(int32_t id) {
  tarnwick::standin::onCoreThread([id](tarnwick::standin::Core& core) { tarnwick::standin::authorize(core, id); });
}

void corvexa_standin_cm_disconnect(int32_t id, bool close) {
  tarnwick::standin::onCoreThread([id, close](tarnwick::standin::Core& core) { tarnwick::standin::removed(core, id, close); });
}

void corvexa_standin_cm_chat(int32_t id, const char* text) {
  auto message = tarnwick::standin::textOf(text);
  tarnwick::standin::onCoreThread([id, message](tarnwick::standin::Core& core) { tarnwick::standin::chat(core, id, message); });
}

bool corvexa_standin_cm_file_log(const char* key, const char* record_json) {
  auto parsed = tarnwick::standin::Json::parse(tarnwick::standin::textOf(record_json), nullptr, false);
  // Any valid JSON is accepted as a record, not just an object; only malformed text is turned
  // down.
  if (parsed.is_discarded()) return false;
  auto name = tarnwick::standin::textOf(key);
  tarnwick::standin::onCoreThread([name, parsed](tarnwick::standin::Core& core) { tarnwick::standin::fileLog(core, name, parsed); });
  return true;
}

void corvexa_standin_cm_voice_call(int32_t id, bool incoming) {
  tarnwick::standin::onCoreThread([id, incoming](tarnwick::standin::Core& core) { tarnwick::standin::voiceCall(core, id, incoming, !incoming); });
}

void corvexa_standin_cm_remote_input(void) {
  tarnwick::standin::onCoreThread([](tarnwick::standin::Core& core) {
    // This is the value cm_get_click_time answers with.
    core.state()["click_time"] = tarnwick::standin::nowMs();
    core.state()["mouse_time"] = tarnwick::standin::nowMs();
  });
}

void corvexa_standin_cm_show_elevation(bool show) {
  tarnwick::standin::onCoreThread([show](tarnwick::standin::Core& core) { core.emitGlobal(tarnwick::standin::Json{{"name", "show_elevation"}, {"show", show ? "true" : "false"}}); });
}

}  // extern "C"
