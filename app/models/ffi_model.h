#pragma once
// The session's event dispatcher: turns the core's session events (and the app-wide events no
// handler took, for the session that installed itself last) into effects, and keeps the peer
// description, the display geometry and the session's connection facts.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/shell/ffi.h"
#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/models/cached_peer_data.h"
#include "app/models/peer_info.h"
#include "app/native/event_to_ui.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

using SessionEvent = base::Json;
using SessionEventHandler = std::function<QCoro::Task<void>(const SessionEvent&)>;

// The session's virtual mouse mode (the touch and mobile pointer of the input model).
struct VirtualMouseMode {};

class FfiModel : public app::FfiModel, public ChangeNotifier {
 public:
  explicit FfiModel(LifetimePtr<FFI> parent);

  Reactive<std::string> fileClipboardState{std::string()};
  Reactive<int> fileClipboardPercent{-1};
  std::function<bool(const SessionEvent&)> msgboxFilter;
  std::function<void(const SessionEvent&)> recoveryListener;
  CachedPeerData cachedPeerData;
  std::shared_ptr<PeerInfo> peerInfo = std::make_shared<PeerInfo>();
  std::optional<int> selectedDisplay;
  std::optional<int> pendingRestoreDisplay;
  std::unique_ptr<UiTimer> pendingRestoreTimer;
  std::optional<Rect> rect;
  // The same map object as cachedPeerData's permissions.
  std::map<std::string, bool>& permissions;
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  VirtualMouseMode virtualMouseMode;
  std::unique_ptr<UiTimer> retryTimer;
  std::unique_ptr<UiTimer> restartTimer;
  int retryDelaySeconds = 1;
  std::optional<std::chrono::milliseconds> offlineRetryStart;
  bool viewOnly = false;
  bool showMyCursor = false;
  const std::string sessionId;
  bool isTendline = false;
  std::function<void()> onTendlineMonitors;
  bool tendlineMonitorsOpened = false;
  Reactive<bool> waitingForImageDialog{true};
  std::unique_ptr<UiTimer> waitingForImageTimer;
  Reactive<bool> waitingForFirstImage{true};
  bool renderSwitchWait = false;
  std::unique_ptr<UiTimer> screenshotTimer;

  void clear();
  // The session's event handler, bound to the session and peer ids.
  SessionEventHandler startEventListener(const std::string& sessionId, const std::string& peerId);
  // Binds the same handler and makes it the window's fallback for unclaimed app-wide events.
  void updateEventListener(const std::string& sessionId, const std::string& peerId);
  // Runs one event through the table.
  QCoro::Task<void> dispatch(SessionEvent event, std::string sessionId, std::string peerId);

  // The peer description.
  QCoro::Task<void> handlePeerInfo(SessionEvent event, std::string peerId, bool isCache);
  QCoro::Task<void> handleCachedPeerData(CachedPeerData data, std::string peerId, bool showWaiting = true);
  void handleSyncPeerInfo(const SessionEvent& event, const std::string& sessionId, const std::string& peerId);
  void handlePlatformAdditions(const SessionEvent& event);
  void handleResolutions(const std::optional<std::string>& text);
  Display evtToDisplay(const base::Json& object);
  bool isPeerLinux() const { return peerInfo->platform == "Linux"; }
  bool isPeerAndroid() const { return peerInfo->platform == "Android"; }
  QCoro::Task<void> checkDesktopKeyboardMode();
  QCoro::Task<void> tryUseAllMyDisplaysForTheRemoteSession(std::string peerId);
  void openInitialTendlineMonitors();

  // The current display and the geometry of the shown displays.
  void handleSwitchDisplay(const SessionEvent& event, const std::string& sessionId, const std::string& peerId);
  void handleFollowCurrentDisplay(const SessionEvent& event, const std::string& sessionId, const std::string& peerId);
  void switchToNewDisplay(int display, const std::string& sessionId, const std::string& peerId, bool updateCursorPos = false);
  QCoro::Task<void> updateCurDisplay(std::string sessionId, bool updateCursorPos = false);
  std::optional<Rect> displaysRect() const;
  std::optional<Rect> globalDisplaysRect() const;
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;

