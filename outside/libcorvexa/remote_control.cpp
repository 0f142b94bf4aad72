/*
 * Plays the peer's side of remote control: handlers note the pointer, the button and the latest
 * keys of a session, and drawControlMarks paints them into its picture. Drawing saves the pixels
 * it covers so that eraseControlMarks can put them back before the next drawing. Other handlers
 * keep reconnect values and operating-system passwords in memory and pass the remaining options to
 * the handlers registered earlier, so those must be added first. The state is one static without a
 * lock; the C functions at the end take the core's mutex around their use of the core.
 */
#include "outside/libcorvexa/remote_control.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <deque>
#include <map>

#include "outside/libcorvexa/handler_helpers.h"
#include "outside/libcorvexa/key_bindings.h"
#include "outside/libcorvexa/standin_control.h"

namespace tarnwick::standin {

namespace {

constexpr size_t kKeptKeys = 10;
constexpr int kScale = 3;          // of the 5x7 glyphs
// In rows of the shape; drawPointer doubles them to 40 pixels.
constexpr int kArrowHeight = 20;

// x1 and y1 lie just past the last pixel: {2, 2, 5, 5} covers 3 by 3 pixels.
struct Box {
  int x0, y0, x1, y1;
};

struct Marks {
  // A negative x means that no position is known, so no arrow is drawn.
  int x = -1, y = -1;
  bool pressed = false;
  std::string button;
  std::deque<std::string> keys;
  struct Drawn {
    // The picture size the boxes belong to; they cannot be put back into a picture of another
    // size.
    int width = 0, height = 0;
    std::vector<Box> boxes;
    std::vector<uint8_t> under;  // the pixels each box covered before it was drawn, in order
  };
  // By display, since each one's picture has its own covered pixels.
  std::map<uint64_t, Drawn> drawn;
};

struct ControlState {
  std::map<std::string, Marks> marks;  // by session id
  // Kept in memory only, never in the saved state: a fresh authorization carries a control
  // token, and an operating-system password is a secret.
  std::map<std::string, std::string> reconnect;   // by session id
  std::map<std::string, std::string> osPassword;  // by peer id
};

ControlState& control() {
  static ControlState state;
  return state;
}

// Without a known peer the session id serves as the key, so a password set in such a session can
// still be read back there.
std::string peerOfSession(Core& core, const Call& call) {
  auto peer = core.peer().peerOf(call.text("sessionId"));
  return peer.empty() ? call.text("sessionId") : peer;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What the picture shows for a key: its character, else a short name of the key.
std::string keyLabel(const std::string& character, int usage) {
  static const std::map<int, const char*> names = {
      {0x28, "ENTER"}, {0x29, "ESC"},   {0x2A, "BKSP"},  {0x2B, "TAB"},   {0x2C, "SPACE"}, {0x39, "CAPS"},
      {0x4F, "RIGHT"}, {0x50, "LEFT"},  {0x51, "DOWN"},  {0x52, "UP"},    {0x4C, "DEL"},   {0x4A, "HOME"},
      {0x4D, "END"},   {0xE0, "CTRL"},  {0xE1, "SHIFT"}, {0xE2, "ALT"},   {0xE3, "META"},  {0xE4, "CTRL"},
      {0xE5, "SHIFT"}, {0xE6, "ALT"},   {0xE7, "META"}};
  // Looked up before the character, so Enter or Tab shows its name even when the call also carries
  // a character for it.
  if (auto it = names.find(usage & 0xFFFF); it != names.end()) return it->second;
  if (!character.empty() && character != " ") return upper(character);
  // 0x3A gives F1 and 0x45 gives F12.
  if ((usage & 0xFFFF) >= 0x3A && (usage & 0xFFFF) <= 0x45) return "F" + std::to_string((usage & 0xFFFF) - 0x3A + 1);
  // The last resort is the usage in decimal: 0x48 without a character shows as "#72".
  return "#" + std::to_string(usage & 0xFFFF);
}

// Declared ahead because logMarks needs both lines before they are defined.
std::string pointerLine(const struct Marks& m);
std::string keysLine(const struct Marks& m, size_t maxChars);

// With CORVEXA_STANDIN_CONTROL_LOG set, each press and key that reached the peer appends what
// the peer now shows to that file: end-to-end tests of another process read it.
void logMarks(const std::string& sessionId) {
  const char* path = std::getenv("CORVEXA_STANDIN_CONTROL_LOG");
  if (!path || !*path) return;
  const auto& m = control().marks[sessionId];
  // Opened and closed for each line, so a reader finds the line as soon as the call is over. If
  // the file cannot be opened, the line is dropped.
  if (FILE* f = std::fopen(path, "a")) {
    const std::string line = sessionId + " " + pointerLine(m) + " | " + keysLine(m, 200) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// An empty label is ignored and adds no marks entry. Beyond ten labels the oldest go.
void noteKey(const std::string& sessionId, std::string label) {
  if (label.empty()) return;
  auto& keys = control().marks[sessionId].keys;
  keys.push_back(std::move(label));
  while (keys.size() > kKeptKeys) keys.pop_front();
  logMarks(sessionId);
}

// 5x7 glyphs, one row a byte, the leftmost column in bit 4.
const uint8_t* glyph(char c) {
  static const std::map<char, std::array<uint8_t, 7>> font = {
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
      {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
      {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
      {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
      {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
      {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
      {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
      {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
      {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
      {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
      {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
      {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
      {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
      {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
      {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
      {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
      {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
      {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
      {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {' ', {0, 0, 0, 0, 0, 0, 0}}};
  const auto it = font.find(c);
  // Characters without a glyph show as a question mark. There are no small letters, so
  // Canvas::text turns the text to capitals first.
  return it == font.end() ? font.at('?').data() : it->second.data();
}

// Paints on pixels it only borrows and records in boxes and under what it covered. Only fill and
// note record; set and text do not, so whatever they draw must lie inside an area noted before, or
// erasing leaves it behind.
class Canvas {
 public:
  Canvas(std::vector<uint8_t>& pixels, int width, int height, std::vector<Box>& boxes, std::vector<uint8_t>& under)
      : px_(pixels), w_(width), h_(height), boxes_(boxes), under_(under) {}
  void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    // Four bytes a pixel, row after row: in a picture 100 wide, (3, 2) starts at byte (2 * 100 +
    // 3) * 4 = 812.
    auto* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  }
  void fill(Box b, uint8_t r, uint8_t g, uint8_t bl) {
    // Must come before the painting, as it saves the pixels about to be covered.
    note(b);
    const uint8_t pixel[4] = {r, g, bl, 255};
    const int x0 = std::max(0, b.x0), x1 = std::min(w_, b.x1);
    for (int y = std::max(0, b.y0); y < std::min(h_, b.y1); ++y)
      for (int x = x0; x < x1; ++x) std::memcpy(&px_[(static_cast<size_t>(y) * w_ + x) * 4], pixel, 4);
  }
  // Returns the x after the last character. Pixels beyond the picture are dropped by set.
  int text(int x, int y, const std::string& line) {
    for (char c : line) {
      const uint8_t* rows = glyph(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 5; ++col)
          if (rows[r] & (0x10 >> col))
            for (int dy = 0; dy < kScale; ++dy)
              for (int dx = 0; dx < kScale; ++dx) set(x + col * kScale + dx, y + r * kScale + dy, 255, 255, 255);
      // Five columns and a blank one at scale 3, so 18 pixels a character.
      x += 6 * kScale;
    }
    return x;
  }
  // Cuts the box to the picture before storing it, so erasing needs no bounds checks. A box wholly
  // outside is not stored at all, which keeps boxes and saved bytes in step.
  void note(Box b) {
    b.x0 = std::clamp(b.x0, 0, w_);
    b.x1 = std::clamp(b.x1, 0, w_);
    b.y0 = std::clamp(b.y0, 0, h_);
    b.y1 = std::clamp(b.y1, 0, h_);
    if (b.x0 >= b.x1 || b.y0 >= b.y1) return;
    boxes_.push_back(b);
    const auto row = static_cast<size_t>(b.x1 - b.x0) * 4;
    for (int y = b.y0; y < b.y1; ++y) {
      const auto* from = &px_[(static_cast<size_t>(y) * w_ + b.x0) * 4];
      // Appended row by row in box order; eraseControlMarks relies on this to find each box's
      // bytes from their sizes alone.
      under_.insert(under_.end(), from, from + row);
    }
  }

 private:
  std::vector<uint8_t>& px_;
  int w_, h_;
  std::vector<Box>& boxes_;
  std::vector<uint8_t>& under_;
};

// An arrow with its tip at (x, y), drawn large enough to see in a scaled-down picture: white
// with a black rim; a red ring while a button is held.
void drawPointer(Canvas& canvas, int x, int y, bool pressed) {
  constexpr int kZoom = 2;
  // The head widens by two columns every three rows, so row 13 reaches column 8. From row 14 the
  // tail is four columns wide and moves right by one each row; row 19 covers columns 5 to 8.
  auto inside = [](int dx, int dy) {
    if (dy < 0 || dy >= kArrowHeight || dx < 0) return false;
    if (dy < 14) return dx <= dy * 2 / 3;
    return dx >= (dy - 14) && dx <= (dy - 14) + 3;  // the tail
  };
  // Must contain every pixel set below: dx up to 13 at zoom 2 ends at x + 27, inside x + 30, and
  // dy up to 20 ends at y + 41, inside y + 42.
  canvas.note({x - kZoom, y - kZoom, x + 15 * kZoom, y + (kArrowHeight + 1) * kZoom});
  for (int dy = -1; dy <= kArrowHeight; ++dy)
    for (int dx = -1; dx <= 13; ++dx) {
      if (!inside(dx, dy)) continue;
      // A pixel of the shape is rim when one of its four neighbours lies outside it.
      const bool rim = !inside(dx - 1, dy) || !inside(dx + 1, dy) || !inside(dx, dy - 1) || !inside(dx, dy + 1);
      const uint8_t v = rim ? 0 : 255;
      for (int zy = 0; zy < kZoom; ++zy)
        for (int zx = 0; zx < kZoom; ++zx) canvas.set(x + dx * kZoom + zx, y + dy * kZoom + zy, v, v, v);
    }
  if (!pressed) return;
  constexpr int kRing = 30;
  // Noted after the arrow is drawn, so the saved pixels include it. Erasing takes the ring off
  // first and then the arrow.
  canvas.note({x - kRing - 2, y - kRing - 2, x + kRing + 3, y + kRing + 3});
  for (int dy = -kRing - 2; dy <= kRing + 2; ++dy)
    for (int dx = -kRing - 2; dx <= kRing + 2; ++dx) {
      const int d2 = dx * dx + dy * dy;
      // Compares squared distances, 676 to 900, which is a ring between radius 26 and 30 without
      // square roots.
      if (d2 >= (kRing - 4) * (kRing - 4) && d2 <= kRing * kRing) canvas.set(x + dx, y + dy, 230, 30, 30);
    }
}

// Works back from the newest key and stops at the first that no longer fits, so the oldest are
// left out. The 6 is the length of "KEYS: ". With A, B, ENTER and maxChars 13, "B ENTER" needs 13
// and fits, "A B ENTER" needs 15, so the line is "KEYS: B ENTER".
std::string keysLine(const Marks& m, size_t maxChars) {
  std::string line;
  for (auto it = m.keys.rbegin(); it != m.keys.rend(); ++it) {
    const std::string next = *it + (line.empty() ? "" : " ") + line;
    if (next.size() + 6 > maxChars) break;
    line = next;
  }
  return "KEYS: " + line;
}

std::string pointerLine(const Marks& m) {
  if (m.x < 0) return "MOUSE: -";
  // For example "MOUSE: 10,20 LEFT DOWN" while the button is held, and "MOUSE: 10,20" after its
  // release.
  return "MOUSE: " + std::to_string(m.x) + "," + std::to_string(m.y) + (m.pressed ? " " + upper(m.button) + " DOWN" : "");
}

}  // namespace

void clearRemoteControl() {
  auto& state = control();
  state.marks.clear();
  state.reconnect.clear();
  state.osPassword.clear();
  clearKeyBindings();
}

// Expects the pixels as drawControlMarks left them. The record is emptied even when nothing could
// be put back, so a second call changes nothing.
void eraseControlMarks(const std::string& sessionId, uint64_t display, std::vector<uint8_t>& pixels, int width, int height) {
  auto found = control().marks.find(sessionId);
  if (found == control().marks.end()) return;
  auto& drawn = found->second.drawn[display];
  // Another size means the picture was replaced since the drawing, and the saved rows would land
  // in the wrong places.
  if (drawn.width == width && drawn.height == height && pixels.size() == static_cast<size_t>(width) * height * 4) {
    // The last box drawn comes off first: a box that overlaps an earlier one kept what that
    // one had drawn there.
    size_t end = drawn.under.size();
    for (auto b = drawn.boxes.rbegin(); b != drawn.boxes.rend(); ++b) {
      const auto row = static_cast<size_t>(b->x1 - b->x0) * 4;
      // Steps back to where this box's bytes begin. If boxes of 10 by 2 and 5 by 1 saved 80 and 20
      // bytes, end goes from 100 to 80 and then to 0.
      end -= row * static_cast<size_t>(b->y1 - b->y0);
      const uint8_t* from = drawn.under.data() + end;
      for (int y = b->y0; y < b->y1; ++y, from += row) std::memcpy(&pixels[(static_cast<size_t>(y) * width + b->x0) * 4], from, row);
    }
  }
  drawn.boxes.clear();
  drawn.under.clear();
}

// Marks still in the picture must be erased first: the old record is dropped here, and new boxes
// would save the old marks as if they were picture. A session without any input yet is left
// unpainted.
void drawControlMarks(const std::string& sessionId, uint64_t display, std::vector<uint8_t>& pixels, int width, int height) {
  auto found = control().marks.find(sessionId);
  if (found == control().marks.end() || pixels.size() != static_cast<size_t>(width) * height * 4) return;
  Marks& m = found->second;
  auto& drawn = m.drawn[display];
  drawn.width = width;
  drawn.height = height;
  drawn.boxes.clear();
  drawn.under.clear();
  Canvas canvas(pixels, width, height, drawn.boxes, drawn.under);
  // The two lines of what reached the peer, bottom left, on a dark plate.
  const int lineHeight = 7 * kScale + 8;
  // At most 40 characters, 736 pixels. A picture 400 wide gets a plate of 368, which holds (368 -
  // 16) / 18 = 19 characters.
  const int plateWidth = std::min(width - 32, 6 * kScale * 40 + 16);
  const size_t maxChars = static_cast<size_t>(std::max(0, (plateWidth - 16) / (6 * kScale)));
  // Each line takes 29 pixels: at height 480 the text starts at 398 and the plate covers rows 390
  // to 463.
  const int top = height - 24 - 2 * lineHeight;
  // The plate comes first, because its box also saves the area the text is drawn on.
  canvas.fill({16, top - 8, 16 + plateWidth, height - 16}, 20, 20, 28);
  canvas.text(24, top, pointerLine(m));
  canvas.text(24, top + lineHeight, keysLine(m, maxChars));
  // Drawn last, so the arrow lies over the plate and its box keeps the plate's pixels.
  if (m.x >= 0) drawPointer(canvas, m.x, m.y, m.pressed);
}

// Empty for a session without marks, which differs from the two lines of a session that has an
// entry but no pointer position or keys.
std::string controlMarksText(const std::string& sessionId) {
  auto found = control().marks.find(sessionId);
  if (found == control().marks.end()) return {};
  return pointerLine(found->second) + "\n" + keysLine(found->second, 200);
}

void addRemoteControlHandlers(Handlers& h) {
  h["session_send_mouse"] = [](Core&, const Call& call) {
    const Json msg = Json::parse(call.text("msg"), nullptr, false);
    if (!msg.is_object()) return Answer::of(nullptr);
    // Adds the entry at the first valid message of any type, and from then on the session's
    // pictures carry the plate.
    auto& m = control().marks[call.text("sessionId")];
    const std::string type = msg.value("type", "");
    // Coordinates arrive as strings; a JSON number counts as missing. stoi throws on text without
    // a leading number or out of range, which counts as missing too.
    auto number = [&msg](const char* key) -> std::optional<int> {
      const auto it = msg.find(key);
      if (it == msg.end() || !it->is_string()) return std::nullopt;
      try {
        return std::stoi(it->get<std::string>());
      } catch (...) {
        return std::nullopt;
      }
    };
    if (type.empty()) {
      // Takes both coordinates or neither, so a half-readable message cannot mix a new x with an
      // old y.
      if (auto x = number("x"), y = number("y"); x && y) {
        m.x = *x;
        m.y = *y;
      }
    } else if (type == "move_relative") {
      // An offset means nothing until an absolute position is known.
      if (auto x = number("x"), y = number("y"); x && y && m.x >= 0) {
        m.x += *x;
        m.y += *y;
      }
    } else if (type == "down") {
      m.pressed = true;
      m.button = msg.value("buttons", "");
      // Only presses are logged; moves and releases change the marks silently.
      logMarks(call.text("sessionId"));
    } else if (type == "up") {
      m.pressed = false;
    }
    return Answer::of(nullptr);
  };
  h["session_handle_ui_key_event"] = [](Core& core, const Call& call) {
    const std::string sessionId = call.text("sessionId");
    // Drops the usage page in the upper bits: 0x00070004 becomes 4, the usage of the A key.
    const int usage = static_cast<int>(call.integer("usbHid") & 0xFFFF);
    // A bound combination is the technician's, not the peer's.
    if (takeBoundKey(core, sessionId, usage, call.flag("downOrUp"))) return Answer::of(nullptr);
    // takeBoundKey above must see releases as well to keep its sets right, but only downs are
    // shown as keys.
    if (call.flag("downOrUp")) noteKey(sessionId, keyLabel(call.text("character"), usage));
    return Answer::of(nullptr);
  };
  // Copied before the entry is replaced, since the new handler calls the old one. Without an old
  // one the copy is empty, which is why it is tested before the call; the option handlers below do
  // the same.
  const Handler reload = h["main_reload_keyboard_shortcuts"];
  h["main_reload_keyboard_shortcuts"] = [reload](Core& core, const Call& call) {
    reloadKeyBindings();
    return reload ? reload(core, call) : Answer::of(nullptr);
  };
  h["session_input_key"] = [](Core&, const Call& call) {
    // Keys sent by name do not pass through the key bindings.
    if (call.flag("down") || call.flag("press")) noteKey(call.text("sessionId"), upper(call.text("name")));
    return Answer::of(nullptr);
  };
  h["session_input_string"] = [](Core&, const Call& call) {
    // The whole string is one label and takes one of the ten places.
    noteKey(call.text("sessionId"), upper(call.text("value")));
    return Answer::of(nullptr);
  };

  const Handler setUiOption = h["session_set_ui_option"];
  h["session_set_ui_option"] = [setUiOption](Core& core, const Call& call) {
    if (call.text("k") != "tarnwick-authorized-reconnect") return setUiOption ? setUiOption(core, call) : Answer::of(nullptr);
    const std::string sessionId = call.text("sessionId");
    // Held here and not handed to the earlier handler, so this value stays out of whatever that
    // one does with options.
    control().reconnect[sessionId] = call.text("v");
    const Json request = Json::parse(call.text("v"), nullptr, false);
    Json answer = {{"name", "tarnwick_recovery"}};
    if (request.is_object() && request.contains("sequence")) {
      const auto& sequence = request["sequence"];
      // The answer carries the sequence as text: the number 7 becomes "7", while a string is taken
      // as it is, without the extra quotes dump would add.
      answer["sequence"] = sequence.is_string() ? sequence.get<std::string>() : sequence.dump();
    }
    // The status the core reports: "started" unless the built-in option scripts another;
    // "none" leaves it out, "silent" sends no answer.
    std::string status = core.buildinOption("standin-recovery-status");
    if (status.empty()) status = "started";
    if (status == "silent") return Answer::of(nullptr);
    if (status != "none") answer["status"] = status;
    core.peer().pushEvent(sessionId, answer.dump());
    // The status event goes out first; only a started recovery is followed by the description and
    // a frame.
    if (status == "started") {
      core.peer().describeAgain(sessionId);
      core.peer().pushFrame(sessionId, 0);
    }
    return Answer::of(nullptr);
  };
  const Handler getUiOption = h["session_get_ui_option"];
  h["session_get_ui_option"] = [getUiOption](Core& core, const Call& call) {
    if (call.text("k") != "tarnwick-authorized-reconnect") return getUiOption ? getUiOption(core, call) : Answer::of(nullptr);
    const auto it = control().reconnect.find(call.text("sessionId"));
    // Null when this session never set the value.
    return Answer::of(it == control().reconnect.end() ? Json() : Json(it->second));
  };
  const Handler peerOption = h["session_peer_option"];
  h["session_peer_option"] = [peerOption](Core& core, const Call& call) {
    if (call.text("name") != "os-password") return peerOption ? peerOption(core, call) : Answer::of(nullptr);
    // Stored by peer, so another session to the same peer finds it too.
    control().osPassword[peerOfSession(core, call)] = call.text("value");
    return Answer::of(nullptr);
  };
  const Handler getOption = h["session_get_option"];
  h["session_get_option"] = [getOption](Core& core, const Call& call) {
    if (call.text("arg") != "os-password") return getOption ? getOption(core, call) : Answer::of(nullptr);
    const auto it = control().osPassword.find(peerOfSession(core, call));
    return Answer::of(it == control().osPassword.end() ? Json() : Json(it->second));
  };
  const Handler getPeerOption = h["session_get_peer_option"];
  h["session_get_peer_option"] = [getPeerOption](Core& core, const Call& call) {
    if (call.text("name") != "os-password") return getPeerOption ? getPeerOption(core, call) : Answer::of(std::string());
    const auto it = control().osPassword.find(peerOfSession(core, call));
    // An unset password is an empty string here, while session_get_option answers null.
    return Answer::of(it == control().osPassword.end() ? std::string() : it->second);
  };
}

}  // namespace tarnwick::standin

extern "C" {

// Copies both strings before posting, because the worker runs later, when the caller's memory may
// be gone. A null pointer counts as empty text.
void corvexa_standin_file_clipboard(const char* session_id, const char* state, int32_t percent) {
  const std::string sessionId = session_id ? session_id : "";
  tarnwick::standin::Json event = {{"name", "tarnwick_file_clipboard"}, {"state", state ? state : ""}};
  // A negative percent leaves the field out; otherwise it is sent as text, so 50 becomes "50".
  if (percent >= 0) event["percent"] = std::to_string(percent);
  auto& core = tarnwick::standin::Core::instance();
  const std::string text = event.dump();
  core.worker().post([&core, sessionId, text] {
    // Taken on the worker, so the calling thread never waits for the core's mutex here.
    std::lock_guard lock(core.mutex);
    core.peer().pushEvent(sessionId, text);
  });
}

// Returns a malloc'd copy that the caller must free, or null when the allocation fails. A session
// without marks gives an empty string, not null.
char* corvexa_standin_control_marks(const char* session_id) {
  auto& core = tarnwick::standin::Core::instance();
  std::string text;
  {
    // Held only while the text is made; the allocation and copy below work on a local string.
    std::lock_guard lock(core.mutex);
    text = tarnwick::standin::controlMarksText(session_id ? session_id : "");
  }
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // extern "C"
