#pragma once
// The floating session toolbar's state of one tab: pinned, hidden and collapsed. The pin is
// the window's choice (a local UI option), hide and collapse are the session's toggles.
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/reactive.h"
#include "app/native/lifetime.h"
#include "app/models/session_shortcut_actions.h"

namespace tarnwick::app {

class CorvexaImpl;

class ToolbarState : public models::ToolbarShortcutTarget {
 public:
  ToolbarState() = default;
  // Reads the pin from the local UI option "remoteMenubarState"; an unreadable text leaves
  // it unpinned and is logged.
  explicit ToolbarState(CorvexaImpl* core, std::function<void(const std::string&)> log = {});

  Reactive<bool> pin{false};
  Reactive<bool> hide{false};
  Reactive<bool> collapse{false};
  Reactive<bool> initialized{false};
  bool initializing = false;

  // Loads collapse and hide once; the state is initialized however the reads end.
  QCoro::Task<void> init(std::string sessionId);
  // Flips the session toggle "hide-toolbar" and the hidden flag.
  void switchHide(CorvexaImpl* core, const std::string& sessionId);
  void switchHide(const std::string& sessionId) override { switchHide(core_, sessionId); }
  // Flips the session toggle "collapse_toolbar" and the collapsed flag.
  void switchCollapse(const std::string& sessionId);
  // Flips the pin and saves {"pin": <pin>}.
  void switchPin() override;

 private:
  CorvexaImpl* core_ = nullptr;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
