#pragma once
// Helpers shared by the call behaviours.
#include <chrono>
#include <mutex>
#include <random>
#include <string>

#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

// A text argument of an export; empty for none.
inline std::string textOf(const char* text) { return text ? text : ""; }

// Work that posts goes through the core's thread so that it keeps its place after the
// answers queued before it.
template <typename Fn>
void onCoreThread(Fn fn) {
  auto& core = Core::instance();
  core.worker().post([&core, fn] {
    std::lock_guard lock(core.mutex);
    fn(core);
  });
}

inline void on(Handlers& handlers, const char* name, Handler handler) { handlers.emplace(name, std::move(handler)); }

inline Handler constant(Json value) {
  return [value](Core&, const Call&) { return Answer::of(value); };
}

// Completes without a value; the call is in the record for tests to see.
inline Handler recordOnly() {
  return [](Core&, const Call&) { return Answer::of(nullptr); };
}

inline double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Handlers run on several threads at once, so each call draws from a source of its own
// (the system's, which also keeps passwords and secrets unguessable).
inline std::string randomText(size_t length, const char* alphabet) {
  std::random_device source;
  const std::string chars(alphabet);
  std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
  std::string out;
  for (size_t i = 0; i < length; ++i) out += chars[pick(source)];
  return out;
}

// Appends a record to the saved log of installation calls ("installs"), which tests and the
// demo read back from the state folder.
void recordInstallCall(Core& core, Json record);

// "1.2.4" -> comparable number; missing parts count as 0.
int64_t versionNumber(const std::string& version);

// The core's default key bindings, as main_get_default_keyboard_shortcuts answers them.
Json defaultKeyboardShortcuts();

}  // namespace tarnwick::standin
