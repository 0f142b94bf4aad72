#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "outside/libcorvexa/dispatch.h"
#include "outside/libcorvexa/file_jobs.h"
#include "outside/libcorvexa/handler_helpers.h"
#include "outside/libcorvexa/standin_control.h"
#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {
// Declared by hand here, so the signature has to stay in step with the definition.
size_t liveSyncReturns();
}

namespace {

// Uses malloc because corvexa_standin_free releases the result with free. The extra byte holds the
// terminator: "abc" takes 4 bytes. Returns null when the allocation fails.
char* copyText(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" {

// The plan has to be a JSON object. Parsing with exceptions off turns malformed text into a
// discarded value, so no exception from bad JSON crosses the C boundary.
bool corvexa_standin_script(const char* call, const char* plan, int times) {
  auto parsed = tarnwick::standin::Json::parse(tarnwick::standin::textOf(plan), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  tarnwick::standin::Core::instance().script(tarnwick::standin::textOf(call), std::move(parsed), times);
  return true;
}

// The caller owns the returned text and gives it back through corvexa_standin_free. The log is
// taken and copied under one lock, so no call that logs under the same mutex can slip in between.
char* corvexa_standin_take_calls(void) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  return copyText(core.takeCallLog().dump());
}

void corvexa_standin_free(char* text) { std::free(text); }

void corvexa_standin_flush(void) { tarnwick::standin::Core::instance().worker().flush(); }

void corvexa_standin_emit_event(const char* stream_id, const char* event_json) {
  auto id = tarnwick::standin::textOf(stream_id);
  auto event = tarnwick::standin::textOf(event_json);
  // The event text is wrapped as one JSON string, not parsed, so malformed JSON passes through
  // here unchanged.
  tarnwick::standin::onCoreThread([id, event](tarnwick::standin::Core& core) { core.emitGlobal(tarnwick::standin::Json(event), id); });
}

void corvexa_standin_session_event(const char* session_id, const char* event_text) {
  auto id = tarnwick::standin::textOf(session_id);
  auto text = tarnwick::standin::textOf(event_text);
  tarnwick::standin::onCoreThread([id, text](tarnwick::standin::Core& core) { core.peer().pushEvent(id, text); });
}

void corvexa_standin_push_frame(const char* session_id, int32_t display) {
  auto id = tarnwick::standin::textOf(session_id);
  tarnwick::standin::onCoreThread([id, display](tarnwick::standin::Core& core) { core.peer().pushFrame(id, static_cast<uint64_t>(display)); });
}

void corvexa_standin_push_cursor(const char* session_id, const char* cursor_id) {
  auto id = tarnwick::standin::textOf(session_id);
  auto cursor = tarnwick::standin::textOf(cursor_id);
  tarnwick::standin::onCoreThread([id, cursor](tarnwick::standin::Core& core) { core.peer().pushCursor(id, cursor); });
}

void corvexa_standin_push_empty_frame(const char* session_id, int32_t display) {
  auto id = tarnwick::standin::textOf(session_id);
  tarnwick::standin::onCoreThread([id, display](tarnwick::standin::Core& core) { core.peer().pushEmptyFrame(id, static_cast<uint64_t>(display)); });
}

// Either output pointer may be null when the caller wants only the other count.
void corvexa_standin_frame_counts(const char* session_id, int32_t display, int64_t* notices, int64_t* handbacks) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  const auto counts = core.peer().frameCounts(tarnwick::standin::textOf(session_id), static_cast<uint64_t>(display));
  if (notices) *notices = counts.first;
  if (handbacks) *handbacks = counts.second;
}

bool corvexa_standin_set_peer_description(const char* description_json) {
  auto description = tarnwick::standin::Json::parse(tarnwick::standin::textOf(description_json), nullptr, false);
  // The text "null" is accepted as well as an object. Malformed text parses to a discarded value,
  // which is neither, and leaves the current description in place.
  if (!description.is_object() && !description.is_null()) return false;
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.peer().setDescription(std::move(description));
  return true;
}

void corvexa_standin_move_cursor(const char* session_id, int32_t x, int32_t y) {
  auto id = tarnwick::standin::textOf(session_id);
  // Coordinates travel as decimal text, not numbers: x = 10 and y = -5 become "10" and "-5".
  const std::string text = tarnwick::standin::Json{{"name", "cursor_position"}, {"x", std::to_string(x)}, {"y", std::to_string(y)}}.dump();
  tarnwick::standin::onCoreThread([id, text](tarnwick::standin::Core& core) { core.peer().pushEvent(id, text); });
}

// Sends only the id in a "cursor_id" event; corvexa_standin_push_cursor goes through the peer's
// pushCursor instead.
void corvexa_standin_select_cursor(const char* session_id, const char* cursor_id) {
  auto id = tarnwick::standin::textOf(session_id);
  const std::string text = tarnwick::standin::Json{{"name", "cursor_id"}, {"id", tarnwick::standin::textOf(cursor_id)}}.dump();
  tarnwick::standin::onCoreThread([id, text](tarnwick::standin::Core& core) { core.peer().pushEvent(id, text); });
}

void corvexa_standin_close_session(const char* session_id) {
  auto id = tarnwick::standin::textOf(session_id);
  tarnwick::standin::onCoreThread([id](tarnwick::standin::Core& core) { core.peer().close(id); });
}

void corvexa_standin_set_frame_rate(int32_t fps) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.peer().setFrameRate(fps);
}

