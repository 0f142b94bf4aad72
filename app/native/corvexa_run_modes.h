#pragma once
// The run modes' definitions, included only where they are instantiated for the call
// table's result types (the generated corvexa_run_modes.cpp), so that the generated
// methods call them instead of each compiling its own copy.
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/native/corvexa_platform.h"

namespace tarnwick::app {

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

// Completes with the decoded first answer on an open reply port.
template <typename T>
QCoro::Task<BridgeResult<T>> replyOf(std::unique_ptr<engine::ReceivePort> port, WireDecoder<T> decode) {
  auto message = co_await PortMessage(*port);
  auto envelope = readEnvelope(message);
  if (!envelope) co_return std::unexpected(envelope.error());
  // An end envelope on a reply port carries no payload; the decoder sees null.
  co_return decode(envelope->value_or(engine::PostedValue()));
}

template <typename T>
QCoro::Task<BridgeResult<T>> CorvexaPlatform::executeAsync(const CallDescription&, BoundCall<void(engine::NativePort)> invoke,
                                                           WireDecoder<T> decode) {
  auto port = std::make_unique<engine::ReceivePort>(engine::ReceivePort::Kind::Reply);
  invoke(port->nativePort());
  return replyOf<T>(std::move(port), decode);
}

template <typename T>
BridgeResult<T> CorvexaPlatform::executeSync(const CallDescription&, BoundCall<WireSyncReturn*()> invoke,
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
CorvexaStream<T> CorvexaPlatform::executeStream(const CallDescription&, BoundCall<void(engine::NativePort)> invoke,
                                                WireDecoder<T> decode) {
  auto port = std::make_unique<engine::ReceivePort>(engine::ReceivePort::Kind::Broadcast);
  invoke(port->nativePort());
  return CorvexaStream<T>(std::move(port), decode);
}

template <typename T>
QCoro::Task<BridgeResult<T>> CorvexaPlatform::failedAsync(BridgeError error) {
  co_return std::unexpected(std::move(error));
}

}  // namespace tarnwick::app
