/*
 * Plays the remote computer of a session: it keeps the sessions by id, describes itself from one
 * JSON description and posts events, cursors and frames to each session's ports. The ticker thread
 * calls pushFrame(), which paints a display's buffer and either presents it to a registered
 * texture or hands it out until nextRgba() gives it back. Inside a posted item the leading number
 * tells the kind: 0 an event's text, 1 a frame in the buffer, 2 a frame in a texture, 3 a cursor.
 * The ticker and the worker's task take the core's lock themselves; the other methods take none
 * and rely on the caller holding it.
 */
#include "outside/libcorvexa/simulated_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "outside/libcorvexa/remote_control.h"
#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

using Json = nlohmann::ordered_json;

namespace {

// Edge of the moving box in pixels; paint() cuts it down for a smaller picture.
constexpr int kBox = 96;

// Colour bars across the picture, each row a shade darker down to every 64th: pixels x0 up to
// x1 of row y, written from `row`, its pixel x0. Cheap to redraw where the box was.
void background(uint8_t* row, int x0, int x1, int y, int width) {
  static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                     {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  // Runs from 255 in row 0 down to 192 in row 63 and starts again at row 64, so a 235 in a bar
  // becomes 176 at its darkest.
  const int shade = 255 - (y & 63);
  // The eight colours are worked out once per row, which leaves only a copy for each pixel.
  uint8_t shaded[8][4];
  for (int b = 0; b < 8; ++b) {
    for (int k = 0; k < 3; ++k) shaded[b][k] = static_cast<uint8_t>(bars[b][k] * shade / 255);
    shaded[b][3] = 255;
  }
  // Pixel x lies in bar (x * 8) / width, which changes at the next multiple of width / 8.
  int bar = x0 * 8 / width;
  // Rounded up to the first pixel of the next bar. At width 100 the edge lies at 12.5 and next is
  // 13: 12 * 8 / 100 is 0, 13 * 8 / 100 is 1. In pictures narrower than 8 pixels a step can pass
  // several bars, hence the inner while.
  int next = ((bar + 1) * width + 7) / 8;
  for (int x = x0; x < x1; ++x, row += 4) {
    while (x >= next) next = ((++bar + 1) * width + 7) / 8;
    std::memcpy(row, shaded[bar], 4);
  }
}

// A bounce between 0 and `span`.
int bounce(uint64_t step, int span) {
  // A box as large as the picture has no room to move, and the modulo below would divide by zero.
  if (span <= 0) return 0;
  const auto period = static_cast<uint64_t>(span) * 2;
  const auto p = static_cast<int>(step % period);
  // With a span of 10 the period is 20: step 7 gives 7, step 13 gives 7 on the way back and step
  // 20 gives 0 again.
  return p <= span ? p : static_cast<int>(period) - p;
}

// The result holds the id, the hot spot's x and y, width, height and 16 * 16 * 4 = 1024 colour
// values. pushCursor() and cursorShape() count on this order.
Json cursorImage(const std::string& id) {
  // A 16x16 arrow-like wedge; the hot spot is its tip.
  std::vector<int> colors;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Row 0 has one opaque pixel and row 15 has all sixteen; the rest is black with alpha 0.
      const bool on = x <= y;
      colors.insert(colors.end(), {0, 0, 0, on ? 255 : 0});
    }
  return Json::array({id, 0, 0, 16, 16, colors});
}

}  // namespace

// The platform a peer without a described one reports: CORVEXA_STANDIN_PEER_PLATFORM (the
// demo's "Mac OS" peer), else "Windows".
static std::string defaultPlatform() {
  const char* platform = std::getenv("CORVEXA_STANDIN_PEER_PLATFORM");
  return platform && *platform ? std::string(platform) : std::string("Windows");
}

// The demo's peer as chosen by the environment: CORVEXA_STANDIN_PEER_DISPLAYS (2 to 4) gives
// it that many displays side by side, with a virtual-display driver and two privacy modes;
// CORVEXA_STANDIN_PEER_VERSION the version it reports (1.4.5 and later take relative mouse
// moves). Null when neither is set: one display of the display size.
static nlohmann::ordered_json demoDescription(int width, int height) {
  nlohmann::ordered_json d;
  const char* count = std::getenv("CORVEXA_STANDIN_PEER_DISPLAYS");
  // Text that is no number counts as 0 and is raised to 1; 9 is cut to 4. With one display no
  // "displays" member is written, and the size comes from _width and _height.
  const int displays = count && *count ? std::clamp(std::atoi(count), 1, 4) : 1;
  if (displays > 1) {
    d["displays"] = nlohmann::ordered_json::array();
    // Each display starts where the one before ends: at a width of 1920 the third one has x 3840.
    for (int i = 0; i < displays; ++i) d["displays"].push_back({{"x", i * width}, {"y", 0}, {"width", width}, {"height", height}});
    d["features"] = {{"privacy_mode", true}};
    d["platform_additions"] = {
        {"idd_impl", "corvexa_idd"},
        {"is_installed", true},
        {"supported_privacy_mode_impl",
         nlohmann::ordered_json::array({nlohmann::ordered_json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}),
                                        nlohmann::ordered_json::array({"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"})})}};
  }
  if (const char* version = std::getenv("CORVEXA_STANDIN_PEER_VERSION"); version && *version) d["version"] = version;
  return d;
}

