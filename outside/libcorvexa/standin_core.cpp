/*
 * Answers the library's calls from saved state, scripts and registered handlers. Each dispatch
 * function takes a table index and arguments, builds a named Call, logs it and asks Core::answer,
 * then posts the reply to a port or hands back a record. Async and stream calls are logged on the
 * calling thread but answered on the worker, so the log can show a call that has no answer yet.
 * State, scripts, streams and the log share the core's recursive mutex, while outstanding sync
 * records have a lock of their own.
 */
#include "outside/libcorvexa/standin_core.h"
#include "outside/libcorvexa/remote_control.h"

#include "outside/libcorvexa/file_jobs.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "outside/libcorvexa/call_table_generated.h"
#include "outside/libcorvexa/dispatch.h"
#include "outside/libcorvexa/posted_builder.h"

namespace tarnwick::standin {

namespace {

constexpr size_t kMaxStateBytes = 16 * 1024 * 1024;
constexpr size_t kMaxCallLog = 20000;  // oldest calls are dropped beyond this

// In the kStores sections a key leads straight to its text; the kPeerStores sections hold one
// object per peer id, with the keys inside it.
const char* kStores[] = {"options", "local", "local_ui", "user_default", "env", "common"};
const char* kPeerStores[] = {"peer", "peer_ui", "session", "session_ui", "toggle"};

// The stand-in keeps its state in a folder of its own: CORVEXA_STANDIN_DIR, or a folder
// beside the library.
std::filesystem::path stateFolder() {
  if (const char* dir = std::getenv("CORVEXA_STANDIN_DIR"); dir && *dir) return dir;
  Dl_info info{};
  // Looks up the address of this very function, which yields the path of the library that contains
  // it and not that of the host program.
  if (dladdr(reinterpret_cast<void*>(&stateFolder), &info) && info.dli_fname)
    return std::filesystem::path(info.dli_fname).parent_path() / "corvexa_standin";
  return std::filesystem::current_path() / "corvexa_standin";
}

// Also serves as the schema for load: a saved section is taken over only if it exists here with
// the same JSON type. A new section must be added here, or it is dropped at the next start.
Json emptyState() {
  Json state = Json::object();
  for (auto* s : kStores) state[s] = Json::object();
  for (auto* s : kPeerStores) state[s] = Json::object();
  state["favs"] = Json::array();
  state["recent"] = Json::array();
  state["lan"] = Json::array();
  state["caches"] = Json::object();
  state["trusted_devices"] = Json::array();
  state["identity"] = Json::object();
  state["records"] = Json::object();
  state["new_stored"] = Json::array();
  state["socks"] = Json::array();
  state["install"] = Json::object();
  state["installs"] = Json::array();
  state["downloader"] = Json::object();
  state["cm_script"] = Json::array();
  return state;
}

}  // namespace

const char* modeName(CallMode mode) {
  switch (mode) {
    case CallMode::Async: return "async";
    case CallMode::Sync: return "sync";
    default: return "stream";
  }
}

const Json& Call::arg(std::string_view name) const {
  // One shared null lets a missing argument be returned by reference, so the typed readers below
  // need no separate check for absence.
  static const Json null;
  auto it = args.find(std::string(name));
  return it == args.end() ? null : *it;
}

std::string Call::text(std::string_view name) const {
  const auto& v = arg(name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool Call::flag(std::string_view name) const {
  const auto& v = arg(name);
  return v.is_boolean() && v.get<bool>();
}

// Unsigned values are read at full width and then cast, so 2^64-1 comes back as -1. Fractions are
// cut off, and a value that is not a number reads as 0.
int64_t Call::integer(std::string_view name) const {
  const auto& v = arg(name);
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  return v.is_number() ? v.get<int64_t>() : 0;
}

Core& Core::instance() {
  static Core* core = new Core();  // lives until the process ends; the core's threads use it
  return *core;
}

Core::~Core() = default;

Core::Core() : _worker(std::make_unique<CoreWorker>()), _folder(stateFolder()) {
  // The helpers get a reference to a Core that is still being built: the handlers are not
  // registered and the state is not loaded until the end of this constructor.
  _peer = std::make_unique<SimulatedPeer>(*this);
  _shells = std::make_unique<RemoteShells>(*this);
  _fileJobs = std::make_unique<FileJobs>(*this);
  _forwards = std::make_unique<PortForwards>();
  addMainHandlers(_handlers);
  addPeerHandlers(_handlers);
  addAccountHandlers(_handlers);
  addSessionHandlers(_handlers);
  addOtherHandlers(_handlers);
  addRemoteControlHandlers(_handlers);
  load();
}

// Lays the saved sections over an empty state, so a missing, unreadable or malformed file leaves
// usable defaults and a file without some section still gets it.
void Core::load() {
  _state = emptyState();
  auto text = base::readFileLimited(_folder / "state.json", kMaxStateBytes);
  if (!text) return;
  // With exceptions off, bad JSON gives a discarded value, which the object check below turns
  // away.
  auto parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return;
  for (auto& [key, value] : parsed.items())
    if (_state.contains(key) && _state[key].type() == value.type()) _state[key] = value;
  // A saved app name stands in for another product's build (the demo's classic viewer).
  const auto& name = _state["identity"].find("app_name");
  if (name != _state["identity"].end() && name->is_string() && !name->get<std::string>().empty()) _appName = name->get<std::string>();
}

// Writes the whole state each time. A failed write is not reported to the caller, and calls go on
// answering from memory.
void Core::save() {
  std::error_code ec;
  std::filesystem::create_directories(_folder, ec);
  (void)base::writeFileAtomic(_folder / "state.json", _state.dump());
}

// Clears what tests can change but keeps the post function and the handlers, so the library goes
// on answering without being set up again.
void Core::reset(bool wipeDisk) {
  // A request finishing takes the lock: wait for them first.
  waitForAccountRequests();
  std::lock_guard lock(mutex);
  _shells->clear();
  _fileJobs->clear();
  _forwards->clear();
  _peer->clear();
  clearRemoteControl();
  _scripts.clear();
  _calls.clear();
  _globalStreams.clear();
  _buildin.clear();
  // The default has to come before load, which replaces it only when the saved identity holds a
  // non-empty name.
  _appName = "TarnwickTechnician";
  // The folder is read again before the wipe, so the file removed is the one in the folder the
  // environment names now, not in the one used before.
  _folder = stateFolder();
  if (wipeDisk) {
    std::error_code ec;
    std::filesystem::remove(_folder / "state.json", ec);
  }
  load();
}

void Core::setPostFunction(tw_post_object_fn post) {
  std::lock_guard lock(mutex);
  _post = post;
}

// The pointer is copied under the lock and called after this scope ends. A caller that already
// holds the recursive mutex, as the worker's tasks do, still holds it during the call.
bool Core::postObject(int64_t port, tw_posted_object* object) {
  tw_post_object_fn post;
  {
    std::lock_guard lock(mutex);
    post = _post;
  }
  return post && post(port, object);
}

bool Core::post(int64_t port, const Json& value) {
  PostedTree tree;
  return postObject(port, tree.build(value));
}

// The const operator[] of the JSON library does not create a missing key, so `store` must be a
// section made by emptyState. An unknown key or a value that is not text reads as empty.
std::string Core::get(std::string_view store, std::string_view key) const {
  const auto& s = _state[std::string(store)];
  auto it = s.find(std::string(key));
  return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Core::set(std::string_view store, std::string_view key, std::string value) {
  _state[std::string(store)][std::string(key)] = std::move(value);
  save();
}

// "123/abc?k=v" becomes "123"; without a slash or question mark the search finds nothing and the
// whole text is the key.
std::string Core::peerKey(std::string_view peer) { return std::string(peer.substr(0, peer.find_first_of("/?"))); }

std::string Core::getFor(std::string_view store, std::string_view peer, std::string_view key) const {
  const auto& s = _state[std::string(store)];
  auto p = s.find(peerKey(peer));
  if (p == s.end()) return {};
  auto it = p->find(std::string(key));
  return it != p->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tells an unset key from one stored as empty text, which getFor reports alike.
bool Core::hasFor(std::string_view store, std::string_view peer, std::string_view key) const {
  const auto& s = _state[std::string(store)];
  auto p = s.find(peerKey(peer));
  return p != s.end() && p->contains(std::string(key));
}

void Core::setFor(std::string_view store, std::string_view peer, std::string_view key, std::string value) {
  // Creates the peer's object and the key on first use; the save that follows rewrites the
  // complete state file.
  _state[std::string(store)][peerKey(peer)][std::string(key)] = std::move(value);
  save();
}

std::string Core::buildinOption(const std::string& key) const {
  auto it = _buildin.find(key);
  return it == _buildin.end() ? std::string() : it->second;
}

// The map keeps several ports under one id, so two windows that open the same stream both receive
// its events.
void Core::addGlobalStream(const std::string& streamId, int64_t port) { _globalStreams.emplace(streamId, port); }

void Core::emitGlobal(const Json& event, const std::string& streamId) {
  // A text event goes out unchanged; dumping it would wrap it in quotes. The leading 0 in the
  // posted list is the same success mark that postAnswer uses.
  const auto text = event.is_string() ? event.get<std::string>() : event.dump();
  for (const auto& [id, port] : _globalStreams)
    if (streamId.empty() || id == streamId) post(port, Json::array({0, text}));
}

// Takes no lock itself, unlike script: the dispatch functions hold the core's mutex around it.
void Core::record(const Call& call) {
  if (_calls.size() >= kMaxCallLog) _calls.pop_front();
  _calls.push_back(Json{{"call", call.info.name}, {"mode", modeName(call.info.mode)}, {"args", call.args}});
}

Json Core::takeCallLog() {
  Json log = Json::array();
  for (auto& call : _calls) log.push_back(std::move(call));
  _calls.clear();
  return log;
}

// Plans for one call queue up and are used in order. A plan with a negative count is never used
// up, so plans added after it wait until a count of 0 drops them all.
void Core::script(const std::string& call, Json plan, int times) {
  std::lock_guard lock(mutex);
  if (times == 0) {
    _scripts.erase(call);
    return;
  }
  _scripts[call].emplace_back(std::move(plan), times);
}

Answer Core::defaultAnswer(const CallInfo& info) const {
  const auto r = info.result;
  if (r == "text") return Answer::of("");
  if (r == "bool") return Answer::of(false);
  if (r == "i32" || r == "i64" || r == "usize") return Answer::of(0);
  if (r == "f64") return Answer::of(0.0);
  if (r == "text_list") return Answer::of(Json::array());
  return Answer::of(nullptr);
}

Answer Core::answer(const Call& call) {
  // A used-up queue stays in the map, which is why it is also tested for being empty.
  auto scripted = _scripts.find(std::string(call.info.name));
  if (scripted != _scripts.end() && !scripted->second.empty()) {
    // These are references into the queue, so the answer must be filled before pop_front destroys
    // the plan. If a plan has several members, "raw" wins over "error", and "error" over "value".
    auto& [plan, times] = scripted->second.front();
    Answer a;
    if (plan.contains("raw")) {
      a.raw = plan["raw"];
    } else if (plan.contains("error")) {
      const auto& e = plan["error"];
      a = Answer::fail(e.value("code", ""), e.value("message", ""));
      a.details = e.contains("details") ? e["details"] : Json();
    } else {
      a.value = plan.contains("value") ? plan["value"] : Json();
    }
    // A count of 2 drops to 1 on the first call and to 0 on the second, which removes the plan;
    // negative counts skip the decrement and last.
    if (times > 0 && --times == 0) scripted->second.pop_front();
    return a;
  }
  auto handler = _handlers.find(std::string(call.info.name));
  if (handler != _handlers.end()) return handler->second(*this, call);
  return defaultAnswer(call.info);
}

// ---------------------------------------------------------------- argument records

namespace {

// Copies by the stated length, so zero bytes inside the data survive and the record can be freed
// afterwards.
std::string bytesOf(wire_uint_8_list* record) {
  return record && record->ptr ? std::string(reinterpret_cast<const char*>(record->ptr), static_cast<size_t>(record->len))
                               : std::string();
}

void freeRecord(wire_uint_8_list* record) {
  if (!record) return;
  std::free(record->ptr);
  std::free(record);
  noteArgumentRecords(-1);
}

// Pairs values with names by position and stops at the shorter list. The Call keeps a reference to
// the table entry, not a copy.
Call makeCall(int callIndex, Args args, int64_t port) {
  const auto& info = kCalls[callIndex];
  Json named = Json::object();
  for (size_t i = 0; i < info.args.size() && i < args.size(); ++i) named[std::string(info.args[i].name)] = std::move(args[i]);
  return Call{info, std::move(named), port};
}

Json envelopeOf(const Answer& a) {
  if (a.raw) return *a.raw;
  if (a.failed) return Json::array({1, a.code, a.message, a.details});
  return Json();  // built typed below
}

void postAnswer(Core& core, const Call& call, const Answer& a) {
  PostedTree tree;
  tw_posted_object* message;
  if (a.raw || a.failed) {
    message = tree.build(envelopeOf(a));
  } else {
    // The declared result type goes along because the JSON value alone does not say, for example,
    // whether a 0 is a 32-bit or a 64-bit integer.
    message = tree.list({tree.integer(0), tree.buildTyped(call.info.result, a.value)});
  }
  core.postObject(call.port, message);
}

// Keeps the returned record and the tree its value was built in together, so whatever the copied
// top node points to lives until freeSyncReturn.
struct SyncRecord {
  WireSyncReturn record{};
  PostedTree tree;
};
// A lock apart from the core's lets a record be freed without waiting for an answer in progress.
std::mutex syncMutex;
std::unordered_map<WireSyncReturn*, std::unique_ptr<SyncRecord>> syncRecords;

}  // namespace

Json takeText(wire_uint_8_list* record) {
  auto text = bytesOf(record);
  freeRecord(record);
  return text;
}

// A null pointer means no value and becomes JSON null, while a record of length 0 becomes the
// empty text.
Json takeOptText(wire_uint_8_list* record) {
  if (!record) return nullptr;
  return takeText(record);
}

// Takes 16 raw bytes and writes the 8-4-4-4-12 form. Another length gives null, but the record is
// freed first in either case.
Json takeUuid(wire_uint_8_list* record) {
  auto bytes = bytesOf(record);
  freeRecord(record);
  if (bytes.size() != 16) return nullptr;
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // Byte 0xA7 gives "a" and then "7". The cast matters because char may be signed, and a
    // negative value would index before the digits.
    text += hex[static_cast<uint8_t>(bytes[i]) >> 4];
    text += hex[static_cast<uint8_t>(bytes[i]) & 15];
  }
  return text;
}

// Each text is freed and counted by takeText, and the list itself counts once more: a list of
// three texts lowers the live count by four.
Json takeTextList(wire_StringList* list) {
  Json texts = Json::array();
  if (!list) return texts;
  for (int32_t i = 0; i < list->len; ++i) texts.push_back(takeText(list->ptr[i]));
  std::free(list->ptr);
  std::free(list);
  noteArgumentRecords(-1);
  return texts;
}

Json takeInt32List(wire_int_32_list* list) {
  Json values = Json::array();
  if (!list) return values;
  for (int32_t i = 0; i < list->len; ++i) values.push_back(list->ptr[i]);
  std::free(list->ptr);
  std::free(list);
  noteArgumentRecords(-1);
  return values;
}

namespace {
// Atomic because the count is changed without the core's lock.
std::atomic<int64_t> liveArguments{0};
}  // namespace

void noteArgumentRecords(int64_t change) { liveArguments += change; }
int64_t liveArgumentRecords() { return liveArguments.load(); }

void dispatchAsync(int callIndex, int64_t port, Args args) {
  auto& core = Core::instance();
  // Shared ownership keeps the call alive for the worker after this function has returned.
  auto call = std::make_shared<Call>(makeCall(callIndex, std::move(args), port));
  {
    std::lock_guard lock(core.mutex);
    // Logged before queuing, so the log follows the order in which calls were made, not the order
    // of their answers.
    core.record(*call);
  }
  core.worker().post([&core, call] {
    std::lock_guard lock(core.mutex);
    postAnswer(core, *call, core.answer(*call));
  });
}

void dispatchStream(int callIndex, int64_t port, Args args) {
  auto& core = Core::instance();
  auto call = std::make_shared<Call>(makeCall(callIndex, std::move(args), port));
  {
    std::lock_guard lock(core.mutex);
    core.record(*call);
  }
  core.worker().post([&core, call] {
    std::lock_guard lock(core.mutex);
    auto a = core.answer(*call);
    // A stream's handler posts its own items; only a scripted envelope or a failure goes here.
    if (a.raw || a.failed) postAnswer(core, *call, a);
  });
}

// Runs on the caller's thread and waits for the core's mutex. The list is the value and then true,
// or the message and then false, so the flag comes last here and not first as in posted answers.
WireSyncReturn* dispatchSync(int callIndex, Args args) {
  auto& core = Core::instance();
  auto call = makeCall(callIndex, std::move(args), 0);
  auto owned = std::make_unique<SyncRecord>();
  {
    std::lock_guard lock(core.mutex);
    core.record(call);
    auto a = core.answer(call);
    auto& tree = owned->tree;
    tw_posted_object* value;
    if (a.raw) value = tree.build(*a.raw);
    else if (a.failed) value = tree.list({tree.text(a.message), tree.boolean(false)});
    else value = tree.list({tree.buildTyped(call.info.result, a.value), tree.boolean(true)});
    owned->record.value = *value;
  }
  // The address is taken before the owner moves into the map; moving a unique_ptr leaves the
  // object where it is, so the pointer stays good as key and result.
  auto* record = &owned->record;
  std::lock_guard lock(syncMutex);
  syncRecords.emplace(record, std::move(owned));
  return record;
}

void freeSyncReturn(WireSyncReturn* record) {
  std::lock_guard lock(syncMutex);
  // Erasing a pointer that is not in the map, null included, does nothing.
  syncRecords.erase(record);
}

size_t liveSyncReturns() {
  std::lock_guard lock(syncMutex);
  return syncRecords.size();
}

}  // namespace tarnwick::standin
