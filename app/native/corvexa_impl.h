#pragma once
// The bridge object: one method per core call, each encoding its arguments, naming its core
// call and its decoder, and running in the call's mode. The methods are generated from
// bridge/corvexa_calls.table; the decoders and the set-up are written here.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/native/bridge_error.h"
#include "app/native/core_library.h"
#include "app/native/corvexa_platform.h"
#include "app/native/corvexa_stream.h"
#include "app/native/cursor_shape.h"
#include "app/native/event_to_ui.h"
#include "bridge/posted_object.h"

namespace tarnwick::app {

// One per UI instance: remembers that the instance has made its platform object, so that a
// second binding in the same instance is refused while other windows make their own.
struct BindingScope {
  bool platformMade = false;
};

class CorvexaImpl {
 public:
  // Makes the wire and platform objects on the opened library and registers the engine's
  // post function with the core. Fails when `scope` already holds a binding.
  static BridgeResult<std::unique_ptr<CorvexaImpl>> create(std::shared_ptr<CoreLibrary> library, BindingScope& scope,
                                                           tw_post_object_fn postFunction);

  CorvexaPlatform& platform() { return *_platform; }

  // Result decoders; a payload of the wrong type fails with a type mismatch.
  static BridgeResult<void> _wire2api_unit(const engine::PostedValue& raw);
  static BridgeResult<std::string> _wire2api_String(const engine::PostedValue& raw);
  static BridgeResult<bool> _wire2api_bool(const engine::PostedValue& raw);
  static BridgeResult<int32_t> _wire2api_i32(const engine::PostedValue& raw);
  static BridgeResult<int64_t> _wire2api_i64(const engine::PostedValue& raw);
  static BridgeResult<uint64_t> _wire2api_usize(const engine::PostedValue& raw);
  static BridgeResult<double> _wire2api_f64(const engine::PostedValue& raw);
  static BridgeResult<std::optional<std::string>> _wire2api_opt_String(const engine::PostedValue& raw);
  static BridgeResult<std::optional<bool>> _wire2api_opt_box_autoadd_bool(const engine::PostedValue& raw);
  static BridgeResult<std::optional<int32_t>> _wire2api_opt_box_autoadd_i32(const engine::PostedValue& raw);
  static BridgeResult<std::vector<std::string>> _wire2api_StringList(const engine::PostedValue& raw);
  static BridgeResult<std::optional<std::vector<int32_t>>> _wire2api_opt_int_32_list(const engine::PostedValue& raw);
  static BridgeResult<std::optional<CursorShape>> _wire2api_opt_box_autoadd_cursor_shape(const engine::PostedValue& raw);
  static BridgeResult<CursorShape> _wire2api_cursor_shape(const engine::PostedValue& raw);
  static BridgeResult<EventToUI> _wire2api_event_to_ui(const engine::PostedValue& raw);

#include "app/native/corvexa_impl_methods.inc"

 private:
  explicit CorvexaImpl(std::unique_ptr<CorvexaPlatform> platform) : _platform(std::move(platform)) {}

  std::unique_ptr<CorvexaPlatform> _platform;
};

}  // namespace tarnwick::app
