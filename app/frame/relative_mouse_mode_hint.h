#pragma once
// The tab bar's badge that tells the user relative mouse mode is on for the selected session,
// and how to leave it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/native/lifetime.h"

namespace tarnwick::app {

class DesktopTabController;
class WindowContext;

class RelativeMouseModeHint final : public QWidget {
 public:
  // `peerOfSelected`: the peer id of the selected tab when its page is a remote page, else none.
  RelativeMouseModeHint(WindowContext& window, DesktopTabController& tabs,
                        std::function<std::optional<std::string>()> peerOfSelected, QWidget* parent = nullptr);
  ~RelativeMouseModeHint() override;
  // Shows or hides the badge from the tabs and the window's relative-mode map.
  void refresh();
  bool shown() const { return shown_; }

 private:
  WindowContext& window_;
  DesktopTabController& tabs_;
  std::function<std::optional<std::string>()> peerOfSelected_;
  int stateListener_ = 0;
  int tabsListener_ = 0;
  bool shown_ = false;
  LifetimeToken windowAlive_;
};

}  // namespace tarnwick::app
