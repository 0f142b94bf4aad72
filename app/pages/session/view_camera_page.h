#pragma once
// The page of one camera-view tab: its own camera session to the peer, the peer's camera
// picture, and nothing of the technician's keys, buttons, drags or wheel reaching the peer
// (only hover positions move the local cursor). Its end closes the session unless the tab
// was handed to another window.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/shell/reactive.h"
#include "app/pages/session/session_handle.h"
#include "app/pages/session/session_page_parts.h"
#include "app/frame/toolbar_state.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class WindowContext;
class ShellContext;
class DesktopTabController;
class ImagePaint;
class RemoteToolbar;
class BlockableOverlay;
class BlockableOverlayState;
namespace models {
class FFI;
}

// Peer id to whether the core session closes when the peer's camera page goes; an absent
// entry means it closes. One per window.
std::map<std::string, bool>& closeSessionOnDispose(ShellContext& ctx);

struct ViewCameraPageParams : TabStart {};

// The pointer region of the camera picture: hover and press only.
class CameraRawPointerMouseRegion final : public QWidget {
 public:
  CameraRawPointerMouseRegion(LifetimePtr<models::FFI> ffi, QWidget* parent = nullptr);
  std::function<void(QPointF)> onEnter;
  std::function<void(QPointF)> onExit;
  std::function<void()> onPointerDown;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  LifetimePtr<models::FFI> ffi_;
};

class ViewCameraPage final : public QWidget {
 public:
  ViewCameraPage(WindowContext& window, DesktopTabController* tabController, ViewCameraPageParams params,
                 QWidget* parent = nullptr);
  ~ViewCameraPage() override;

  const std::string& id() const { return params_.id; }
  const std::shared_ptr<models::FFI>& ffi() const { return session_.ffi(); }
  std::string sessionId() const;
  ToolbarState& toolbarState() { return *toolbarState_; }
  // The floating session toolbar, as the remote-desktop page has it.
  RemoteToolbar* toolbar() const { return toolbar_; }
  CameraRawPointerMouseRegion* pointerRegion() const { return region_; }
  const std::string& wakelockKey() const { return wakelockKey_; }
  bool pointerOverImage() const { return pointerOverImage_->get(); }
  ImagePaint* imagePaint() const { return imagePaint_; }

  // The toolbar's enter/leave callback: a new registration replaces the old one; a removal
  // clears it only when the key matches.
  void registerEnterLeaveCallback(const std::string& key, std::function<void(bool)> callback);
  void removeEnterLeaveCallback(const std::string& key);

 private:
  void enterView();
  void leaveView(QPointF position);
  void onWindowEvent(const std::string& event);
  void onFirstImage();

  WindowContext& window_;
  DesktopTabController* tabController_;
  ViewCameraPageParams params_;
  // Declared before the page's own state, so that the aggregate closes once that state is gone.
  SessionHandle session_;
  std::shared_ptr<ToolbarState> toolbarState_;
  RemoteToolbar* toolbar_ = nullptr;
  bool windowBlurred_ = false;
  std::shared_ptr<Reactive<bool>> pointerOverImage_ = std::make_shared<Reactive<bool>>(false);
  ImagePaint* imagePaint_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  std::string wakelockKey_;
  EnterLeaveRegistration enterLeave_;
  CameraRawPointerMouseRegion* region_ = nullptr;
  // The layers over the picture: the chat window and the session's dialogs open there, and a
  // press beside an open chat window lands on the blocked middle layer, not on the picture.
  std::shared_ptr<BlockableOverlayState> blockState_;
  BlockableOverlay* overlay_ = nullptr;
  int windowListener_ = 0;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
