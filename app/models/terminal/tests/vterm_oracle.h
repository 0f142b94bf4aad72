#pragma once
// The emulator as it was built on libvterm's screen, kept for the tests alone: the same bytes
// go into it and into Terminal, and where libvterm's behaviour is the one kept, the two must
// show the same cells, cursor and modes and send the same bytes.
#include "app/models/terminal/terminal.h"
#include "app/models/terminal/terminal_input_guard.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace tarnwick::app {

class VtermTerminal {
 public:
  static constexpr int kMaxScrollbackLines = Terminal::kMaxScrollbackLines;
  // libvterm cannot place a wide character on a grid of one column.
  static constexpr int kMinColumns = 2;

  explicit VtermTerminal(int rows = 24, int columns = 80);
  virtual ~VtermTerminal();
  VtermTerminal(const VtermTerminal&) = delete;
  VtermTerminal& operator=(const VtermTerminal&) = delete;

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
    // The handler that reports clicks under the tracking modes (no wheel buttons).

  // Modes the remote program set.
  TerminalMouseMode mouseMode() const { return mouseMode_; }
  TerminalMouseReportMode mouseReportMode() const { return reportMode_; }
  bool cursorVisibleMode() const { return cursorVisible_; }
  bool isUsingAltBuffer() const { return altScreen_; }
  CellOffset cursor() const;  // within the visible rows

  // The current buffer: the scrollback and the visible rows of the main screen, or the
  // visible rows of the alternate screen.
  int lineCount() const;
  int scrollbackLines() const { return altScreen_ ? 0 : static_cast<int>(scrollback_.size()); }
  TerminalLine line(int index) const;
  std::string lineText(int index) const;  // trailing blanks removed
  uint64_t bufferId() const { return altScreen_ ? altBufferId_ : mainBufferId_; }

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
  struct Callbacks;
  void feed(const char* data, size_t len);
  void flushOutput();
  void changed();
  void keepCursorOnGrid();
  void privateModes(std::string_view params, bool set);
  void finishOsc52();
  TerminalCell convert(const void* cell) const;
  void pushScrollback(TerminalLine line);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int rows_, columns_;
  int cellWidth_ = 0, cellHeight_ = 0;
  std::deque<TerminalLine> scrollback_;
  int64_t droppedLines_ = 0;  // lines gone from the top of the main buffer
  uint64_t mainBufferId_ = 1, altBufferId_ = 2, nextBufferId_ = 3;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
  TerminalMouseReportMode reportMode_ = TerminalMouseReportMode::normal;
  std::string pendingOutput_;
  bool inWrite_ = false;
  TerminalInputGuard guard_;
  TerminalInputGuard::Sink guardSink_;

  // The scanner in front of the parser: it tracks private modes and takes OSC 52 aside.
  enum class Scan { ground, esc, csi, oscCode, oscPass, oscPassEsc, osc52, osc52Esc };
  Scan scan_ = Scan::ground;
  bool heldEsc_ = false;  // an ESC not yet given to the parser
  std::string csiParams_;
  bool csiTooLong_ = false;
  std::string oscCode_;
  std::vector<std::string> oscParams_;
  bool oscOversized_ = false;
};

}  // namespace tarnwick::app
