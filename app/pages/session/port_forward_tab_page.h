#pragma once
// The port-forward window: one tab per peer, each a tunnel or an RDP session fixed when the
// tab is made; further sessions arrive as "new_port_forward" from the main window. Its close
// button closes every tab without a question.
#include <optional>
#include <string>

#include <QObject>

#include "app/window/window_context.h"
#include "base/json/strict_json.h"

class QWidget;

namespace tarnwick::app {

class WindowContext;
class DesktopTabController;
struct TabInfo;
class PortForwardPage;

class PortForwardTabPageState : public QObject {
 public:
  PortForwardTabPageState(WindowContext& window, const base::Json& params, QWidget* root);
  ~PortForwardTabPageState() override;

  DesktopTabController& tabController() { return controller_; }
  PortForwardPage* page(const std::string& peerId) const;
  // The window's close button: every tab goes, and the window closes.
  void handleWindowCloseButton();
  bool isRDP() const { return isRDP_; }

 private:
  void addTab(const base::Json& params, bool isRDP);
  // The calls other windows make to this one, by method.
  WindowContext::WindowCalls windowCalls();

  WindowContext& window_;
  DesktopTabController& controller_;
  std::optional<int> windowId_;
  bool isRDP_ = false;
};


}  // namespace tarnwick::app
