#pragma once
// Keeps this computer awake while an outgoing session page wants it and the local option
// "keep-awake-during-outgoing-sessions" is on: one hold per page key, one per window.
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tarnwick::app {

class ShellContext;

class WakelockManager {
 public:
  // The window's manager, made on first use.
  static WakelockManager& of(ShellContext& ctx);

  void enable(const std::string& key);
  void disable(const std::string& key);
  bool held(const std::string& key) const { return keys_.count(key) != 0; }
  bool anyHeld() const { return !keys_.empty(); }

  // Reads whether the option is on; set from the window's options.
  std::function<bool()> optionOn;

 private:
  std::set<std::string> keys_;
};

}  // namespace tarnwick::app
