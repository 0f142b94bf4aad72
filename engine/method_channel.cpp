/*
 * Turns method calls and their results into bytes for a messenger and back. An incoming call is
 * decoded and passed to the handler with a MethodResult that owns the reply; an outgoing call
 * wraps its reply handler in a decoder. The done_ flag lets only the first answer through, and the
 * destructor uses it to see whether one is still owed.
 */
#include "engine/method_channel.h"

namespace tarnwick::engine {

MethodResult::~MethodResult() {
  // A dropped result still answers, so that the caller is not left waiting.
  if (!done_) notImplemented();
}

void MethodResult::send(const Bytes& bytes) {
  if (done_) return;
  done_ = true;
  if (reply_) reply_(bytes.data(), bytes.size());
}

void MethodResult::success(const EncodableValue& result) { send(StandardMethodCodec::encodeSuccessEnvelope(result)); }

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details) {
  send(StandardMethodCodec::encodeErrorEnvelope(MethodError{code, message, details}));
}

void MethodResult::notImplemented() {
  if (done_) return;
  done_ = true;
  static const uint8_t none = 0;
  if (reply_) reply_(&none, 0);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  // An empty handler must be passed on as empty to unregister the channel; wrapped in the lambda
  // below it would count as set and throw when called.
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    return;
  }
  messenger_.setMessageHandler(name_, [handler = std::move(handler)](const uint8_t* data, size_t size, BinaryReply reply) {
    auto result = std::make_unique<MethodResult>(std::move(reply));
    auto call = StandardMethodCodec::decodeMethodCall(data, size);
    if (!call) {
      // The result is destroyed on return, but done_ is already set, so its destructor sends
      // nothing more.
      result->error("BAD_CALL", call.error());
      return;
    }
    handler(*call, std::move(result));
  });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments, MethodReplyHandler onReply) {
  auto bytes = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  // Left empty when nobody wants the answer, so the messenger has no reply to keep.
  BinaryReply reply;
  if (onReply) {
    reply = [onReply = std::move(onReply)](const uint8_t* data, size_t size) {
      auto decoded = StandardMethodCodec::decodeEnvelope(data, size);
      if (!decoded) {
        MethodReply bad;
        bad.kind = MethodReply::Kind::Error;
        bad.error.code = "BAD_REPLY";
        bad.error.message = decoded.error();
        onReply(bad);
        return;
      }
      onReply(*decoded);
    };
  }
  messenger_.send(name_, bytes.data(), bytes.size(), std::move(reply));
}

}  // namespace tarnwick::engine
