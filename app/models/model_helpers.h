#pragma once
// Small reads that several of the session's models make. A source takes them into its anonymous
// namespace with a using-declaration (using model_helpers::within;), like app/shell/text_helpers.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/models/ffi.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models::model_helpers {

// The input source of the second kind, as the core names it.
inline constexpr const char* kInputSource2 = "Input source 2";

// A number as the stream writes it ("1.5", "2").
inline std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

inline bool within(double v, double low, double high) { return v >= low && v <= high; }

// The session id of the aggregate a model belongs to; empty once it is gone.
inline std::string sessionIdOf(const LifetimePtr<FFI>& parent) {
  auto p = parent.get();
  return p ? p->sessionId() : std::string();
}

// A text member of an event; the fallback when it is missing or null.
inline std::string textOr(const base::Json& event, const char* key, std::string fallback = {}) {
  const auto it = event.find(key);
  if (it == event.end() || it->is_null()) return fallback;
  return it->get<std::string>();
}

// A number member of a channel call's arguments, whether written as a real or an integer.
inline std::optional<double> numberIn(const engine::EncodableMap& map, const char* name) {
  const auto it = map.find(engine::EncodableValue(name));
  if (it == map.end()) return std::nullopt;
  if (const auto* d = it->second.getIf<double>()) return *d;
  if (const auto* i = it->second.getIf<int64_t>()) return double(*i);
  if (const auto* i = it->second.getIf<int32_t>()) return double(*i);
  return std::nullopt;
}

// True only for a member that is the boolean true.
inline bool isTrue(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tarnwick::app::models::model_helpers