// Only the exact value "1" switches a demo feature on; "true" or "yes" leave it off.
static bool demoSwitch(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}

// The first flag that is set decides, and isRdp counts only for a port forward. tick() sends
// frames to types 0 and 5 alone.
int SessionKind::connType() const {
  if (isFileTransfer) return 1;
  if (isPortForward) return isRdp ? 3 : 2;
  if (isTerminal) return 4;
  if (isViewCamera) return 5;
  return 0;
}

SimulatedPeer::SimulatedPeer(Core& core) : _core(core) {
  _description = demoDescription(_width, _height);
  const char* fps = std::getenv("CORVEXA_STANDIN_FPS");
  // A rate above 0 sends frames by the clock, below 0 one frame for each buffer handed back, and 0
  // none by itself. Text that is no number counts as 0.
  setFrameRate(fps && *fps ? std::atoi(fps) : 30);
}

SimulatedPeer::~SimulatedPeer() {
  // The ticker uses this object and its sessions, so it has to end before they are destroyed. It
  // may be waiting for the core's lock to finish its round, so the lock must not be held here or
  // the join would never return.
  _ticker.request_stop();
  if (_ticker.joinable()) _ticker.join();
}

SimulatedPeer::Session* SimulatedPeer::find(const std::string& sessionId) {
  auto it = _sessions.find(sessionId);
  return it == _sessions.end() ? nullptr : &it->second;
}

const SimulatedPeer::Session* SimulatedPeer::find(const std::string& sessionId) const {
  auto it = _sessions.find(sessionId);
  return it == _sessions.end() ? nullptr : &it->second;
}

// Returns an empty string on success, else the error. Adding an id that exists changes its peer,
// kind, relay choice and token but keeps its ports and displays.
std::string SimulatedPeer::add(const std::string& sessionId, const std::string& peerId, SessionKind kind,
                               std::optional<std::string> connToken, bool forceRelay) {
  if (sessionId.empty()) return "invalid session id";
  auto& session = _sessions[sessionId];
  session.peerId = peerId;
  session.kind = kind;
  session.forceRelay = forceRelay;
  // Without a given token one is derived from the peer id: peer "42" gets "standin-token-42".
  session.connToken = connToken ? connToken : std::optional<std::string>("standin-token-" + peerId);
  return "";
}

std::string SimulatedPeer::addExisted(const std::string& peerId, const std::string& sessionId, std::vector<int32_t>,
                                      bool isViewCamera) {
  // Any session of the peer will do as the model; the first in the table's order is taken.
  const auto holder = std::find_if(_sessions.begin(), _sessions.end(), [&](const auto& s) { return s.second.peerId == peerId; });
  if (holder == _sessions.end()) return "No session for peer " + peerId;
  if (sessionId.empty()) return "invalid session id";
  auto copy = holder->second;
  // The ports belong to the other session's window, and its displays may be handed out there. With
  // them, the new session would post to that window and wait for buffers it never got.
  copy.ports.clear();
  copy.displays.clear();
  copy.kind.isViewCamera = isViewCamera;
  _sessions[sessionId] = std::move(copy);
  return "";
}

