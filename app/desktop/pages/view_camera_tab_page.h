#pragma once
// The camera-view window: a tab per peer, each a camera page; the calls other windows make
// to it, its tab menu, the tab's connection badge with the fingerprint, tabs handed to another
// window, and the closing rules (the last tab's removal closes the window, tried at most 20
// times).
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/entry_dispatch.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"

class QMenu;
class QWidget;

namespace tarnwick::app {

class UiInstance;
class DesktopTabController;
class ViewCameraPage;

// The fingerprint as the tab's tooltip shows it: past 40 characters, the first 39, a line
// break, and the rest from the 41st on (the 40th is dropped).
std::string fingerprintForTooltip(const std::string& fingerprint);

class ViewCameraTabPageState : public QObject {
 public:
  // Tries of the window's close after its last tab went.
  static constexpr int kMaxCloseTries = 20;

  ViewCameraTabPageState(UiInstance& window, const base::Json& params, QWidget* root);
  ~ViewCameraTabPageState() override;

  DesktopTabController& tabController() { return controller_; }
  ViewCameraPage* page(const std::string& peerId) const;
  std::optional<int> windowId() const { return windowId_; }
  // A call of another window; the answer as the window gives it (none: no value).
  QCoro::Task<std::optional<engine::EncodableValue>> handleCall(std::string method, std::string argument);
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<void> loopCloseWindow();
  // The close button of a tab and the menu's "Close": asks for the end-of-connection note.
  QCoro::Task<void> closeWithAudit(std::string key);
  QMenu* tabMenuBuilder(const std::string& key, QWidget* parent);
  // The tab label's connection badge: the connection kind's icon, its text and the fingerprint.
  QWidget* badgeBuilder(const std::string& key, QWidget* parent);
  std::string badgeTooltip(const std::string& key) const;
  int closeTries() const { return closeTries_; }

 private:
  // False when the session id is not a UUID (no tab is made).
  bool addTab(const base::Json& params);
  void onRemoveId(const std::string& key);
  void updateTabCount();
  std::optional<std::string> cachedSessionData(const std::string& argument);
  QCoro::Task<std::optional<std::string>> remoteWindowCoords();

  UiInstance& window_;
  DesktopTabController& controller_;
  std::optional<int> windowId_;
  bool fullscreen_ = false;
  std::optional<std::string> firstPeer_;
  std::optional<int> firstDisplay_;
  int closeTries_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Builds the camera-view window into the window's root.
void buildViewCameraWindow(UiInstance& instance, const EntryDecision& decision);
ViewCameraTabPageState* viewCameraWindowStateForTesting(UiInstance& instance);

}  // namespace tarnwick::app
