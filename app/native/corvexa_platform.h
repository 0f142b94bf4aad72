#pragma once
// The platform object: argument encoders and the three run modes of a core call.
#include <coroutine>
#include <cstdint>
#include <functional>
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

  // Async: opens a reply port, calls the export with its id, completes with the decoded answer.
  template <typename T>
  QCoro::Task<BridgeResult<T>> executeAsync(const CallDescription& call, std::function<void(engine::NativePort)> invoke,
                                            WireDecoder<T> decode);
  // Sync: calls the export, reads the returned record, and always gives the record back.
  template <typename T>
  BridgeResult<T> executeSync(const CallDescription& call, const std::function<WireSyncReturn*()>& invoke, WireDecoder<T> decode);
  // Stream: opens a port for the stream and calls the export with its id.
  template <typename T>
  CorvexaStream<T> executeStream(const CallDescription& call, std::function<void(engine::NativePort)> invoke,
                                 WireDecoder<T> decode);

  template <typename T>
  static QCoro::Task<BridgeResult<T>> failedAsync(BridgeError error) {
    co_return std::unexpected(std::move(error));
  }

 private:
  // Turns a sync record into its payload: EXECUTE_SYNC when the core reported failure,
  // EXECUTE_SYNC_ABORT when the record cannot be read.
  static BridgeResult<engine::PostedValue> readSyncReturn(const WireSyncReturn* record);

  std::unique_ptr<CorvexaWire> _wire;
};

// Waits for the first message of a port, resuming the coroutine on the port's loop.
class PortMessage {
 public:
  explicit PortMessage(engine::ReceivePort& port) : _port(port) {}
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> handle) {
    _port.setHandler([this, handle](engine::PostedValue value) {
      _value = std::move(value);
      if (_suspended) handle.resume();
    });
    if (_value) return false;  // already delivered while setting the handler
    _suspended = true;
    return true;
  }
  engine::PostedValue await_resume() { return std::move(*_value); }

 private:
  engine::ReceivePort& _port;
  std::optional<engine::PostedValue> _value;
  bool _suspended = false;
};

template <typename T>
QCoro::Task<BridgeResult<T>> CorvexaPlatform::executeAsync(const CallDescription&, std::function<void(engine::NativePort)> invoke,
                                                           WireDecoder<T> decode) {
  auto port = std::make_unique<engine::ReceivePort>(engine::ReceivePort::Kind::Reply);
  invoke(port->nativePort());
  auto message = co_await PortMessage(*port);
  auto envelope = readEnvelope(message);
  if (!envelope) co_return std::unexpected(envelope.error());
  // An end envelope on a reply port carries no payload; the decoder sees null.
  co_return decode(envelope->value_or(engine::PostedValue()));
}

template <typename T>
BridgeResult<T> CorvexaPlatform::executeSync(const CallDescription&, const std::function<WireSyncReturn*()>& invoke,
                                             WireDecoder<T> decode) {
  auto release = _wire->free_WireSyncReturn();
  if (!release) return std::unexpected(release.error());
  WireSyncReturn* record = nullptr;
  try {
    record = invoke();
  } catch (const std::exception& e) {
    return std::unexpected(BridgeError::core(kExecuteSyncAbort, e.what()));
  } catch (...) {
    return std::unexpected(BridgeError::core(kExecuteSyncAbort, "unknown exception"));
  }
  auto payload = readSyncReturn(record);
  BridgeResult<T> result = payload ? decode(*payload) : BridgeResult<T>(std::unexpected(payload.error()));
  if (record) (*release)(record);
  if (!result && result.error().code != kExecuteSync && result.error().code != kExecuteSyncAbort) {
    auto& e = result.error();
    return std::unexpected(BridgeError::core(kExecuteSyncAbort, e.message, std::move(e.details)));
  }
  return result;
}

template <typename T>
CorvexaStream<T> CorvexaPlatform::executeStream(const CallDescription&, std::function<void(engine::NativePort)> invoke,
                                                WireDecoder<T> decode) {
  auto port = std::make_unique<engine::ReceivePort>(engine::ReceivePort::Kind::Broadcast);
  invoke(port->nativePort());
  return CorvexaStream<T>(std::move(port), decode);
}

}  // namespace tarnwick::app