// May be called several times for one session: each port becomes one more receiver of everything
// posted to it.
void SimulatedPeer::startStream(const std::string& sessionId, const std::string& peerId, int64_t port) {
  auto* session = find(sessionId);
  if (!session) {
    // A window that took the session over with a moved tab starts a stream without adding.
    session = &_sessions[sessionId];
    session->peerId = peerId;
  }
  session->ports.push_back(port);
  // The demo's peer shows its connection figures and prints one job to this computer.
  auto demo = demoSwitch;
  // Only the first stream starts the clock of the demo moments and asks for the print job; a later
  // one leaves both alone.
  const bool first = session->ports.size() == 1;
  if (first) session->startedAt = std::chrono::steady_clock::now();
  // A value already stored for this peer wins, so a choice to hide the figures is kept.
  if (first && demo("CORVEXA_STANDIN_SHOW_QUALITY") && !_core.hasFor("toggle", peerId, "show-quality-monitor"))
    _core.setFor("toggle", peerId, "show-quality-monitor", "Y");
  // Posted to the new port alone, as the session's other ports already have the description.
  _core.post(port, Json::array({0, Json::array({0, peerInfo()})}));
  // The connection is up once the peer described itself: encrypted, direct unless the relay
  // was asked for.
  const Json ready = {{"name", "connection_ready"}, {"secure", "true"}, {"direct", session->forceRelay ? "false" : "true"},
                      {"stream_type", ""}};
  _core.post(port, Json::array({0, Json::array({0, ready.dump()})}));
  // Goes to all ports of the session, and also stores the shape that cursorShape() answers with.
  pushCursor(sessionId, "standin-arrow");
  if (first && demo("CORVEXA_STANDIN_PRINT_JOB") && session->kind.connType() == 0) {
    const Json job = {{"name", "printer_request"}, {"id", 1}, {"path", "C:\\Users\\Public\\job-1.xps"}};
    _core.post(port, Json::array({0, Json::array({0, job.dump()})}));
  }
}

void SimulatedPeer::describeAgain(const std::string& sessionId) {
  auto* session = find(sessionId);
  if (!session) return;
  // A dropped connection is up again: its frames come back.
  session->dropped = false;
  // Unlike in startStream(), all ports of the session get the description again.
  postItem(*session, Json::array({0, Json::array({0, peerInfo()})}));
}

// The order matters: the "close" event goes out while the ports are still known, then each stream
// is ended with [2], and the buffers are moved out before the erase would free them.
void SimulatedPeer::close(const std::string& sessionId) {
  auto* session = find(sessionId);
  if (!session) return;
  postItem(*session, Json::array({0, Json::array({0, "close"})}));
  for (auto port : session->ports) _core.post(port, Json::array({2}));
  lendOut(sessionId, *session);
  _sessions.erase(sessionId);
}

void SimulatedPeer::lendOut(const std::string& sessionId, Session& session) {
  // The UI may still be reading a frame it holds. Moving the vector keeps its memory in place, so
  // a pointer obtained from rgba() stays good until nextRgba() drops the entry.
  for (auto& [n, d] : session.displays)
    if (d.handedOut) _lent[{sessionId, n}] = std::move(d.pixels);
}

bool SimulatedPeer::exists(const std::string& sessionId) const { return find(sessionId) != nullptr; }

std::string SimulatedPeer::peerOf(const std::string& sessionId) const {
  auto* session = find(sessionId);
  return session ? session->peerId : std::string();
}

std::optional<std::string> SimulatedPeer::connToken(const std::string& sessionId) const {
  auto* session = find(sessionId);
  return session ? session->connToken : std::nullopt;
}

// Counts only sessions of the same peer and connection type, so a file transfer does not count
// towards the remote desktop's sessions.
size_t SimulatedPeer::sessionsCount(const std::string& peerId, int connType) const {
  return static_cast<size_t>(std::count_if(_sessions.begin(), _sessions.end(), [&](const auto& s) {
    return s.second.peerId == peerId && s.second.kind.connType() == connType;
  }));
}

uint64_t SimulatedPeer::rgbaSize(const std::string& sessionId, uint64_t display) const {
  auto* session = find(sessionId);
  if (!session) return 0;
  auto it = session->displays.find(display);
  // A buffer that is not handed out counts as absent, so size 0 here goes with a null pointer from
  // rgba().
  if (it == session->displays.end() || !it->second.handedOut) return 0;
  return it->second.pixels.size();
}

// The pointer stays good while the display is handed out: pushFrame() skips such a display, so the
// buffer is neither redrawn nor resized under the reader.
uint8_t* SimulatedPeer::rgba(const std::string& sessionId, uint64_t display) {
  auto* session = find(sessionId);
  if (!session) return nullptr;
  auto it = session->displays.find(display);
  if (it == session->displays.end() || !it->second.handedOut) return nullptr;
  return it->second.pixels.data();
}

// Starts the display's picture again at the current size; its texture stays registered.
void SimulatedPeer::resetPicture(Display& d) {
  Display fresh;
  fresh.texture = d.texture;
  fresh.gpu = d.gpu;
  d = std::move(fresh);
}

