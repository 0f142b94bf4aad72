/*
 * Gives the UI module texture ids and output addresses from the engine's texture registry. The
 * plugin keeps no state: each method is a lambda holding a reference to that registry, so the
 * registry must outlive the plugin.
 */
#include "engine/plugins/texture_gpu.h"

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/plugin_arguments.h"

namespace tarnwick::engine::plugins {

namespace {

std::optional<int64_t> idArgument(const MethodCall& call) { return intField(call.arguments, "id"); }

// Textures live in the engine's own registry, so a window reaches only its own textures
// and they go with it; the core draws into a texture's output.
void addTextureMethods(ChannelPlugin& plugin) {
  auto& textures = plugin.registrar().engine().textures();
  plugin.on("registerTexture", [&textures](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->success(EncodableValue(textures.registerTexture()));
  });
  plugin.on("unregisterTexture", [&textures](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    auto id = idArgument(call);
    if (!id) return result->error("BAD_ARGS", "unregisterTexture needs an integer \"id\"");
    // Answers the integer 1 or 0, not a boolean.
    result->success(EncodableValue(int32_t{textures.unregisterTexture(*id) ? 1 : 0}));
  });
  plugin.on("output", [&textures](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    auto id = idArgument(call);
    // A missing id and an address of 0 take the same path here and answer null, where
    // unregisterTexture reports BAD_ARGS for a missing id.
    const auto address = id ? textures.outputAddress(*id) : 0;
    if (!address) return result->success();
    result->success(EncodableValue(static_cast<int64_t>(address)));
  });
}

}  // namespace

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterGpuTexturePlugin(UiEnginePluginRegistrarRef ref) {
  using namespace tarnwick::engine;
  auto* registrar = PluginRegistrar::fromRef(ref);
  if (!registrar) return;
  // The methods are added while the plugin is still held here, since addPlugin takes over the
  // pointer.
  auto plugin = std::make_unique<plugins::ChannelPlugin>(*registrar, plugins::kGpuTexturePluginChannel);
  plugins::addTextureMethods(*plugin);
  registrar->addPlugin(std::move(plugin));
}
