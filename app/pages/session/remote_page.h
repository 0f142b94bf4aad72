#pragma once
// The page of one remote-desktop tab: it makes and starts the tab's session, lays the remote
// image out under the raw key and pointer capture, keeps the keyboard focus and the pointer
// lock in step with the window, and on its end closes the core session, or keeps it for the
// window that took the tab over.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/pages/session/session_handle.h"
#include "app/pages/session/session_page_parts.h"
#include "app/frame/toolbar_state.h"
#include "app/models/cached_peer_data.h"
#include "app/models/canvas_model.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class WindowContext;
class ShellContext;
class DesktopTabController;
class RawKeyFocusScope;
class RawPointerMouseRegion;
class TarnwickRecovery;
class TarnwickRecoveryOverlay;
class TarnwickClipboardStatus;
class BlockableOverlayState;
class BlockableOverlay;
class RemoteToolbar;
class ImagePaint;
namespace models {
class FFI;
}

// Peer string to whether the core session closes when the peer's remote page goes; an
// absent entry means it closes. One per window.
std::map<std::string, bool>& remoteCloseSessionOnDispose(ShellContext& ctx);

struct RemotePageParams : TabStart {
  std::optional<std::string> switchUuid;
  bool tendline = false;
  std::optional<std::string> nativePeerId;
  bool attachedSession = false;
  std::optional<models::CachedPeerData> initialPeerData;
  std::function<void(models::FFI&)> onTendlineMonitors;
  // The tab's toolbar state; the page makes one when none is given.
  std::shared_ptr<ToolbarState> toolbarState;
};

// Closes every Tendline tab of the controller whose core connection is that peer's.
void closeEndedTendlineTabs(DesktopTabController& controller, const std::string& peerId);

class RemotePage final : public QWidget {
 public:
  // The page's session does not exist until the page's state is made (`start`): a tab that
  // is never shown never starts one.
  RemotePage(WindowContext& window, DesktopTabController* tabController, RemotePageParams params, QWidget* parent = nullptr);
  ~RemotePage() override;

  const std::string& id() const { return params_.id; }
  const RemotePageParams& params() const { return params_; }
  // The session; null until the page's state exists.
  const std::shared_ptr<models::FFI>& ffi() const { return session_.ffi(); }
  // The session once the page's state exists (it lives on while other tabs are shown).
  models::FFI* initializedFfi() const;
  std::string sessionId() const;
  const std::shared_ptr<ToolbarState>& toolbarState() const { return toolbarState_; }
  // Makes the page's state and starts its session; runs once, when the page is first shown.
  void start();
  bool started() const { return session_.isOpen(); }
  // The tab's release hook: closes a never-started attached session once.
  void releaseUnopenedSession();

  // Whether the page's tab is the selected one (always, without a controller).
  bool tabSelected() const;
  bool windowBlurred() const { return windowBlurred_; }
  bool cursorOverImage() const { return cursorOverImage_->get(); }
  RawKeyFocusScope* keyScope() const { return keyScope_; }
  RawPointerMouseRegion* pointerRegion() const { return region_; }
  // The painted remote image; null until the page's state exists.
  ImagePaint* imagePaint() const { return imageView_; }
  // The bar of a mobile peer's buttons; null while it is not shown.
  QWidget* mobileActions() const { return mobileActions_; }
  // The floating toolbar over the session; null until the page's state exists.
  RemoteToolbar* toolbar() const { return toolbar_; }
  bool pointerLockCenterPending() const { return pointerLockCenterTimer_ && pointerLockCenterTimer_->isActive(); }
  void onWindowEvent(const std::string& event);

  // The toolbar's enter/leave registration: a new one replaces the old; a removal clears it
  // only when its key is the registered one.
  void registerEnterLeaveCallback(const std::string& key, std::function<void(bool)> callback);
  void removeEnterLeaveCallback(const std::string& key);

  // Session recovery (technician app).
  TarnwickRecovery* recovery() const { return recovery_.get(); }
  bool recovering() const { return recovering_.get(); }
  const std::string& recoveryMessage() const { return recoveryMessage_.get(); }
  int resumeSequence() const { return resumeSequence_; }
  // Hands a launch link to the core as a fresh authorization of this session: "closed",
  // "invalid", or the core's status; none when no answer came within 4 s.
  QCoro::Task<std::optional<std::string>> _resumeTarnwick(std::string link);
  // The clipboard strip's cancel action.
  QCoro::Task<void> cancelFileClipboard();
  TarnwickClipboardStatus* clipboardStrip() const { return clipboardStrip_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildBody();
  void enterView();
  void leaveView(models::Vec2 position);
  void onPointerDown();
  void onFocusChange(bool focused);
  bool canFocusRemoteInput() const;
  void requestFocus();
  void updatePointerLockCenterIfNeeded();
  void _cancelPointerLockCenterDebounceTimer();
  void onFirstImage();
  void onImageStateChanged();
  QCoro::Task<void> _normalizeWaylandKeyboardModeIfNeeded();
  void placeOverlays();
  // Shows the bar of a mobile peer's buttons while its picture is ready and the user wants it,
  // built anew for the page's size.
  void refreshMobileActions(bool rebuild = false);
  // Recovery hooks, made in `start` and undone first on disposal.
  void installRecovery();
  void buildRecoveryLayers();
  void showDropTarget();
  void registerShortcuts();
  void disposeRecovery();
  void onRecoveryProgress(const std::string& message);
  void onRecoveryStopped(const std::string& message);
  void onRecoveryReconnected();
  void onCustomerClosed();
  void matchRecoveryAnswer(const base::Json& event);
  void pauseForRecovery();

  WindowContext& window_;
  DesktopTabController* tabController_;
  RemotePageParams params_;
  // Declared before the page's own state, so that the aggregate closes once that state is gone.
  SessionHandle session_;
  std::shared_ptr<ToolbarState> toolbarState_;
  bool released_ = false;
  bool windowBlurred_ = false;
  std::shared_ptr<Reactive<bool>> cursorOverImage_ = std::make_shared<Reactive<bool>>(false);
  std::string wakelockKey_;
  std::unique_ptr<UiTimer> pointerLockCenterTimer_;
  EnterLeaveRegistration enterLeave_;
  int receivedWatcher_ = 0;
  bool waylandNormalized_ = false, waylandNormalizing_ = false;
  bool viewStylePending_ = false;
  QWidget* content_ = nullptr;
  QWidget* body_ = nullptr;
  ImagePaint* imageView_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  QWidget* cursorPaint_ = nullptr;
  RawKeyFocusScope* keyScope_ = nullptr;
  RawPointerMouseRegion* region_ = nullptr;
  RemoteToolbar* toolbar_ = nullptr;
  std::shared_ptr<BlockableOverlayState> blockState_;
  BlockableOverlay* overlay_ = nullptr;
  QPointer<QWidget> mobileActions_;
  TarnwickRecoveryOverlay* recoveryOverlay_ = nullptr;
  QWidget* dropTarget_ = nullptr;
  TarnwickClipboardStatus* clipboardStrip_ = nullptr;
  std::shared_ptr<TarnwickRecovery> recovery_;
  Reactive<std::string> recoveryMessage_{std::string()};
  Reactive<bool> recovering_{false};
  std::shared_ptr<Completer<std::string>> pendingResume_;
  int resumeSequence_ = 0;
  std::vector<std::function<void()>> unlisten_;
  int windowListener_ = 0;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
