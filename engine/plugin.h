#pragma once
// Base of the plugin objects a registrar keeps alive for its engine's lifetime.

namespace tarnwick::engine {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace tarnwick::engine