void SimulatedPeer::nextRgba(const std::string& sessionId, uint64_t display) {
  auto* session = find(sessionId);
  Display* held = nullptr;
  if (session) {
    auto it = session->displays.find(display);
    if (it != session->displays.end() && it->second.handedOut) held = &it->second;
  }
  // The frame a live session of this id holds goes back first; otherwise it is the last frame
  // of a closed session of the same id, which the UI no longer reads.
  if (!held && _lent.erase(DisplayKey{sessionId, display})) return;
  if (!session) return;
  // Counted even when no buffer was held, because pushEmptyFrame() announces frames that have
  // none.
  ++session->frameCounts[display].second;
  if (!held) return;
  held->handedOut = false;
  // setDisplaySize() left the held buffer alone; its reset is made up for now.
  if (held->resized) resetPicture(*held);
  if (_fps < 0) {
    // The peer answers a hand-back with the next frame, from the core's own thread.
    _core.worker().post([this, sessionId, display] {
      // Runs later on the worker, so it takes the lock itself and carries the id instead of a
      // pointer: the session may be closed by then, and pushFrame() then does nothing.
      std::lock_guard lock(_core.mutex);
      pushFrame(sessionId, display);
    });
  }
}

// An output of 0 sends the display's frames through the buffer again. The display's entry is
// created if it has had no frame yet.
void SimulatedPeer::registerTexture(const std::string& sessionId, uint64_t display, uintptr_t output, bool gpu) {
  auto* session = find(sessionId);
  if (!session) return;
  auto& d = session->displays[display];
  d.texture = output;
  d.gpu = gpu;
}

Json SimulatedPeer::cursorShape(const std::string& sessionId, const std::string& cursorId) const {
  auto* session = find(sessionId);
  if (!session) return nullptr;
  auto it = session->cursors.find(cursorId);
  if (it == session->cursors.end()) return nullptr;
  const auto& c = it->second;
  // A stored item is [3, id, hot x, hot y, width, height, colours], so 2 to 6 leave out the kind
  // and the id.
  return Json::array({c[2], c[3], c[4], c[5], c[6]});
}

// An index past the described displays, or a display without its own width or height, falls back
// to _width and _height.
std::pair<int, int> SimulatedPeer::displaySize(uint64_t display) const {
  if (_description.is_object() && _description.contains("displays")) {
    const auto& list = _description["displays"];
    if (display < list.size()) return {list[display].value("width", _width), list[display].value("height", _height)};
  }
  return {_width, _height};
}

// Advances the picture by one step. The background is drawn in full only once per size; after that
// just the old box is covered and the new one drawn, at most 96 by 96 pixels each.
void SimulatedPeer::paint(Display& d, int w, int h) {
  if (d.painted && (d.width != w || d.height != h)) {
    d.painted = false;
    // -1 means that no box is drawn, so the erase below does not use a position from the old size.
    d.boxX = d.boxY = -1;
  }
  d.width = w;
  d.height = h;
  if (!d.painted) {
    // Four bytes per pixel: 1920 by 1080 takes 8294400 bytes. The cast comes first so that the
    // product is not computed in int.
    d.pixels.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      background(&d.pixels[static_cast<size_t>(y) * w * 4], 0, w, y, w);
    d.painted = true;
  }
  const int bw = std::min(kBox, w), bh = std::min(kBox, h);
  if (d.painted && d.boxX >= 0) {
    for (int y = d.boxY; y < d.boxY + bh; ++y)
      background(&d.pixels[(static_cast<size_t>(y) * w + d.boxX) * 4], d.boxX, d.boxX + bw, y, w);
  }
  // At a width of 1920 the span is 1824. Frame 100 puts the box at 700, frame 261 has gone 1827
  // and comes back to 1821. The different steps for x and y keep it off a fixed diagonal.
  d.boxX = bounce(d.frames * 7, w - bw);
  d.boxY = bounce(d.frames * 5, h - bh);
  // Wraps at 256, so the colour cycles: frame 100 gives 300, stored as 44.
  const auto shade = static_cast<uint8_t>(d.frames * 3);
  for (int y = d.boxY; y < d.boxY + bh; ++y) {
    auto* row = &d.pixels[(static_cast<size_t>(y) * w + d.boxX) * 4];
    for (int x = 0; x < bw; ++x, row += 4) {
      row[0] = 255;
      row[1] = shade;
      row[2] = static_cast<uint8_t>(255 - shade);
      row[3] = 255;
    }
  }
  ++d.frames;
}

