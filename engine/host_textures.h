#pragma once
// The textures that an engine's texture plugins hand out, as the views of the UI module it runs
// reach them to show a texture by its id.
#include "engine/ui_engine.h"

namespace tarnwick::engine {

class TextureRegistry;
class UiHost;

// The registry of the engine behind `host`; none for a host that is not an engine and was given
// none.
UI_ENGINE_EXPORT const TextureRegistry* textureRegistryOf(const UiHost& host);
// Gives a host that is not an engine (a test's) a registry; none takes it away.
UI_ENGINE_EXPORT void setTextureRegistryForTesting(const UiHost& host, const TextureRegistry* registry);

}  // namespace tarnwick::engine