  // Message boxes and connection dialogs.
  void handleMsgBox(const SessionEvent& event, const std::string& sessionId);
  void handleToast(const SessionEvent& event);
  void handleMultipleWindowsSession(const SessionEvent& event, const std::string& sessionId);
  void cancelMsgBox(const SessionEvent& event, const std::string& sessionId);
  void resetRestartReconnectState();
  void cancelPendingRestoreTimer();
  void _cancelPendingMonitorRestore() { cancelPendingRestoreTimer(); }
  void reconnect(DialogStack& dialogs, const std::string& sessionId, bool forceRelay) override;
  QCoro::Task<void> showMsgBox(std::string sessionId, std::string type, std::string title, std::string text,
                               std::string link, bool retry, DialogStack& dialogs);
  // Whether an offline peer that had described itself is still retried (for 30 s).
  bool shouldAutoRetryOnOffline(const std::string& type, const std::string& title, const std::string& text);
  // The privacy-mode failure, shown 3 s after it arrived.
  QCoro::Task<void> showPrivacyFailedDialog(std::string sessionId, std::string type, std::string title,
                                            std::string text, std::string link, bool retry,
                                            DialogStack& dialogs);
  QCoro::Task<void> showRelayHintDialog(std::string sessionId, std::string type, std::string title, std::string text,
                                        DialogStack& dialogs);
  void showConnectedWaitingForImage(DialogStack& dialogs, const std::string& sessionId,
                                    const std::string& type, const std::string& title, const std::string& text);

  // Session status.
  void setConnectionType(const std::string& peerId, bool secure, bool direct, const std::string& streamType);
  void setPermissions(const std::map<std::string, bool>& from);
  void updatePermission(const SessionEvent& event, const std::string& peerId);
  void clearPermissions() { permissions.clear(); }
  bool keyboard() const;
  void updateLastCursorId(const SessionEvent& event);
  void handleCursorId(const SessionEvent& event);
  QCoro::Task<void> handleCursorData(EventToUI::Cursor cursor);
  void updateBlockInputState(const SessionEvent& event, const std::string& peerId);
  QCoro::Task<void> updatePrivacyMode(std::string sessionId, std::string peerId);
  void _handlePortableServiceRunning(const SessionEvent& event);
  void onUrlSchemeReceived(const SessionEvent& event);
  void _handleSyncPeerOption(const SessionEvent& event, const std::string& peerId);
  void _handleUseTextureRender(const SessionEvent& event, const std::string& sessionId);
  void _handlePrinterRequest(const SessionEvent& event, const std::string& sessionId);
  void _handleScreenshot(const SessionEvent& event, const std::string& sessionId);
  void setViewOnly(const std::string& peerId, bool value);
  void setShowMyCursor(bool value);
  // The session's audit GUID, asked of the account server when the peer describes itself.
  void queryAuditGuid(const std::string& peerId);
  QCoro::Task<void> _queryAuditGuid(std::string peerId);
  // The screenshot dialog's "Save as...": the save picker, then the core writes the file.
  QCoro::Task<void> saveScreenshot(std::string sessionId);
  // The session's connection kind as the account server numbers it.
  int connKindNumber() const;

  FFI* parent() const;
  // The pending restore's timer ran out.
  void applyPendingMonitorRestoreFromTimer();

 private:
  QCoro::Task<void> runRow(const SessionEvent& event, const std::string& name, const std::string& sessionId,
                           const std::string& peerId);
  QCoro::Task<void> _updateSessionWidthHeight(std::string sessionId);
  std::optional<Rect> rectOf(const std::vector<Display>& displays, bool useScaled) const;
  // Relative mouse mode off, when the session still exists.
  void leaveRelativeMouseMode();
  void closeConnection();

  LifetimePtr<FFI> parent_;
};

}  // namespace tarnwick::app::models
