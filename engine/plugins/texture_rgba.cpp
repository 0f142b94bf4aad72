/*
 * Maps keys chosen by the core to texture ids in the engine's registry. createTexture fills the
 * map, getTexturePtr looks a key up to find its output address, and closeTexture drops both the
 * texture and the entry. What is still open when the plugin goes is unregistered by its
 * destructor.
 */
#include "engine/plugins/texture_rgba.h"

#include <map>
#include <optional>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/plugin_arguments.h"

namespace tarnwick::engine::plugins {

namespace {

std::optional<int64_t> keyArgument(const MethodCall& call) { return intField(call.arguments, "key"); }

// Pixel-buffer textures of one engine, by the key the core gave for each; the pixels live
// in the engine's registry, where the core copies each frame.
class RgbaTexturePlugin : public ChannelPlugin {
 public:
  RgbaTexturePlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, kRgbaTexturePluginChannel), registry_(registrar.engine().textures()) {
    on("createTexture", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto key = keyArgument(call);
      if (!key) return result->success(EncodableValue(int64_t{-1}));
      // Indexing inserts 0 for a new key, and 0 means no texture yet. Creating key 7 twice
      // therefore registers once and answers the same id both times; this relies on the registry
      // giving out ids other than 0.
      auto& id = textures_[*key];
      if (!id) id = registry_.registerTexture();
      result->success(EncodableValue(id));
    });
    on("getTexturePtr", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto key = keyArgument(call);
      auto it = key ? textures_.find(*key) : textures_.end();
      // An unknown or missing key answers address 0, not an error.
      const auto address = it == textures_.end() ? 0 : registry_.outputAddress(it->second);
      result->success(EncodableValue(static_cast<int64_t>(address)));
    });
    on("closeTexture", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto key = keyArgument(call);
      auto it = key ? textures_.find(*key) : textures_.end();
      if (it == textures_.end()) return result->success(EncodableValue(false));
      // The id is read from the entry, so this has to come before the erase.
      registry_.unregisterTexture(it->second);
      textures_.erase(it);
      result->success(EncodableValue(true));
    });
  }
  ~RgbaTexturePlugin() override {
    for (const auto& [key, id] : textures_) registry_.unregisterTexture(id);
  }

 private:
  // Used by the destructor too, so it must outlive the plugin.
  TextureRegistry& registry_;
  std::map<int64_t, int64_t> textures_;
};

}  // namespace

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterRgbaTexturePlugin(UiEnginePluginRegistrarRef ref) {
  using namespace tarnwick::engine;
  auto* registrar = PluginRegistrar::fromRef(ref);
  if (!registrar) return;
  registrar->addPlugin(std::make_unique<plugins::RgbaTexturePlugin>(*registrar));
}
