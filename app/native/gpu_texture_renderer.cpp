/*
 * Sends texture requests over the method channel and folds the replies into one result type: an
 * error reply stays an error, while an unimplemented method or a non-integer answer becomes an
 * empty optional. The public methods choose only the method name and arguments and leave the rest
 * to call.
 */
#include "app/native/gpu_texture_renderer.h"

#include "app/native/channel_call.h"

namespace tarnwick::app {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

namespace {

EncodableValue idArguments(int64_t textureId) { return EncodableMap{{EncodableValue("id"), EncodableValue(textureId)}}; }

// The value keeps 32-bit and 64-bit integers as distinct types, so both are tried: 7 in either
// form gives 7, null gives none.
std::optional<int64_t> integerOf(const EncodableValue& value) {
  if (auto* v = value.getIf<int64_t>()) return *v;
  if (auto* v = value.getIf<int32_t>()) return *v;
  return std::nullopt;
}

}  // namespace

QCoro::Task<ChannelResult<int64_t>> MethodChannelGpuTextureRenderer::call(std::string method, EncodableValue arguments) {
  auto reply = co_await ChannelCall(_channel, std::move(method), std::move(arguments));
  if (reply.kind == MethodReply::Kind::Error) co_return std::unexpected(reply.error);
  if (reply.kind == MethodReply::Kind::NotImplemented) co_return std::optional<int64_t>();
  co_return integerOf(reply.result);
}

QCoro::Task<ChannelResult<int64_t>> MethodChannelGpuTextureRenderer::registerTexture() {
  return call("registerTexture", EncodableValue());
}

QCoro::Task<ChannelResult<int64_t>> MethodChannelGpuTextureRenderer::unregisterTexture(int64_t textureId) {
  return call("unregisterTexture", idArguments(textureId));
}

QCoro::Task<ChannelResult<int64_t>> MethodChannelGpuTextureRenderer::output(int64_t textureId) {
  return call("output", idArguments(textureId));
}

}  // namespace tarnwick::app
