#pragma once
// A named channel of method calls over a messenger, with the standard codec.
#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace tarnwick::engine {

// The answer to one incoming call; exactly one of the three should be called.
class MethodResult {
 public:
  explicit MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(const EncodableValue& result = EncodableValue());
  void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = EncodableValue());
  void notImplemented();

 private:
  void send(const Bytes& bytes);
  BinaryReply reply_;
  bool done_ = false;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodReplyHandler = std::function<void(const MethodReply& reply)>;

class MethodChannel {
 public:
  // The messenger must outlive the channel.
  MethodChannel(BinaryMessenger& messenger, std::string name) : messenger_(messenger), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // Calls that cannot be decoded are answered with the error "BAD_CALL".
  void setMethodCallHandler(MethodCallHandler handler);
  // A reply that cannot be decoded reaches `onReply` as the error "BAD_REPLY".
  void invokeMethod(const std::string& method, const EncodableValue& arguments, MethodReplyHandler onReply = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

}  // namespace tarnwick::engine
