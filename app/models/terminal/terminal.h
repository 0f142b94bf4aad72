#pragma once
// The terminal emulator of the remote terminal: the parser reads the output of the remote
// program into the screen (main and alternate buffers, the scrollback of the main one);
// this class adds line anchors that follow their line through scrolling, the key and mouse
// encodings the program asked for, and the hooks that the view and the terminal model use.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

class TerminalScreen;
class TerminalParser;

struct TerminalColor {
  enum class Kind : uint8_t { defaultColor, indexed, rgb };
  Kind kind = Kind::defaultColor;
  uint8_t index = 0;
  uint32_t rgb = 0;  // 0xRRGGBB
  bool operator==(const TerminalColor&) const = default;
};

// How an underline is drawn (SGR 4:n and 21).
enum class TerminalUnderline : uint8_t { none, single, doubled, curly, dotted, dashed };

struct TerminalCell {
  // A character with the combining marks (and the parts of a joined emoji sequence) drawn
  // with it: at most this many code points in one cell, so that a flood of marks from the
  // remote program cannot make one cell grow without end. Eight holds every sequence the
  // emoji fonts draw as one glyph and text of any script with its marks.
  static constexpr int kMaxCharacters = 8;
  char32_t ch = 0;  // 0 for an empty cell; the right half of a wide character is also 0
  char32_t marks[kMaxCharacters - 1] = {};  // what follows `ch`, ended by the first 0
  uint8_t width = 1;
  bool bold = false, italic = false, underline = false, reverse = false, strike = false;
  bool conceal = false, blink = false, overline = false;
  bool guarded = false;  // protected from a selective erase (DECSCA, SPA)
  TerminalUnderline underlineStyle = TerminalUnderline::none;  // set with `underline`
  TerminalColor fg, bg;
  TerminalColor underlineColor;  // the default follows the text
  bool operator==(const TerminalCell&) const = default;
  // The cell's text: the character and its marks.
  std::u32string text() const;
};
using TerminalLine = std::vector<TerminalCell>;

// How a line is drawn (DECSWL, DECDWL, DECDHL): double width shows the line's first half
// of the cells twice as wide, double height the top or bottom half of letters twice as tall.
enum class TerminalLineSize : uint8_t { single, doubleWidth, doubleTop, doubleBottom };

// The xterm mouse tracking a remote program switched on (1000, 1002, 1003).
enum class TerminalMouseMode { none, upDownScroll, upDownScrollDrag, upDownScrollMove };
// The encoding of mouse reports (the default, 1005, 1006, 1015).
enum class TerminalMouseReportMode { normal, utf, sgr, urxvt };

enum class TerminalMouseButton { left, middle, right, wheelUp, wheelDown, wheelLeft, wheelRight };
enum class TerminalMouseButtonState { down, up };

struct CellOffset {
  int x = 0;  // column from 0
  int y = 0;  // line of the buffer from 0 (scrollback first)
  bool operator==(const CellOffset&) const = default;
};

// A cell of a line of one buffer; it moves with its line as the buffer scrolls and is
// detached once its line is gone (trimmed or erased) or the buffer was switched.
struct CellAnchor {
  uint64_t buffer = 0;
  int64_t line = 0;  // absolute line number within the buffer's life
  int x = 0;
};

enum class TerminalKey { enter, tab, backspace, escape, up, down, left, right, home, end, pageUp, pageDown, insert, del,
                         f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12 };
struct TerminalModifiers {
  bool shift = false, alt = false, ctrl = false;
};

class Terminal;
struct TerminalMouseEvent {
  TerminalMouseButton button;
  TerminalMouseButtonState state;
  CellOffset cell;
  Terminal* terminal = nullptr;
};
// Answers the report text for a mouse event, or none.
using TerminalMouseHandler = std::function<std::optional<std::string>(const TerminalMouseEvent&)>;

class Terminal {
 public:
  static constexpr int kMaxScrollbackLines = 10000;
  // A wide character needs two columns.
  static constexpr int kMinColumns = 2;

  explicit Terminal(int rows = 24, int columns = 80);
  virtual ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Feeds output of the remote program (UTF-8).
  void write(std::string_view bytes);

  // Everything the terminal sends to the remote program: keys, pastes, reports, answers.
  std::function<void(const std::string&)> onOutput;
  // The grid changed size: columns, rows, cell width and height in pixels.
  std::function<void(int, int, int, int)> onResize;
  // The screen or the buffer changed; the view repaints.
  std::function<void()> onChanged;

  // Sets the grid; the view passes its cell size in pixels.
  void resize(int columns, int rows, int cellWidth = 0, int cellHeight = 0);
  int viewWidth() const { return columns_; }
  int viewHeight() const { return rows_; }

  // Input from the user.
  void keyInput(TerminalKey key, TerminalModifiers mods = {});
  void charInput(char32_t ch, TerminalModifiers mods = {});
  // Pastes text, inside the bracketed-paste markers when the program asked for them.
  void paste(std::string_view text);
  // Sends text as it is (mouse reports, for example).
  void textInput(std::string_view text);
  // Runs the mouse handler and sends its report; answers whether one was sent.
  bool mouseInput(TerminalMouseButton button, TerminalMouseButtonState state, CellOffset cell);
  TerminalMouseHandler mouseHandler;
  // The handler that reports clicks under the tracking modes (no wheel buttons).
  std::optional<std::string> standardMouseReport(const TerminalMouseEvent& event) const;

  // Modes the remote program set.
  TerminalMouseMode mouseMode() const;
  TerminalMouseReportMode mouseReportMode() const;
  bool cursorVisibleMode() const;
  bool isUsingAltBuffer() const;
  CellOffset cursor() const;  // within the visible rows

  // The current buffer: the scrollback and the visible rows of the main screen, or the
  // visible rows of the alternate screen.
  int lineCount() const;
  int scrollbackLines() const;
  TerminalLine line(int index) const;
  TerminalLineSize lineSize(int index) const;
  std::string lineText(int index) const;  // trailing blanks removed
  // The whole screen drawn with text and ground swapped (DECSCNM).
  bool reverseScreen() const;
  uint64_t bufferId() const;

  CellAnchor anchorAt(CellOffset cell) const;
  bool anchorAttached(const CellAnchor& anchor) const;
  std::optional<CellOffset> offsetOf(const CellAnchor& anchor) const;
  // The text between two cells of the current buffer, lines joined by "\n".
  std::string textBetween(CellOffset from, CellOffset to) const;

  // Removes the scrollback of the current buffer so that only the visible screen remains.
  void eraseScrollbackOnly();

 protected:
  // An OSC 52 request, already split at ";" after the code; `payloadOversized` when the
  // last parameter passed the size limit and was not kept.
  virtual void handleClipboardOsc(const std::string& code, const std::vector<std::string>& parameters, bool payloadOversized);

 public:
  // The raw payload kept for an OSC 52 request is limited to this length; anything longer
  // is refused without being held or decoded.
  static constexpr size_t kMaxOsc52Payload = 22369624;

 private:
  void flushOutput();
  void changed();
  void send(std::string_view bytes);

  int rows_, columns_;
  int cellWidth_ = 0, cellHeight_ = 0;
  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<TerminalParser> parser_;
  std::string pendingOutput_;
  bool inWrite_ = false;
};

}  // namespace tarnwick::app
