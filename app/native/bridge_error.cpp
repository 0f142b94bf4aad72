/*
 * Builds the bridge's error values: core failures keep the core's code and details, while the
 * other two factories leave the code empty, which toString uses to decide whether a prefix is
 * printed.
 */
#include "app/native/bridge_error.h"

namespace tarnwick::app {

BridgeError BridgeError::core(std::string code, std::string message, engine::PostedValue details) {
  return {Kind::Core, std::move(code), std::move(message), std::move(details)};
}

BridgeError BridgeError::typeMismatch(std::string_view expected, const engine::PostedValue& got) {
  return {Kind::TypeMismatch, {}, "expected " + std::string(expected) + ", got " + got.kindName(), {}};
}

BridgeError BridgeError::of(Kind kind, std::string message) { return {kind, {}, std::move(message), {}}; }

std::string BridgeError::toString() const { return code.empty() ? message : code + ": " + message; }

}  // namespace tarnwick::app