// Sends one frame by way of the texture or the buffer. An unknown session is ignored, which the
// worker's late call relies on.
void SimulatedPeer::pushFrame(const std::string& sessionId, uint64_t display) {
  auto* session = find(sessionId);
  if (!session) return;
  auto& d = session->displays[display];
  // The buffer is the UI's until it is handed back; the peer skips this frame.
  if (d.handedOut) return;
  // Asked for anew with each frame, so a changed resolution shows in the next one.
  const auto [w, h] = displaySize(display);
  // What reached the peer of the session's control is drawn over the picture.
  eraseControlMarks(sessionId, display, d.pixels, w, h);
  paint(d, w, h);
  drawControlMarks(sessionId, display, d.pixels, w, h);
  // A registered texture is drawn into only while the user has texture rendering on; else
  // the frame goes through the buffer, which the UI then reads.
  if (d.texture && _core.get("local", "use-texture-render") == "Y") {
    // The registered number is the address of a tw_texture_output, which must stay alive while it
    // is registered.
    auto* output = reinterpret_cast<const tw_texture_output*>(d.texture);
    // The last argument is the length of a row in bytes. The buffer is not handed out on this
    // path, so the next frame can be drawn without a hand-back.
    output->present(output->context, d.pixels.data(), d.pixels.size(), w, h, w * 4);
    postItem(*session, Json::array({0, Json::array({2, display, d.gpu})}));
    return;
  }
  // From here the buffer must not be touched until nextRgba() clears the mark.
  d.handedOut = true;
  ++session->frameCounts[display].first;
  postItem(*session, Json::array({0, Json::array({1, display})}));
}

void SimulatedPeer::pushQualityStatus(const std::string& sessionId, const Json& figures) {
  auto* session = find(sessionId);
  if (!session) return;
  Json event = {{"name", "update_quality_status"}};
  if (figures.is_object()) {
    // Each figure is sent as text: a string as it is, a number such as 12 as "12".
    for (const auto& [k, v] : figures.items()) event[k] = v.is_string() ? v.get<std::string>() : v.dump();
  } else {
    // Without a positive rate the figures still show 30 for the displays that are shown.
    const int fps = _fps > 0 ? _fps : 30;
    Json perDisplay = Json::object();
    const size_t count = _description.is_object() && _description.contains("displays") && _description["displays"].is_array()
                             ? std::max<size_t>(1, _description["displays"].size())
                             : 1;
    // The displays that get frames are those shown.
    for (size_t i = 0; i < count; ++i)
      perDisplay[std::to_string(i)] = std::find(session->shown.begin(), session->shown.end(), i) != session->shown.end() ? fps : 0;
    event["speed"] = "2.81MB/s";
    // An object inside the event, sent as text: with two displays and only the first shown it
    // reads {"0":30,"1":0}.
    event["fps"] = perDisplay.dump();
    event["delay"] = "12";
    event["target_bitrate"] = "3000";
    event["codec_format"] = "VP9";
    event["chroma"] = "4:2:0";
  }
  pushEvent(sessionId, event.dump());
}

std::optional<SimulatedPeer::Picture> SimulatedPeer::picture(const std::string& sessionId, uint64_t display) {
  auto* session = find(sessionId);
  if (!session) return std::nullopt;
  auto& d = session->displays[display];
  // A display that has had no frame yet is painted once here, without control marks. This also
  // moves its box on by one step.
  if (!d.painted && !d.handedOut) {
    const auto [w, h] = displaySize(display);
    paint(d, w, h);
  }
  if (!d.painted) return std::nullopt;
  // The pixels are copied, so the result stays as it is while later frames are drawn.
  return Picture{d.width, d.height, d.pixels};
}

// Announces a frame but hands out no buffer: rgba() then gives null and rgbaSize() 0, which
// exercises the UI's handling of a missing frame. The hand-back is counted all the same.
void SimulatedPeer::pushEmptyFrame(const std::string& sessionId, uint64_t display) {
  auto* session = find(sessionId);
  if (!session || session->displays[display].handedOut) return;
  ++session->frameCounts[display].first;
  postItem(*session, Json::array({0, Json::array({1, display})}));
}

// First the frames announced through the buffer, then the hand-backs; frames sent to a texture are
// in neither.
std::pair<int64_t, int64_t> SimulatedPeer::frameCounts(const std::string& sessionId, uint64_t display) const {
  auto* session = find(sessionId);
  if (!session) return {0, 0};
  auto it = session->frameCounts.find(display);
  return it == session->frameCounts.end() ? std::pair<int64_t, int64_t>{0, 0} : it->second;
}

void SimulatedPeer::setDescription(Json description) { _description = std::move(description); }

