/*
 * Joins the parser and the screen to the hooks of the view. Output of the remote program runs
 * through the parser into the screen, whose answers are gathered in pendingOutput_; keys, pastes
 * and mouse reports join the same buffer, and flushOutput hands it to onOutput. Modes that the
 * program set are read back from the screen to choose how input is encoded. Text and anchors work
 * on lines of the current buffer, scrollback first.
 */
#include "app/models/terminal/terminal.h"

#include <algorithm>
#include <cstring>

#include "app/models/terminal/terminal_mouse.h"
#include "app/models/terminal/terminal_parser.h"
#include "app/models/terminal/terminal_screen.h"
#include "base/encoding/utf8.h"

namespace tarnwick::app {

namespace {

constexpr char kCsi[] = "\x1b[";

// The modifier number of key reports: 1 plus shift 1, alt 2, ctrl 4.
int modifierCode(TerminalModifiers m) { return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0); }
bool anyModifier(TerminalModifiers m) { return m.shift || m.alt || m.ctrl; }

}  // namespace

// Sizes are clamped before the screen is built from them. The parser is given the screen by
// reference, so screen_ must stay declared before parser_: it is then built first and destroyed
// last.
Terminal::Terminal(int rows, int columns)
    : rows_(std::max(1, rows)),
      columns_(std::max(kMinColumns, columns)),
      screen_(std::make_unique<TerminalScreen>(rows_, columns_)),
      parser_(std::make_unique<TerminalParser>(*screen_, kMaxOsc52Payload, [this](std::vector<std::string>& params, bool oversized) {
        // The parameters after the code; more than three are never kept, since two is the only valid count.
        handleClipboardOsc("52", params, oversized);
      })) {}

// Defined here because the header only declares TerminalScreen and TerminalParser, and unique_ptr
// needs the whole types to delete them.
Terminal::~Terminal() = default;

// Silent during write, which reports once itself after all its bytes are parsed.
void Terminal::changed() {
  if (!inWrite_ && onChanged) onChanged();
}

void Terminal::flushOutput() {
  if (pendingOutput_.empty()) return;
  std::string out;
  // Emptied before the hook runs, so input sent from inside onOutput starts a new buffer and
  // nothing goes out twice. Without a hook the bytes are dropped.
  out.swap(pendingOutput_);
  if (onOutput) onOutput(out);
}

void Terminal::send(std::string_view bytes) { pendingOutput_.append(bytes); }

void Terminal::write(std::string_view bytes) {
  inWrite_ = true;
  parser_->write(bytes.data(), bytes.size());
  inWrite_ = false;
  // Answers to the program's queries leave before onChanged runs, behind any output already
  // waiting.
  if (!screen_->answers.empty()) {
    pendingOutput_.append(screen_->answers);
    screen_->answers.clear();
  }
  flushOutput();
  if (onChanged) onChanged();
}

void Terminal::handleClipboardOsc(const std::string&, const std::vector<std::string>&, bool) {}

void Terminal::resize(int columns, int rows, int cellWidth, int cellHeight) {
  columns = std::max(kMinColumns, columns);
  rows = std::max(1, rows);
  const bool gridChanged = columns != columns_ || rows != rows_;
  const bool cellChanged = cellWidth != cellWidth_ || cellHeight != cellHeight_;
  if (!gridChanged && !cellChanged) return;
  columns_ = columns;
  rows_ = rows;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  // The screen takes rows first, unlike this method and onResize. A change of cell size alone
  // leaves the screen as it is but is still reported through onResize.
  if (gridChanged) screen_->resize(rows_, columns_);
  if (onResize) onResize(columns_, rows_, cellWidth_, cellHeight_);
  if (onChanged) onChanged();
}

