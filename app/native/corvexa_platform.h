#pragma once
// The platform object: argument encoders and the three run modes of a core call.
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/native/bridge_error.h"
#include "app/native/corvexa_stream.h"
#include "app/native/corvexa_wire.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app {

// A call borrowed for the length of one run-mode function: the run mode makes it at most
// once, before it returns, so the bound callable (a method's temporary lambda) outlives it.
// Unlike std::function it costs no per-lambda manager, which keeps the generated methods cheap.
template <typename Signature>
class BoundCall;

template <typename R, typename... A>
class BoundCall<R(A...)> {
 public:
  template <typename F>
  BoundCall(const F& callable)  // NOLINT: implicit, so that a lambda passes as it is
      : _target(&callable), _call([](const void* target, A... args) -> R { return (*static_cast<const F*>(target))(args...); }) {}
  R operator()(A... args) const { return _call(_target, args...); }

 private:
  const void* _target;
  R (*_call)(const void*, A...);
};

// Constant per method: the core call's name (the debug name) and its argument names in order.
struct CallDescription {
  std::string_view debugName;
  std::span<const std::string_view> argNames;
};

template <typename T>
using WireDecoder = BridgeResult<T> (*)(const engine::PostedValue&);

// Parses a UUID's text form (hex pairs, dashes optional, either case) into its 16 bytes.
std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text);

class CorvexaPlatform {
 public:
  explicit CorvexaPlatform(std::unique_ptr<CorvexaWire> wire) : _wire(std::move(wire)) {}

  CorvexaWire& wire() { return *_wire; }

  // Encoders. The records come from the core's allocator and the core takes them over with
  // the call; the UI never frees them.
  BridgeResult<wire_uint_8_list*> api2wire_uint_8_list(std::span<const uint8_t> bytes);
  BridgeResult<wire_uint_8_list*> api2wire_String(std::string_view text);
  BridgeResult<wire_uint_8_list*> api2wire_opt_String(const std::optional<std::string>& text);
  BridgeResult<wire_uint_8_list*> api2wire_Uuid(std::string_view sessionId);
  BridgeResult<wire_StringList*> api2wire_StringList(const std::vector<std::string>& texts);
  BridgeResult<wire_int_32_list*> api2wire_int_32_list(const std::vector<int32_t>& values);

  // Whether the matching encoder can succeed, checked for every argument before any record
  // is made: a record the core allocated but never received cannot be given back.
  BridgeResult<void> check_String(std::string_view text);
  BridgeResult<void> check_opt_String(const std::optional<std::string>& text);
  BridgeResult<void> check_Uuid(std::string_view sessionId);
  BridgeResult<void> check_StringList(const std::vector<std::string>& texts);
  BridgeResult<void> check_int_32_list(const std::vector<int32_t>& values);

  // The run modes. Each is defined once, for every result type of the call table, in
  // corvexa_run_modes.h; a method only binds its export and arguments and hands them over.
  // Async: opens a reply port, calls the export with its id, completes with the decoded answer.
  template <typename T>
  QCoro::Task<BridgeResult<T>> executeAsync(const CallDescription& call, BoundCall<void(engine::NativePort)> invoke,
                                            WireDecoder<T> decode);
  // Sync: calls the export, reads the returned record, and always gives the record back.
  template <typename T>
  BridgeResult<T> executeSync(const CallDescription& call, BoundCall<WireSyncReturn*()> invoke, WireDecoder<T> decode);
  // Stream: opens a port for the stream and calls the export with its id.
  template <typename T>
  CorvexaStream<T> executeStream(const CallDescription& call, BoundCall<void(engine::NativePort)> invoke,
                                 WireDecoder<T> decode);

  template <typename T>
  static QCoro::Task<BridgeResult<T>> failedAsync(BridgeError error);

 private:
  // Turns a sync record into its payload: EXECUTE_SYNC when the core reported failure,
  // EXECUTE_SYNC_ABORT when the record cannot be read.
  static BridgeResult<engine::PostedValue> readSyncReturn(const WireSyncReturn* record);

  std::unique_ptr<CorvexaWire> _wire;
};

}  // namespace tarnwick::app
