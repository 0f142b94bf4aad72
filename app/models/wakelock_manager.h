#pragma once
// Keeps the computer awake while at least one session page of the window is open, when the
// local option "keep-awake-during-outgoing-sessions" allows it. One per window.
#include <memory>
#include <set>
#include <string>

#include "platform/gui/keep_awake.h"

namespace tarnwick::app {
class ShellContext;
}

namespace tarnwick::app::models {

class WakelockManager {
 public:
  WakelockManager(ShellContext& ctx, std::unique_ptr<platform::gui::KeepAwake> service)
      : ctx_(ctx), service_(std::move(service)) {}

  // The window's manager, made on first use over the desktop's keep-awake service.
  static WakelockManager& of(ShellContext& ctx);
  // Tests: the window's manager over their own service.
  static WakelockManager& useForTesting(ShellContext& ctx, std::unique_ptr<platform::gui::KeepAwake> service);

  // A page opened (or its window came back): keeps the computer awake when the option allows.
  void enable(const std::string& key);
  // A page went (or its window was minimised): the last one lets the computer sleep again.
  void disable(const std::string& key);
  bool held() const { return held_; }
  // Whether the page of this key asked to keep the computer awake.
  bool holds(const std::string& key) const { return keys_.count(key) != 0; }

 private:
  static WakelockManager& install(ShellContext& ctx, std::unique_ptr<platform::gui::KeepAwake> service);
  ShellContext& ctx_;
  std::unique_ptr<platform::gui::KeepAwake> service_;
  std::set<std::string> keys_;
  bool held_ = false;
};

}  // namespace tarnwick::app::models