// Encodes a key by its modifiers and the modes of the screen. Shift gives the number 2 and Ctrl 5,
// so Shift+Up sends ESC [1;2A, Ctrl+Delete ESC [3;5~ and Ctrl+Enter ESC [13;5u.
void Terminal::keyInput(TerminalKey key, TerminalModifiers mods) {
  const int mod = modifierCode(mods);
  const std::string m = std::to_string(mod);
  // Keys that are characters of their own: with Alt alone they come after an ESC; with
  // Shift or Ctrl they are reported by number.
  auto literal = [&](char c) {
    if (mods.shift || mods.ctrl) send(kCsi + std::to_string(static_cast<unsigned char>(c)) + ";" + m + "u");
    else if (mods.alt) send(std::string("\x1b") + c);
    else send(std::string(1, c));
  };
  // Cursor keys: the application form (SS3) only without modifiers.
  auto cursorKey = [&](char c, bool application) {
    if (anyModifier(mods)) send(kCsi + std::string("1;") + m + c);
    else send(std::string(application ? "\x1bO" : "\x1b[") + c);
  };
  auto numbered = [&](int n) {
    if (anyModifier(mods)) send(kCsi + std::to_string(n) + ";" + m + "~");
    else send(kCsi + std::to_string(n) + "~");
  };
  const bool app = screen_->applicationCursorKeys();
  switch (key) {
    case TerminalKey::enter:
      // Newline mode comes first and ignores the modifiers.
      if (screen_->newlineMode()) send("\r\n");
      else literal('\r');
      break;
    case TerminalKey::tab:
      // Shift+Tab has a short form of its own, ESC [Z; with Ctrl as well it becomes ESC [1;6Z.
      if (mods.shift && !mods.alt && !mods.ctrl) send(kCsi + std::string("Z"));
      else if (mods.shift) send(kCsi + std::string("1;") + m + "Z");
      else literal('\t');
      break;
    case TerminalKey::backspace: literal('\x7f'); break;
    case TerminalKey::escape: literal('\x1b'); break;
    case TerminalKey::up: cursorKey('A', app); break;
    case TerminalKey::down: cursorKey('B', app); break;
    case TerminalKey::right: cursorKey('C', app); break;
    case TerminalKey::left: cursorKey('D', app); break;
    case TerminalKey::home: cursorKey('H', app); break;
    case TerminalKey::end: cursorKey('F', app); break;
    case TerminalKey::insert: numbered(2); break;
    case TerminalKey::del: numbered(3); break;
    case TerminalKey::pageUp: numbered(5); break;
    case TerminalKey::pageDown: numbered(6); break;
    case TerminalKey::f1:
    case TerminalKey::f2:
    case TerminalKey::f3:
    // F1 to F4 give the letters P to S, so they must stay consecutive in TerminalKey. Without
    // modifiers they take the SS3 form whatever the cursor key mode.
    case TerminalKey::f4: cursorKey(static_cast<char>('P' + (static_cast<int>(key) - static_cast<int>(TerminalKey::f1))), true); break;
    default: {
      // F5 to F12 in order; 16 and 22 are skipped. A key added to TerminalKey needs its own case
      // above, or it would index outside this table.
      static constexpr int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
      numbered(kNumbers[static_cast<int>(key) - static_cast<int>(TerminalKey::f5)]);
      break;
    }
  }
  flushOutput();
}

void Terminal::charInput(char32_t ch, TerminalModifiers mods) {
  // Shift is part of the character itself, except for the space.
  if (ch != U' ') mods.shift = false;
  std::string text;
  if (!anyModifier(mods)) {
    base::appendUtf8(text, ch);
    send(text);
    flushOutput();
    return;
  }
  bool byNumber;
  switch (ch) {
    case U'i':
    case U'j':
    case U'm':
    case U'[': byNumber = true; break;  // Ctrl with these would read as Tab, LF, CR and ESC
    case U'\\':
    case U']':
    case U'^':
    case U'_': byNumber = false; break;
    case U' ': byNumber = mods.shift; break;
    // Only a to z have a control code to themselves: Ctrl+1 would give 0x31 & 0x1f = 0x11, the
    // same as Ctrl+q, so it is sent as ESC [49;5u.
    default: byNumber = ch < U'a' || ch > U'z'; break;
  }
  // Alt alone never takes the numbered form; it falls through to an ESC before the character.
  if (byNumber && (mods.shift || mods.ctrl)) {
    send(kCsi + std::to_string(static_cast<uint32_t>(ch)) + ";" + std::to_string(modifierCode(mods)) + "u");
    flushOutput();
    return;
  }
  // Keeps the low five bits: Ctrl+a turns 0x61 into 1, and Ctrl+Space turns 0x20 into 0.
  if (mods.ctrl) ch &= 0x1f;
  if (mods.alt) text.push_back('\x1b');
  base::appendUtf8(text, ch);
  send(text);
  flushOutput();
}

// The pieces gather in pendingOutput_ and reach onOutput as one string.
void Terminal::paste(std::string_view text) {
  const bool bracketed = screen_->bracketedPaste();
  if (bracketed) send("\x1b[200~");
  send(text);
  if (bracketed) send("\x1b[201~");
  flushOutput();
}

void Terminal::textInput(std::string_view text) {
  send(text);
  flushOutput();
}

bool Terminal::mouseInput(TerminalMouseButton button, TerminalMouseButtonState state, CellOffset cell) {
  const TerminalMouseEvent event{button, state, cell, this};
  // A handler that is set replaces the standard report: when it answers none, nothing is sent. It
  // can still call standardMouseReport through event.terminal.
  auto report = mouseHandler ? mouseHandler(event) : standardMouseReport(event);
  if (!report) return false;
  textInput(*report);
  return true;
}

std::optional<std::string> Terminal::standardMouseReport(const TerminalMouseEvent& event) const {
  if (mouseMode() == TerminalMouseMode::none) return std::nullopt;
  int code;
  switch (event.button) {
    case TerminalMouseButton::left: code = 0; break;
    case TerminalMouseButton::middle: code = 1; break;
    case TerminalMouseButton::right: code = 2; break;
    default: return std::nullopt;
  }
  return encodeTerminalMouseReport(mouseReportMode(), code, event.cell, event.state == TerminalMouseButtonState::up);
}

