#pragma once
// Keys, mouse, touch and trackpad of a session, turned into the core's input calls.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/models/input_events.h"
#include "app/models/ordered_keyboard_dispatch.h"
#include "app/models/peer_info.h"
#include "app/models/remote_window_coords.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
class WindowContext;
}

namespace tarnwick::app::models {

class FFI;
class RelativeMouseModel;

enum class MouseButtons { left, right, wheel, back, forward };
const char* mouseButtonName(MouseButtons button);
// The name of a button mask; "" for none or several buttons.
std::string buttonsName(int mask);

// The key-ups of modifier keys pressed in the view and not yet released, in release order.
class ToReleaseKeys {
 public:
  enum Slot { shiftLeft, shiftRight, controlLeft, controlRight, altLeft, altRight, metaLeft, metaRight, superKey, count };
  std::optional<KeyEvent> events[count];
  void release(const std::function<void(const KeyEvent&)>& callback);
};

// The {"k", "v": {"t", "v"}} form of touch messages.
struct PointerEventToCore {
  std::string kind;
  std::string type;
  base::Json value;
  base::Json toJson() const;
};

// The local shortcut machinery the key path offers its keys to (the session's shortcut
// dispatcher); absent, nothing is matched locally.
class LocalShortcutHooks {
 public:
  virtual ~LocalShortcutHooks() = default;
  using Match = std::function<std::optional<std::string>()>;
  // True when the event is consumed.
  virtual bool tryDispatch(const KeyEvent& event, bool viewOnly, const Match& match) = 0;
  virtual std::vector<uint32_t> takeModifiersToRestore(const KeyEvent& event, const std::set<uint32_t>& held) = 0;
  virtual bool resumeModifiersAfterViewOnly(uint32_t key, const std::set<uint32_t>& held) = 0;
  virtual void clear() = 0;
};

// The other session windows and this window's frame, for moves that cross windows.
struct FetchedWindowCoords {
  Rect frame;
  std::vector<RemoteWindowCoords> others;
};

class InputModel {
 public:
  explicit InputModel(LifetimePtr<FFI> parent);
  ~InputModel();

  std::string keyboardMode;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  ToReleaseKeys toReleaseKeys;
  Vec2 trackpadLastDelta;
  bool stopFling = true;
  bool flingRunning = false;
  std::unique_ptr<UiTimer> flingTimer;
  // The session's trackpad speed in percent (10..1000, 100 when unset).
  int trackpadSpeed = 100;
  double trackpadSpeedInner = 1.0;
  Vec2 trackpadRemainder;
  Vec2 touchRelativeRemainder;
  double lastPinchScale = 1.0;
  bool movedSinceEnter = false;
  bool pointerInsideImage = false;
  Reactive<bool> isPhysicalMouse{false};
  int lastButtons = 0;
  int sentDownButtons = 0;
  Vec2 lastPointerPosition;
  std::chrono::microseconds lastWheelTime{0};
  Reactive<bool> relativeMouseMode{false};
  bool queryOtherWindowCoords = false;
  std::optional<Rect> windowFrame;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  bool recoveryPaused = false;
  // The key sends still to reach the core, in order; a recovery pause drops them.
  OrderedKeyboardDispatch keyDispatch;
  // Set by the remote page: cancels its pending pointer-lock re-centre.
  std::function<void()> pointerLockCenterCanceller;
  // The local keyboard as the engine reports it; unset, nothing is held and no lock is on.
  std::function<KeyboardState()> keyboardState;
  // The session's local shortcut dispatcher; unset, nothing fires locally.
  std::shared_ptr<LocalShortcutHooks> localShortcuts;

  RelativeMouseModel& relativeMouse() { return *_relativeMouse; }

  // Session facts the paths read.
  std::string peerVersion() const;
  std::optional<std::string> peerPlatform() const;
  bool keyboardPerm() const;
  bool isViewCamera() const;
  bool isViewOnly() const;
  bool showMyCursor() const;
  bool useEdgeScroll() const;

  // Re-reads the trackpad speed and the keyboard mode from the core.
  void updateTrackpadSpeed();
  QCoro::Task<void> updateKeyboardMode();
  // Pauses input while the session is recovered; input flows again given false.
  void setRecoveryPaused(bool paused);
  QCoro::Task<void> tapHidKey(int usage);
  QCoro::Task<void> onMobilePower() { return tapHidKey(0x66); }
  QCoro::Task<void> onMobileVolumeUp() { return tapHidKey(0x80); }
  QCoro::Task<void> onMobileVolumeDown() { return tapHidKey(0x81); }
  void disposeSideButtonTracking();

  // Keys.
  void handleKeyEvent(const KeyEvent& event);
  void handleKeyDownEventModifiers(const KeyEvent& event);
  void handleKeyUpEventModifiers(const KeyEvent& event);
  void newKeyboardMode(const std::string& character, int usbHid, bool downOrUp);
  int _buildLockModes() const;
  void resetModifiers();
  base::Json modify(base::Json message) const;
  std::optional<std::string> _matchUiShortcut(uint32_t key, bool alt, bool command, bool ctrl, bool shift) const;
  // What a binding must be pressed with: the shortcut model's active bindings.
  std::function<base::Json()> shortcutConfig;

