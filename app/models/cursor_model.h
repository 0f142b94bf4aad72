#pragma once
// The remote cursor of a session: its shapes (kept images and pixel sets, restored from the
// core when dropped), the native cursors made of them, its position in the peer's
// coordinates, and the mapping of window points to remote points.
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>

#include "app/shell/change_notifier.h"
#include "app/shell/ui_timers.h"
#include "app/models/cursor_data.h"
#include "app/models/peer_info.h"
#include "app/models/remote_window_coords.h"
#include "app/native/custom_cursor.h"
#include "app/native/event_to_ui.h"
#include "app/native/lifetime.h"
#include "base/json/strict_json.h"
#include "engine/binary_messenger.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

// The window's custom-cursor plugin over its channel.
std::unique_ptr<CustomCursorPlugin> makeCustomCursorPlugin(engine::BinaryMessenger& messenger);

class CursorModel : public ChangeNotifier, public CursorModelAccess {
 public:
  static constexpr size_t kMaxKeptIds = 64;
  static constexpr size_t kMaxImages = 64;

  explicit CursorModel(LifetimePtr<FFI> parent);
  ~CursorModel() override;

  std::string peerId;  // set by the aggregate's start
  // The cursor position in the peer's coordinates and the origin of the shown displays.
  double x = -10000;
  double y = -10000;
  double displayOriginX = 0;
  double displayOriginY = 0;
  double hotx = 0;
  double hoty = 0;
  // This window's frame and the other session windows, while a one-finger pan may cross them.
  std::optional<Rect> windowRect;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  std::chrono::milliseconds lastPeerMouse{0};
  // The technician took control back since the peer's last move (true at creation).
  bool takenBack = true;
  bool lastIsBlocked = false;
  std::vector<Rect> blockingRects;
  std::optional<Rect> keyBarRect;
  bool keyboardShown = false;
  bool blockAll = false;

  const std::string& id() const { return id_; }
  // A change of key clears the unavailable key.
  void setId(const std::string& key);
  // The current image; reading it restores the pixels of a shape whose image was dropped.
  const QImage* image();
  CursorData* currentData() { return current_.get(); }
  const std::optional<std::string>& unavailableKey() const { return unavailable_; }
  int instanceNumber() const { return instance_; }
  bool showsRemoteCursor() const;
  Vec2 offset() const { return {x, y}; }

  void clear();
  // The peer's "cursor_position" event: moves the remote cursor.
  void updateCursorPosition(const base::Json& event, const std::string& peerId);
  bool isConnIn2Secs();
  // The shown displays' top-left corner; with `updateCursorPos` the cursor goes there too.
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  // The remote point under the canvas's top-left corner.
  void moveLocal();
  // A cursor shape from the session stream, and the peer's choice of a known shape by id.
  QCoro::Task<void> updateCursorData(std::string key, double hotx, double hoty, int width, int height,
                                     std::vector<uint8_t> rgba);
  QCoro::Task<void> updateCursorData(const EventToUI::Cursor& cursor);
  void updateCursorId(const base::Json& event);
  // Fetches a dropped shape of the current key from the core again (one fetch per key).
  QCoro::Task<void> restorePixels(std::string key);
  void disposeImages();
  // The window's custom-cursor plugin, made on first use.
  CustomCursorPlugin* customCursors();

  // Mapping of window points (logical pixels) to the peer's coordinates.
  double scale() const;
  double devicePixelRatio() const;
  Vec2 _getNewPos(double localX, double localY, double adjust) const;
  Rect getVisibleRect() const;
  std::optional<Vec2> getRemotePosInRect(Vec2 local) const;
  bool isInRemoteRect(Vec2 local) const { return getRemotePosInRect(local).has_value(); }
  bool _moveLocalIfInRemoteRect(double localX, double localY);
  // A tap or press: moves the peer's cursor there; false when blocked or outside.
  QCoro::Task<bool> move(double localX, double localY);
  bool shouldBlock(double localX, double localY) const;
  // A finger pan: in touch mode the cursor moves by the drag, otherwise it walks to the
  // view's middle and then the view scrolls under it.
  QCoro::Task<void> updatePan(Vec2 delta, Vec2 localPosition, bool touchMode);
  QCoro::Task<void> _handleTouchMode(Vec2 delta, Vec2 localPosition);
  bool _isInCurrentWindow(double localX, double localY) const;
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();
  // The peer's own user moved the mouse less than a second ago.
  bool isPeerControlProtected() const;

  // CursorModelAccess, for the native-cursor builder.
  std::string nativeKey(CursorData& data, double scale) override;
  bool isRegistered(const std::string& nativeName) const override { return nativeKeys_.contains(nativeName); }
  void addKey(const std::string& nativeName) override { nativeKeys_.insert(nativeName); }
  void registered(CursorData& data) override;
  void shown(const CursorData& data, const std::string& nativeName) override;
  void restorePixelsOf(const std::string& key) override { restorePixels(key); }
  std::optional<std::string> lastShownKey() const override { return lastShown_; }

  // For tests: the keys whose raw pixels are kept while not shown, oldest first.
  const std::list<std::string>& keptIdsForTesting() const { return keptIds_; }
  size_t imageCountForTesting() const { return images_.size(); }
  const std::map<std::string, std::shared_ptr<CursorData>>& dataForTesting() const { return data_; }

 private:
  struct CachedImage {
    std::string key;
    QImage image;
    double hotx = 0;
    double hoty = 0;
  };
  FFI* session() const { return parent_.get(); }
  std::chrono::milliseconds now() const;
  bool _updateCurData();
  void _switchedAway(const std::string& key);
  void _markUnavailable(const LifetimeToken& cursors, const std::string& key);
  void evictImages();
  std::list<CachedImage>::iterator findImage(const std::string& key);
  void debug(const std::string& line) const;

  LifetimePtr<FFI> parent_;
  std::string id_ = "-1";
  std::list<CachedImage> images_;  // least recently current first
  std::optional<std::string> currentImageKey_;
  std::shared_ptr<CursorData> current_;
  std::map<std::string, std::shared_ptr<CursorData>> data_;
  std::set<std::string> nativeKeys_;
  std::optional<std::chrono::milliseconds> firstPositionTime_;
  std::set<std::string> inFlight_;
  const int instance_;
  std::set<std::string> registeredIds_;
  std::list<std::string> keptIds_;
  std::optional<std::string> lastShown_;
  std::optional<std::string> unavailable_;
  Lifetime cursors_;  // renewed when the cursors are cleared: shapes asked for before are dropped
  std::unique_ptr<CustomCursorPlugin> plugin_;
  std::unique_ptr<UiTimer> coordsTimer_;
};

}  // namespace tarnwick::app::models