CellOffset Terminal::cursor() const { return {screen_->cursorX(), screen_->cursorY()}; }

int Terminal::lineCount() const { return screen_->lineCount(); }
int Terminal::scrollbackLines() const { return screen_->scrollbackLines(); }
uint64_t Terminal::bufferId() const { return screen_->bufferId(); }
TerminalMouseMode Terminal::mouseMode() const { return screen_->mouseMode(); }
TerminalMouseReportMode Terminal::mouseReportMode() const { return screen_->mouseReportMode(); }
bool Terminal::cursorVisibleMode() const { return screen_->cursorVisible(); }
bool Terminal::isUsingAltBuffer() const { return screen_->altScreen(); }

TerminalLine Terminal::line(int index) const { return screen_->line(index); }
TerminalLineSize Terminal::lineSize(int index) const { return screen_->lineSize(index); }
bool Terminal::reverseScreen() const { return screen_->reverseScreen(); }

std::u32string TerminalCell::text() const {
  // An empty cell gives one character of value 0 here, whereas appendCellText gives a blank.
  std::u32string out(1, ch);
  for (char32_t m : marks) {
    if (m == 0) break;
    out.push_back(m);
  }
  return out;
}

namespace {
// A cell's character and its marks as text; an empty cell reads as a blank.
void appendCellText(std::string& out, const TerminalCell& cell) {
  // Keeps the columns apart: "a" and "b" with two empty cells between them read as "a", two blanks
  // and "b".
  if (cell.ch == 0) {
    out.push_back(' ');
    return;
  }
  base::appendUtf8(out, cell.ch);
  for (char32_t m : cell.marks) {
    if (m == 0) break;
    base::appendUtf8(out, m);
  }
}
}  // namespace

std::string Terminal::lineText(int index) const {
  const auto cells = line(index);
  std::string out;
  size_t end = cells.size();
  while (end > 0 && (cells[end - 1].ch == 0 || cells[end - 1].ch == ' ') && cells[end - 1].width != 0) --end;
  for (size_t i = 0; i < end; ++i) {
    // The right half of a wide character; its text was added with the left half.
    if (cells[i].width == 0) continue;
    appendCellText(out, cells[i]);
  }
  return out;
}

CellAnchor Terminal::anchorAt(CellOffset cell) const {
  return {bufferId(), (isUsingAltBuffer() ? 0 : screen_->droppedLines()) + cell.y, cell.x};
}

std::optional<CellOffset> Terminal::offsetOf(const CellAnchor& anchor) const {
  if (anchor.buffer != bufferId()) return std::nullopt;
  const int64_t index = anchor.line - (isUsingAltBuffer() ? 0 : screen_->droppedLines());
  // Below 0 the line has been dropped since the anchor was taken. The column is handed back
  // unchecked, even if the grid has become narrower.
  if (index < 0 || index >= lineCount()) return std::nullopt;
  return CellOffset{anchor.x, static_cast<int>(index)};
}

bool Terminal::anchorAttached(const CellAnchor& anchor) const { return offsetOf(anchor).has_value(); }

// The ends may come in either order, and the later one is exclusive: over the lines "ab" and "cd",
// from column 1 of the first to column 1 of the second gives "b", a line end and "c". A wide
// character belongs to the range when its left half does.
std::string Terminal::textBetween(CellOffset from, CellOffset to) const {
  if (to.y < from.y || (to.y == from.y && to.x < from.x)) std::swap(from, to);
  std::string out;
  for (int y = std::max(0, from.y); y <= to.y && y < lineCount(); ++y) {
    const auto cells = line(y);
    const int begin = y == from.y ? std::max(0, from.x) : 0;
    int end = y == to.y ? std::min(to.x, columns_) : columns_;
    // Blanks at the end of a line are not part of the text.
    int last = end;
    while (last > begin && (cells[static_cast<size_t>(last - 1)].ch == 0 || cells[static_cast<size_t>(last - 1)].ch == ' ') &&
           cells[static_cast<size_t>(last - 1)].width != 0)
      --last;
    for (int x = begin; x < last; ++x) {
      const auto& cell = cells[static_cast<size_t>(x)];
      if (cell.width == 0) continue;
      appendCellText(out, cell);
    }
    if (y != to.y) out.push_back('\n');
  }
  return out;
}

void Terminal::eraseScrollbackOnly() {
  // Leaves without a report when there is nothing to remove, so the view does not repaint for
  // nothing.
  if (isUsingAltBuffer() || scrollbackLines() == 0) return;
  screen_->eraseScrollbackOnly();
  changed();
}

}  // namespace tarnwick::app