void SimulatedPeer::switchDisplay(const std::string& sessionId, const std::vector<int64_t>& displays) {
  auto* session = find(sessionId);
  if (!session || displays.empty()) return;
  // The event describes only the first display of the list, while frames go to all valid ones.
  const auto first = static_cast<uint64_t>(displays.front());
  // Frames go to the displays shown from now on, those the peer has.
  const std::size_t count = _description.is_object() && _description.contains("displays") ? _description["displays"].size() : 1;
  std::vector<uint64_t> shown;
  for (auto n : displays)
    if (n >= 0 && static_cast<std::size_t>(n) < count) shown.push_back(static_cast<uint64_t>(n));
  // If no index fits, the displays shown so far stay: with two displays, {5} changes nothing here,
  // while {0, 5} shows display 0.
  if (!shown.empty()) session->shown = std::move(shown);
  Json d;
  if (_description.is_object() && _description.contains("displays") && first < _description["displays"].size())
    d = _description["displays"][first];
  const auto [w, h] = displaySize(first);
  // The event carries its numbers as text: a string passes unchanged, 0 becomes "0".
  auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  Json event = {{"name", "switch_display"},
                {"display", std::to_string(first)},
                {"x", text(d.is_object() ? d.value("x", Json(0)) : Json(0))},
                {"y", text(d.is_object() ? d.value("y", Json(0)) : Json(0))},
                {"width", std::to_string(w)},
                {"height", std::to_string(h)},
                {"cursor_embedded", text(d.is_object() ? d.value("cursor_embedded", Json(0)) : Json(0))},
                {"original_width", text(d.is_object() ? d.value("original_width", Json(w)) : Json(w))},
                {"original_height", text(d.is_object() ? d.value("original_height", Json(h)) : Json(h))},
                {"resolutions", resolutionsText()}};
  postItem(*session, Json::array({0, Json::array({0, event.dump()})}));
}

void SimulatedPeer::changeResolution(const std::string& sessionId, uint64_t display, int width, int height) {
  if (!find(sessionId) || width <= 0 || height <= 0) return;
  if (!_description.is_object()) _description = Json::object();
  auto& list = _description["displays"];
  // A peer without described displays gets one of the default size, so that there is an entry to
  // change.
  if (!list.is_array() || list.empty())
    list = Json::array({Json{{"x", 0}, {"y", 0}, {"width", _width}, {"height", _height}}});
  if (display >= list.size()) return;
  auto& d = list[display];
  // Recorded only at the first change: going from 1920 to 1280 and then to 800 keeps 1920 as the
  // original width.
  if (!d.contains("original_width")) d["original_width"] = d.value("width", _width);
  if (!d.contains("original_height")) d["original_height"] = d.value("height", _height);
  d["width"] = width;
  d["height"] = height;
  // Tells the UI the new size and also makes this the only display shown; the next frame is
  // painted at that size.
  switchDisplay(sessionId, {static_cast<int64_t>(display)});
}

void SimulatedPeer::toggleVirtualDisplay(const std::string& sessionId, int index, bool on) {
  if (!find(sessionId)) return;
  if (!_description.is_object()) _description = Json::object();
  // Both members exist before either is held: adding a member moves the others.
  if (!_description["platform_additions"].is_object()) _description["platform_additions"] = Json::object();
  if (!_description["displays"].is_array() || _description["displays"].empty())
    _description["displays"] = Json::array({Json{{"x", 0}, {"y", 0}, {"width", _width}, {"height", _height}}});
  auto& additions = _description["platform_additions"];
  auto& list = _description["displays"];
  // The two drivers keep different books: this one knows only how many displays are plugged in,
  // the other a list of their indexes.
  const bool counting = additions.value("idd_impl", "") == "amyuni_idd";
  std::vector<int> plugged;
  if (counting) {
    const int count = additions.value("amyuni_virtual_displays", 0);
    // -1 unplugs all. Otherwise the count moves by one within 0 to 4, whatever the index is: with
    // 4 plugged in, one more stays at 4.
    const int next = index == -1 ? 0 : std::clamp(count + (on ? 1 : -1), 0, 4);
    for (int i = 1; i <= next; ++i) plugged.push_back(i);
    additions["amyuni_virtual_displays"] = next;
  } else {
    if (additions.contains("corvexa_virtual_displays") && additions["corvexa_virtual_displays"].is_array())
      for (const auto& v : additions["corvexa_virtual_displays"])
        if (v.is_number_integer()) plugged.push_back(v.get<int>());
    // -1 unplugs all here too. An index outside 1 to 4 or one already plugged in adds nothing, and
    // removing an absent one has no effect.
    if (index == -1) plugged.clear();
    else if (on && index >= 1 && index <= 4 && std::find(plugged.begin(), plugged.end(), index) == plugged.end()) plugged.push_back(index);
    else if (!on) std::erase(plugged, index);
    std::sort(plugged.begin(), plugged.end());
    additions["corvexa_virtual_displays"] = plugged;
  }
  // The physical displays first, then one display per plugged virtual display, side by side.
  Json displays = Json::array();
  double right = 0;
  // Virtual displays are left out and built again from plugged, so repeated toggles do not pile
  // them up.
  for (const auto& d : list)
    if (!d.value("virtual", false)) {
      displays.push_back(d);
      right = std::max(right, d.value("x", 0.0) + d.value("width", _width));
    }
  // With one physical display 1920 wide at x 0 and the indexes 1 and 3 plugged in, the virtual
  // ones lie at 1920 and 3840: the position in the list counts, not the index.
  for (size_t i = 0; i < plugged.size(); ++i)
    displays.push_back(Json{{"x", right + 1920.0 * static_cast<double>(i)}, {"y", 0}, {"width", 1920}, {"height", 1080},
                            {"original_width", 0}, {"original_height", 0}, {"virtual", true}});
  list = displays;
  pushEvent(sessionId, Json{{"name", "sync_platform_additions"}, {"platform_additions", additions.dump()}}.dump());
  // Taken from peerInfo() so that the displays have the same form as in the first description; the
  // member is itself JSON text and is passed on as such.
  const Json info = Json::parse(peerInfo());
  pushEvent(sessionId, Json{{"name", "sync_peer_info"}, {"displays", info["displays"]}}.dump());
}

