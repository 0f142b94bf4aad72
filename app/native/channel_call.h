/*
 * Lets a coroutine co_await one method-channel call: suspending sends the call, and the reply
 * callback stores the answer and resumes the waiter, so the awaiter must stay alive until that
 * callback has run.
 */
#pragma once
// Awaits the reply of one method-channel call on the window's loop.
#include <coroutine>
#include <optional>

#include <QCoro/QCoroTask>

#include "engine/method_channel.h"

namespace tarnwick::app {

class ChannelCall {
 public:
  ChannelCall(engine::MethodChannel& channel, std::string method, engine::EncodableValue arguments)
      : _channel(channel), _method(std::move(method)), _arguments(std::move(arguments)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    _channel.invokeMethod(_method, _arguments, [this, handle](const engine::MethodReply& reply) {
      // Stored before resuming, because resume runs await_resume, which reads it, and may destroy
      // this object.
      _reply = reply;
      handle.resume();
    });
  }
  engine::MethodReply await_resume() { return _reply.value_or(engine::MethodReply{}); }

 private:
  engine::MethodChannel& _channel;
  std::string _method;
  engine::EncodableValue _arguments;
  std::optional<engine::MethodReply> _reply;
};

}  // namespace tarnwick::app