  // Pointer messages.
  QCoro::Task<void> moveMouse(double x, double y);
  QCoro::Task<void> sendMouse(const std::string& type, MouseButtons button);
  QCoro::Task<void> _sendMouseUnchecked(const std::string& type, MouseButtons button);
  QCoro::Task<void> tap(MouseButtons button);
  QCoro::Task<void> tapDown(MouseButtons button) { return sendMouse("down", button); }
  QCoro::Task<void> tapUp(MouseButtons button) { return sendMouse("up", button); }
  QCoro::Task<void> scroll(int y);
  QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
  std::optional<base::Json> handleMouse(const base::Json& event, Vec2 position, bool moveCanvas = true,
                                        bool edgeScroll = false, bool onExit = false);
  std::optional<base::Json> processEventToPeer(const base::Json& event, Vec2 position, bool moveCanvas, bool onExit,
                                               bool edgeScroll);
  std::optional<Vec2> handlePointerDevicePos(const std::string& kind, bool isMove, const std::string& type, double x,
                                             double y, int buttons = 1, bool edgeScroll = false, bool moveCanvas = true,
                                             bool onExit = false);
  std::optional<Vec2> _handlePointerDevicePos(const std::string& kind, const CanvasCoords& canvas, const Rect& rect,
                                              const std::string& type, int buttons, double x, double y, bool onExit);
  static Vec2 setNearestEdge(const Rect& rect, double x, double y);
  std::optional<base::Json> tryMoveEdgeOnExit(Vec2 position);
  bool _checkPeerControlProtected(double x, double y);
  void enterOrLeave(bool enter);
  void updatePointerPresence(bool inside);
  void refreshMousePos();
  QCoro::Task<void> onMobileHome();
  QCoro::Task<void> onMobileApps();
  QCoro::Task<void> onMobileBack();

  // Mapping helpers shared with the cursor model.
  static std::optional<Vec2> getPointInRemoteRect(bool pointerMode, const std::string& platform, const std::string& kind,
                                                  const std::string& eventType, const Rect& rect, int buttons, double x,
                                                  double y);
  static std::optional<RemoteWindowCoords> findRemoteCoords(const std::vector<RemoteWindowCoords>& coords, double x,
                                                            double y, double devicePixelRatio);
  // Asks the main window for the other session windows' records and the multi-window
  // service for this window's frame; none when the frame cannot be read or a record is bad.
  static QCoro::Task<std::optional<FetchedWindowCoords>> fillRemoteCoordsAndGetCurFrame(WindowContext& window);
  // This window's frame from the multi-window service (physical pixels); none when hidden.
  static QCoro::Task<std::optional<Rect>> fetchWindowFrame(WindowContext& window);
  bool _isInCurrentWindow(double x, double y) const;
  double devicePixelRatio() const;

  // Raw pointer events of the image region.
  void onPointDownImage(const PointerEvent& e);
  void onPointUpImage(const PointerEvent& e);
  void onPointMoveImage(const PointerEvent& e);
  void onPointHoverImage(const PointerEvent& e);
  void onPointerSignalImage(const PointerEvent& e);
  void onPointerPanZoomStart(const PointerEvent& e);
  void onPointerPanZoomUpdate(const PointerEvent& e);
  void onPointerPanZoomEnd(const PointerEvent& e);
  void handlePointerEvent(const std::string& type, Vec2 offset);
  base::Json _getMouseEvent(const PointerEvent& e, const std::string& type);
  static Vec2 _filterTrackpadDeltaAxis(Vec2 delta);
  void _scheduleFling(double vx, double vy);
  // Ends a running fling at once: stop flag set, timer cancelled, running flag cleared.
  void waitLastFlingDone();

  // Relative mouse mode.
  bool isRelativeMouseModeSupported() const;
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  void updateImageViewSize(QSizeF size);
  QCoro::Task<void> updatePointerLockCenter();
  void onWindowFocus();
  void onWindowBlur();
  void exitRelativeMouseModeWithKeyRelease();
  void disposeRelativeMouseMode();

  // The input model the pointer last entered, in this process.
  static InputModel* lastEntered() { return lastEnteredRef(); }

 private:
  static InputModel*& lastEnteredRef();
  FFI* session() const { return parent_.get(); }
  void sendMouseText(const std::string& text);
  // Queues one key for the core behind the keys sent before it.
  void sendKeyToCore(const std::string& character, int usbHid, bool downOrUp);
  void sendMouseJson(const base::Json& message);
  void _tryDispatchUiShortcut(const KeyEvent& event);
  void _syncUiShortcutModifiersAfterViewOnly(uint32_t key);
  void _restoreUiShortcutModifiers(const KeyEvent& event);
  KeyboardState keyboardNow() const { return keyboardState ? keyboardState() : KeyboardState{}; }
  void flingStep(double vx, double vy);

  LifetimePtr<FFI> parent_;
  std::string sessionId_;
  std::unique_ptr<RelativeMouseModel> _relativeMouse;
  int relativeModeWatcher_ = 0;
  std::unique_ptr<UiTimer> coordsTimer_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