std::optional<Json> SimulatedPeer::alternativeCodecs() const {
  if (_description.is_object() && _description.contains("alternative_codecs")) return _description["alternative_codecs"];
  return std::nullopt;
}

// A described list is complete: a mode missing from it is refused, and an empty list refuses all.
// Without one the three modes below are accepted.
bool SimulatedPeer::supportsKeyboardMode(const std::string& mode) const {
  if (_description.is_object() && _description.contains("keyboard_modes") && _description["keyboard_modes"].is_array()) {
    for (const auto& m : _description["keyboard_modes"])
      if (m.is_string() && m.get<std::string>() == mode) return true;
    return false;
  }
  return mode == "map" || mode == "translate" || mode == "legacy";
}

void SimulatedPeer::pushCursor(const std::string& sessionId, const std::string& cursorId) {
  auto* session = find(sessionId);
  if (!session) return;
  auto image = cursorImage(cursorId);
  Json item = Json::array({3});
  for (const auto& v : image) item.push_back(v);
  // Stored with plain colours for cursorShape(); the copy that is posted has them wrapped in
  // "$bytes".
  session->cursors[cursorId] = item;
  Json shaped = item;
  shaped[6] = Json{{"$bytes", item[6]}};
  postItem(*session, Json::array({0, shaped}));
}

void SimulatedPeer::pushEvent(const std::string& sessionId, const std::string& text) {
  if (auto* session = find(sessionId)) postItem(*session, Json::array({0, Json::array({0, text})}));
}

void SimulatedPeer::postItem(Session& session, const Json& item) {
  // A session without a port gets nothing, and the item is not kept for a stream that starts
  // later.
  for (auto port : session.ports) _core.post(port, item);
}

std::string SimulatedPeer::resolutionsText() const {
  if (_description.is_object() && _description.contains("resolutions")) return _description["resolutions"].dump();
  // Without a described list the peer offers its own size and 1280 by 720.
  return Json::array({Json{{"width", _width}, {"height", _height}}, Json{{"width", 1280}, {"height", 720}}}).dump();
}

// Builds the "peer_info" event from the description, filling in what is missing, so a peer without
// any description still reports one display.
std::string SimulatedPeer::peerInfo() const {
  const Json& desc = _description.is_object() ? _description : Json::object();
  Json displays = Json::array();
  if (desc.contains("displays")) {
    for (const auto& d : desc["displays"]) {
      const int w = d.value("width", _width), h = d.value("height", _height);
      Json item = {{"x", d.value("x", Json(0))},
                   {"y", d.value("y", Json(0))},
                   {"width", w},
                   {"height", h},
                   {"cursor_embedded", d.value("cursor_embedded", 0)},
                   {"original_width", d.value("original_width", w)},
                   {"original_height", d.value("original_height", h)}};
      // A scaled display reports the width it is laid out in.
      if (d.contains("scale")) item["scaled_width"] = static_cast<int>(w / d["scale"].get<double>());
      displays.push_back(item);
    }
  } else {
    displays.push_back(Json{{"x", 0}, {"y", 0}, {"width", _width}, {"height", _height}, {"cursor_embedded", 0},
                            {"original_width", _width}, {"original_height", _height}});
  }
  const Json additions = desc.value("platform_additions", Json::object());
  // Lists and objects go in as JSON text inside the JSON, so the receiver parses those members a
  // second time.
  return Json{{"name", "peer_info"},
              {"version", desc.value("version", "1.4.0")},
              {"username", desc.value("username", "standin")},
              {"hostname", desc.value("hostname", "standin-peer")},
              {"platform", desc.value("platform", defaultPlatform())},
              {"sas_enabled", desc.value("sas_enabled", false) ? "true" : "false"},
              {"current_display", std::to_string(desc.value("current_display", 0))},
              {"displays", displays.dump()},
              {"features", desc.value("features", Json{{"privacy_mode", false}}).dump()},
              {"resolutions", resolutionsText()},
              {"platform_additions", additions.empty() ? std::string("{}") : additions.dump()}}
      .dump();
}

