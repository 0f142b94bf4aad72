#pragma once
// The argument maps of the engine's window calls, which several of the viewer's sources build.
// A source takes them into its anonymous namespace with a using-declaration, like text_helpers.h.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/encodable_value.h"

namespace tarnwick::app::encodable_helpers {

inline engine::EncodableValue key(const char* k) { return engine::EncodableValue(k); }

// The arguments of a call about one window: its id beside the call's own arguments.
inline engine::EncodableValue forWindow(int id, engine::EncodableMap arguments = {}) {
  arguments[key("windowId")] = engine::EncodableValue(static_cast<int64_t>(id));
  return engine::EncodableValue(std::move(arguments));
}

// The arguments of a method invoked inside another window.
inline engine::EncodableValue invokeArguments(int id, const std::string& method, const std::string& argument) {
  engine::EncodableMap m;
  m[key("method")] = engine::EncodableValue(method);
  m[key("arguments")] = engine::EncodableValue(argument);
  return forWindow(id, std::move(m));
}

// The arguments that set a window's title.
inline engine::EncodableMap titleArguments(const std::string& title) {
  engine::EncodableMap arguments;
  arguments.emplace(engine::EncodableValue("title"), engine::EncodableValue(title));
  return arguments;
}

}  // namespace tarnwick::app::encodable_helpers
