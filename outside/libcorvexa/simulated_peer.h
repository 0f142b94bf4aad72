#pragma once
// The simulated remote peer behind every session: describes itself with "peer_info", sends
// frames of a moving test picture into the RGBA buffer or, with the local option
// "use-texture-render" on, into registered textures, and sends cursor shapes. Called with
// the core's lock held.
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/posted_object.h"

namespace tarnwick::standin {

class Core;

struct SessionKind {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  // The index of the connection kind as the UI numbers it.
  int connType() const;
};

class SimulatedPeer {
 public:
  explicit SimulatedPeer(Core& core);
  ~SimulatedPeer();

  // "" on success; the answer of the add calls.
  std::string add(const std::string& sessionId, const std::string& peerId, SessionKind kind,
                  std::optional<std::string> connToken, bool forceRelay);
  std::string addExisted(const std::string& peerId, const std::string& sessionId, std::vector<int32_t> displays,
                         bool isViewCamera);
  // Opens a stream for the session (one per window that holds it) and describes the peer.
  void startStream(const std::string& sessionId, const std::string& peerId, int64_t port);
  // Describes the peer again on every stream of the session, as after a reconnect.
  void describeAgain(const std::string& sessionId);
  // Sends "close" and ends every stream of the session, then forgets it.
  void close(const std::string& sessionId);
  bool exists(const std::string& sessionId) const;
  std::string peerOf(const std::string& sessionId) const;
  std::optional<std::string> connToken(const std::string& sessionId) const;
  size_t sessionsCount(const std::string& peerId, int connType) const;

  uint64_t rgbaSize(const std::string& sessionId, uint64_t display) const;
  uint8_t* rgba(const std::string& sessionId, uint64_t display);
  void nextRgba(const std::string& sessionId, uint64_t display);
  void registerTexture(const std::string& sessionId, uint64_t display, uintptr_t output, bool gpu);
  // [hotx, hoty, width, height, [bytes]] of a kept cursor, or null.
  nlohmann::ordered_json cursorShape(const std::string& sessionId, const std::string& cursorId) const;

  // Renders the next picture for the display and tells the session's streams.
  void pushFrame(const std::string& sessionId, uint64_t display);
  // A frame notice whose frame is gone already: its size reads 0.
  void pushEmptyFrame(const std::string& sessionId, uint64_t display);
  // Frame notices sent and hand-backs received for a display of the session.
  std::pair<int64_t, int64_t> frameCounts(const std::string& sessionId, uint64_t display) const;
  // The peer's description (version, platform, displays, resolutions, features, platform
  // additions); null goes back to one display of the display size.
  void setDescription(nlohmann::ordered_json description);
  // The platform the peer describes itself with ("Windows" unless a test set another).
  std::string platform() const;
  // The UI asked to show these displays: the peer answers "switch_display" for the first.
  void switchDisplay(const std::string& sessionId, const std::vector<int64_t>& displays);
  // The UI asked for another size of a display: the display runs at it from now on and the
  // peer answers "switch_display" for it.
  void changeResolution(const std::string& sessionId, uint64_t display, int width, int height);
  // Plugs virtual displays in or out (-1: all out; 0 with the counting driver: one more or
  // fewer); the peer describes its new displays with "sync_platform_additions" and
  // "sync_peer_info". Virtual displays run at 1920x1080 and report no original size.
  void toggleVirtualDisplay(const std::string& sessionId, int index, bool on);
  // The description's "alternative_codecs" object, or none.
  std::optional<nlohmann::ordered_json> alternativeCodecs() const;
  // Whether the peer takes keyboard mode `mode`: those of the description's "keyboard_modes"
  // list when a test set one, else "legacy", "map" and "translate".
  bool supportsKeyboardMode(const std::string& mode) const;
  void pushCursor(const std::string& sessionId, const std::string& cursorId);
  // The picture a display shows now, painted first when it has none: RGBA rows of width * 4.
  struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
  };
  std::optional<Picture> picture(const std::string& sessionId, uint64_t display);
  // An "update_quality_status" event: the given figures (members sent as texts), or with null
  // the figures of the running stream.
  void pushQualityStatus(const std::string& sessionId, const nlohmann::ordered_json& figures);
  void pushEvent(const std::string& sessionId, const std::string& text);

  // 0: frames only when pushed; > 0: that many frames a second; < 0: the next frame as soon
  // as the UI hands the previous one back. Starts at CORVEXA_STANDIN_FPS, else 30.
  void setFrameRate(int fps);
  void setDisplaySize(int width, int height);
  // Forgets every session and every frame still lent out, and goes back to frames only when
  // pushed. Only for a reset, when no UI reads a frame of the core.
  void clear();

 private:
  struct Display {
    std::vector<uint8_t> pixels;
    bool painted = false;
    int boxX = -1, boxY = -1;
    uint64_t frames = 0;
    bool handedOut = false;
    bool resized = false;  // the display changed size while its buffer was handed out
    uintptr_t texture = 0;
    bool gpu = false;
    int width = 0, height = 0;  // of the picture in `pixels`
  };
  using DisplayKey = std::pair<std::string, uint64_t>;
  struct Session {
    std::string peerId;
    SessionKind kind;
    std::optional<std::string> connToken;
    bool forceRelay = false;
    std::vector<int64_t> ports;
    std::map<uint64_t, Display> displays;
    std::map<std::string, nlohmann::ordered_json> cursors;
    std::map<uint64_t, std::pair<int64_t, int64_t>> frameCounts;  // notices, hand-backs
    uint64_t ticks = 0;
    std::vector<uint64_t> shown{0};  // the displays the UI last asked for
    // The demo's scripted moments: when the first stream started, what was sent of them, and
    // whether the connection is down until the UI resumes it.
    std::chrono::steady_clock::time_point startedAt{};
    bool messageSent = false, dropSent = false, dropped = false;
  };

  Session* find(const std::string& sessionId);
  const Session* find(const std::string& sessionId) const;
  void postItem(Session& session, const nlohmann::ordered_json& item);
  void paint(Display& display, int width, int height);
  std::pair<int, int> displaySize(uint64_t display) const;
  std::string peerInfo() const;
  std::string resolutionsText() const;
  void tick(std::stop_token stop);
  // The demo's message box and connection drop, when their time has come for the session.
  void playDemoMoments(const std::string& sessionId, Session& session);
  // Keeps the buffers the UI still reads when their session goes away.
  void lendOut(const std::string& sessionId, Session& session);
  static void resetPicture(Display& d);

  Core& _core;
  std::map<std::string, Session> _sessions;
  // Buffers of closed sessions that the UI has not handed back yet. Moving a vector keeps
  // its storage, so the frame view the UI holds stays valid until the hand-back.
  std::map<DisplayKey, std::vector<uint8_t>> _lent;
  int _width = 1920;
  int _height = 1080;
  int _fps = 0;
  nlohmann::ordered_json _description;
  std::jthread _ticker;
};

}  // namespace tarnwick::standin