void SimulatedPeer::setFrameRate(int fps) {
  _fps = fps;
  // The thread starts with the first positive rate and then stays until destruction; at 0 or below
  // it only looks at the rate every 100 ms.
  if (fps > 0 && !_ticker.joinable()) _ticker = std::jthread([this](std::stop_token stop) { tick(stop); });
}

void SimulatedPeer::setDisplaySize(int width, int height) {
  // At least one pixel, since background() divides by the width.
  _width = std::max(width, 1);
  _height = std::max(height, 1);
  // A buffer the UI holds keeps its old size until it comes back.
  for (auto& [id, s] : _sessions)
    for (auto& [n, d] : s.displays)
      if (d.handedOut)
        d.resized = true;
      else
        resetPicture(d);
}

void SimulatedPeer::clear() {
  // A reset starts afresh for a UI that holds none of the old frames: a buffer kept for a
  // closed session would otherwise take the first hand-back of a new session of that id,
  // whose own display then stayed handed out for good.
  _sessions.clear();
  _lent.clear();
  // No longer an object, so the methods fall back to their defaults; the description chosen by the
  // environment does not come back.
  _description = nullptr;
  // The ticker, if it runs, sends nothing until setFrameRate() is called again.
  _fps = 0;
  _width = 1920;
  _height = 1080;
}

void SimulatedPeer::playDemoMoments(const std::string& sessionId, Session& session) {
  // Counted from the session's first stream, on a clock that changes of the system time do not
  // move.
  const auto since = std::chrono::steady_clock::now() - session.startedAt;
  // CORVEXA_STANDIN_PEER_MESSAGE=1: a message box of the peer's, 3 s into the session.
  if (!session.messageSent && since >= std::chrono::seconds(3) && demoSwitch("CORVEXA_STANDIN_PEER_MESSAGE")) {
    session.messageSent = true;
    pushEvent(sessionId, Json{{"name", "msgbox"}, {"type", "info"}, {"title", "Prompt"},
                              {"text", "The remote computer restarts for its updates tonight at 22:00."}, {"link", ""}, {"hasRetry", ""}}
                             .dump());
  }
  // CORVEXA_STANDIN_PEER_DROP=1: the connection drops once, 10 s into the session, and sends
  // no frames until the UI resumes it.
  if (!session.dropSent && since >= std::chrono::seconds(10) && demoSwitch("CORVEXA_STANDIN_PEER_DROP")) {
    session.dropSent = true;
    // tick() leaves the session out from now on; describeAgain() clears the mark. dropSent stays
    // set, so the connection does not drop a second time.
    session.dropped = true;
    pushEvent(sessionId, Json{{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"},
                              {"text", "Connection reset by peer"}, {"link", ""}, {"hasRetry", "true"}}
                             .dump());
  }
}

void SimulatedPeer::tick(std::stop_token stop) {
  while (!stop.stop_requested()) {
    int fps;
    {
      // Held for the whole round but not during the sleep, so that calls from the UI get their
      // turn between frames.
      std::lock_guard lock(_core.mutex);
      // Read anew each round, so a changed rate takes effect after the current sleep.
      fps = _fps;
      if (fps > 0)
        for (auto& [id, session] : _sessions) {
          // Only sessions that show a picture get frames.
          const int kind = session.kind.connType();
          // Comes before the check of dropped, so a connection that drops in this round gets no
          // further frame.
          if (!session.ports.empty() && kind == 0) playDemoMoments(id, session);
          if (!session.ports.empty() && !session.dropped && (kind == 0 || kind == 5)) {
            // Each shown display gets its own frame; one whose buffer is still out is skipped
            // without holding up the others.
            for (auto n : session.shown) pushFrame(id, n);
            // Once a second the figures of the connection, while the session shows them.
            if (++session.ticks % fps == 0 && _core.getFor("toggle", session.peerId, "show-quality-monitor") == "Y")
              pushQualityStatus(id, nullptr);
          }
        }
    }
    // A rate of 30 sleeps 33 ms on top of the drawing time, so the real rate lies somewhat lower.
    // A stop request is noticed only after the sleep, which the destructor waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(fps > 0 ? 1000 / fps : 100));
  }
}

}  // namespace tarnwick::standin

namespace tarnwick::standin {

// A platform that is missing or not text in the description gives "Windows".
std::string SimulatedPeer::platform() const {
  if (_description.is_object() && _description.contains("platform") && _description["platform"].is_string())
    return _description["platform"].get<std::string>();
  return "Windows";
}

}  // namespace tarnwick::standin
