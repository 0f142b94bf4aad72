#pragma once
// Where each window reopens: the frame of a window (size, top-left corner, maximised,
// full screen) saved per window kind and, for remote-desktop and camera windows, per peer;
// saving is debounced per window, restoring checks the record against the screens.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "app/window/window_kinds.h"
#include "engine/encodable_value.h"

namespace tarnwick::app {

class WindowContext;
class UiTimer;
class WindowCore;

struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;
  std::optional<double> offsetHeight;
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  // All six keys in this order, nulls included, numbers with a fractional part.
  std::string toJson() const;
  // None for empty text; none (and `error` set) for text that does not decode, a number
  // written as an integer, or a value of another type.
  static std::optional<LastWindowPosition> loadFromString(const std::string& text, std::string* error = nullptr);
  bool operator==(const LastWindowPosition&) const = default;
};

inline constexpr double kNewWindowOffset = 56.0;

// A screen as the window-size plugin reports it, in frame units.
struct ScreenFrames {
  QRectF frame;
  QRectF visibleFrame;
};

// "wm_" and the direction of a one-way build, then the kind's name: wm_Main, wm_incoming_Main.
std::string windowFramePrefix(bool incomingOnly, bool outgoingOnly);
std::string windowFrameKey(WindowType type, bool incomingOnly, bool outgoingOnly);
std::string windowTypeName(WindowType type);

// The peer id of a peer string: the part before its rendezvous server and query. Per-peer
// frames are kept under it, so a computer finds its frame again whatever one-time route
// token the link of its next session carries.
std::string peerIdOfPeerString(const std::string& peer);

// Untrusted sizes (missing, below 1 or above 6480) fall back to 1280 × 720.
QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height);
// None unless the window at (x, y) overlaps a screen's visible area by 10 × 10 pixels
// (without screens: a 3840 × 3840 screen at the origin).
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> x, std::optional<double> y, double width,
                                                     double height, const std::vector<ScreenFrames>& screens);

// The saving and restoring side of one window. All saves made in a window share its last
// record and its one-second debouncer.
class WindowPositions {
 public:
  explicit WindowPositions(WindowContext& instance);
  ~WindowPositions();

  // `windowId` is required for session kinds; `flush` saves at once. A remote-desktop or
  // camera window's records keep its frame without the shift it opened with (its id and
  // display), so the next window opened from them is shifted from where this one started.
  QCoro::Task<void> saveWindowPosition(WindowType type, std::optional<int> windowId = std::nullopt, bool flush = false);
  // Moves and sizes the window to its saved frame. False when restoring is off, a session
  // kind lacks its id, or a session window's saved frame was restored; true otherwise.
  QCoro::Task<bool> restoreWindowPosition(WindowType type, std::optional<int> windowId = std::nullopt,
                                          std::optional<std::string> peerId = std::nullopt,
                                          std::optional<int> display = std::nullopt);

  // The display a session window shows, as its start arguments name it; its saved frame is
  // taken back by that display's shift.
  void noteWindowDisplay(int windowId, std::optional<int> display);

  bool pending() const;
  // Writes a save still waiting for its debouncer now (the viewer is about to end).
  QCoro::Task<void> flushPending();
  const std::optional<LastWindowPosition>& lastRecord() const { return last_; }

 private:
  QCoro::Task<void> saveWindowPositionActual(WindowType type, std::optional<int> windowId);
  QCoro::Task<void> saveSessionWindowPosition(WindowType type, int windowId, bool maximized, bool fullscreen,
                                              LastWindowPosition record);
  std::optional<LastWindowPosition> stored(WindowType type);
  std::string keyOf(WindowType type);
  double displayShift(int windowId) const;

  WindowContext& instance_;
  std::optional<LastWindowPosition> last_;
  std::unique_ptr<UiTimer> debounce_;
  WindowType pendingType_ = WindowType::main;
  std::optional<int> pendingId_;
  std::vector<std::unique_ptr<UiTimer>> restoreState_;
  std::map<int, int> displays_;  // window id -> display it shows
};

// The screens from the window-size plugin; empty when it cannot say.
QCoro::Task<std::vector<ScreenFrames>> readScreens(WindowContext& instance);

// A number of a frame record, whichever integer or floating form the engine gave it.
std::optional<double> numberAt(const engine::EncodableMap& map, const char* name);

}  // namespace tarnwick::app
