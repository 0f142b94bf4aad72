#pragma once
// The stream run mode's result: items of one core stream, delivered on the window's loop.
#include <functional>
#include <memory>
#include <optional>

#include "app/native/bridge_error.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app {

// Ends listening when cancelled or destroyed.
class StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  StreamSubscription(StreamSubscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, nullptr);
    }
    return *this;
  }
  ~StreamSubscription() { cancel(); }
  void cancel() {
    if (auto c = std::exchange(_cancel, nullptr)) c();
  }

 private:
  std::function<void()> _cancel;
};

template <typename T>
class CorvexaStream {
 public:
  using Decoder = BridgeResult<T> (*)(const engine::PostedValue&);
  using OnItem = std::function<void(T)>;
  using OnError = std::function<void(const BridgeError&)>;
  using OnDone = std::function<void()>;

  // A stream whose port is open and whose export has been called.
  CorvexaStream(std::unique_ptr<engine::ReceivePort> port, Decoder decoder) : _state(std::make_shared<State>()) {
    _state->port = std::move(port);
    _state->decoder = decoder;
  }
  // A stream that fails at once when listened to (the export or an argument was unusable).
  static CorvexaStream failed(BridgeError error) { return CorvexaStream(std::move(error)); }

  // Delivers each success item, then either the error or the end. Items that arrived
  // before listening are delivered first. Only one listener; it hears the stream for as
  // long as it keeps the subscription.
  StreamSubscription listen(OnItem onItem, OnError onError = {}, OnDone onDone = {}) {
    auto state = _state;
    state->onItem = std::move(onItem);
    state->onError = std::move(onError);
    state->onDone = std::move(onDone);
    if (state->earlyError) {
      auto error = std::move(*state->earlyError);
      state->earlyError.reset();
      if (state->onError) state->onError(error);
      return {};
    }
    if (!state->port) return {};
    std::weak_ptr<State> weak = state;
    state->port->setHandler([weak](engine::PostedValue message) {
      if (auto s = weak.lock()) s->handle(std::move(message));
    });
    // The subscription keeps the stream alive; the port's handler only refers to it.
    return StreamSubscription([state] { state->stop(); });
  }

 private:
  struct State {
    std::unique_ptr<engine::ReceivePort> port;
    Decoder decoder = nullptr;
    std::optional<BridgeError> earlyError;
    OnItem onItem;
    OnError onError;
    OnDone onDone;

    void stop() {
      if (port) port->close();
    }
    void fail(const BridgeError& error) {
      stop();
      if (auto cb = onError) cb(error);
    }
    void handle(engine::PostedValue message);
  };

  explicit CorvexaStream(BridgeError error) : _state(std::make_shared<State>()) { _state->earlyError = std::move(error); }

  std::shared_ptr<State> _state;
};

// Reads one envelope: a success payload, an error, or the end (nullopt inside the result).
BridgeResult<std::optional<engine::PostedValue>> readEnvelope(const engine::PostedValue& message);

template <typename T>
void CorvexaStream<T>::State::handle(engine::PostedValue message) {
  auto envelope = readEnvelope(message);
  if (!envelope) return fail(envelope.error());
  if (!*envelope) {
    stop();
    if (auto cb = onDone) cb();
    return;
  }
  auto item = decoder(**envelope);
  if (!item) return fail(item.error());
  if (auto cb = onItem) cb(std::move(*item));
}

}  // namespace tarnwick::app
