/*
 * Finds the texture registry behind a UI host: an engine answers with its own, and any other host
 * is looked up by address in a map that tests fill under a mutex.
 */
#include "engine/host_textures.h"

#include <map>
#include <mutex>

#include "engine/engine_instance.h"

namespace tarnwick::engine {

namespace {

std::mutex testingMutex;
std::map<const UiHost*, const TextureRegistry*>& testingRegistries() {
  static std::map<const UiHost*, const TextureRegistry*> registries;
  return registries;
}

}  // namespace

const TextureRegistry* textureRegistryOf(const UiHost& host) {
  if (const auto* engine = dynamic_cast<const Engine*>(&host)) return &const_cast<Engine*>(engine)->textures();
  std::lock_guard lock(testingMutex);
  auto it = testingRegistries().find(&host);
  return it == testingRegistries().end() ? nullptr : it->second;
}

void setTextureRegistryForTesting(const UiHost& host, const TextureRegistry* registry) {
  std::lock_guard lock(testingMutex);
  // The map keeps bare pointers and owns neither side, so an entry has to be cleared before its
  // host or registry dies.
  if (registry) testingRegistries()[&host] = registry;
  else testingRegistries().erase(&host);
}

}  // namespace tarnwick::engine
