/*
 * Sends each texture request as a one-entry map holding the key and turns the reply into a
 * ChannelResult: an error stays an error, while a missing handler or an unexpected value type
 * becomes an empty optional.
 */
#include "app/native/rgba_texture_renderer.h"

#include "app/native/channel_call.h"

namespace tarnwick::app {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

namespace {

EncodableValue keyArguments(int64_t key) { return EncodableMap{{EncodableValue("key"), EncodableValue(key)}}; }

template <typename T>
ChannelResult<T> valueOf(const MethodReply& reply) {
  if (reply.kind == MethodReply::Kind::Error) return std::unexpected(reply.error);
  if (reply.kind == MethodReply::Kind::NotImplemented) return std::optional<T>();
  if (auto* v = reply.result.getIf<T>()) return std::optional<T>(*v);
  // An integer may arrive as int32_t and is widened here; without this branch an int32_t reply of
  // 7 would come back empty, as if nobody had answered.
  if constexpr (std::is_same_v<T, int64_t>)
    if (auto* v = reply.result.getIf<int32_t>()) return std::optional<T>(*v);
  return std::optional<T>();
}

}  // namespace

QCoro::Task<ChannelResult<int64_t>> RgbaTextureRenderer::createTexture(int64_t key) {
  co_return valueOf<int64_t>(co_await ChannelCall(_channel, "createTexture", keyArguments(key)));
}

QCoro::Task<ChannelResult<int64_t>> RgbaTextureRenderer::texturePointer(int64_t key) {
  co_return valueOf<int64_t>(co_await ChannelCall(_channel, "getTexturePtr", keyArguments(key)));
}

QCoro::Task<ChannelResult<bool>> RgbaTextureRenderer::closeTexture(int64_t key) {
  co_return valueOf<bool>(co_await ChannelCall(_channel, "closeTexture", keyArguments(key)));
}

}  // namespace tarnwick::app