void corvexa_standin_set_display_size(int32_t width, int32_t height) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.peer().setDisplaySize(width, height);
}

void corvexa_standin_set_app_name(const char* name) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.setAppName(tarnwick::standin::textOf(name));
}

void corvexa_standin_set_buildin_option(const char* key, const char* value) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.setBuildinOption(tarnwick::standin::textOf(key), tarnwick::standin::textOf(value));
}

bool corvexa_standin_set_state(const char* section, const char* json) {
  auto value = tarnwick::standin::Json::parse(tarnwick::standin::textOf(json), nullptr, false);
  if (!value.is_object() && !value.is_array()) return false;
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  auto& state = core.state();
  const auto name = tarnwick::standin::textOf(section);
  // Only an existing section can be replaced, and only by the same JSON type: an array for a
  // section that holds an object is refused. Testing contains first matters, since indexing a
  // missing name would add a null entry to the state.
  if (!state.contains(name) || state[name].type() != value.type()) return false;
  // The new value replaces the whole section; nothing is merged with the old content.
  state[name] = std::move(value);
  core.save();
  return true;
}

// Appends without looking for duplicates, so adding the same peer twice lists it twice. Anything
// but a JSON object is dropped without notice to the caller.
void corvexa_standin_add_lan_peer(const char* peer_json) {
  auto peer = tarnwick::standin::Json::parse(tarnwick::standin::textOf(peer_json), nullptr, false);
  if (!peer.is_object()) return;
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.state()["lan"].push_back(std::move(peer));
  core.save();
}

void corvexa_standin_set_audit_server(const char* origin) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  // Shares the option store with corvexa_standin_set_buildin_option, so setting this key there
  // overwrites the origin.
  core.setBuildinOption("standin-audit-server", tarnwick::standin::textOf(origin));
}

bool corvexa_standin_set_printer_names(const char* names_json) {
  auto names = tarnwick::standin::Json::parse(tarnwick::standin::textOf(names_json), nullptr, false);
  if (!names.is_array()) return false;
  // Checks the names before storing, so one non-string refuses the list and keeps the previous
  // one. An empty list passes and is stored as "[]".
  for (const auto& n : names)
    if (!n.is_string()) return false;
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.setBuildinOption("standin-printers", names.dump());
  return true;
}

// The figures are parsed before the hand-over so that the caller learns of bad input. True means
// only that they were an object or null, not that the session took them.
bool corvexa_standin_quality_status(const char* session_id, const char* figures_json) {
  auto figures = tarnwick::standin::Json::parse(tarnwick::standin::textOf(figures_json), nullptr, false);
  if (!figures.is_object() && !figures.is_null()) return false;
  auto id = tarnwick::standin::textOf(session_id);
  tarnwick::standin::onCoreThread([id, figures](tarnwick::standin::Core& core) { core.peer().pushQualityStatus(id, figures); });
  return true;
}

int64_t corvexa_standin_live_sync_returns(void) { return static_cast<int64_t>(tarnwick::standin::liveSyncReturns()); }

int64_t corvexa_standin_live_argument_records(void) { return tarnwick::standin::liveArgumentRecords(); }

void corvexa_standin_reset(bool wipe_disk) { tarnwick::standin::Core::instance().reset(wipe_disk); }

void corvexa_standin_set_file_pace(int32_t pace, int64_t chunk_bytes) {
  auto& core = tarnwick::standin::Core::instance();
  std::lock_guard lock(core.mutex);
  core.fileJobs().setPace(pace, chunk_bytes);
}

// Steps the jobs on the worker thread and waits for the result. The caller must not hold
// core.mutex: the posted job needs it, and flush would wait forever.
int32_t corvexa_standin_step_file_jobs(int32_t steps) {
  auto& core = tarnwick::standin::Core::instance();
  // Shared with the job because flush returns at once when called on the worker thread. The result
  // is then still 0, and the job writes to it after this function has returned.
  auto left = std::make_shared<int32_t>(0);
  core.worker().post([&core, steps, left] {
    std::lock_guard lock(core.mutex);
    *left = core.fileJobs().step(steps);
  });
  core.worker().flush();
  return *left;
}

}  // extern "C"
