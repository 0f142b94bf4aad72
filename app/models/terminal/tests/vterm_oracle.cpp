/*
 * Emulates a terminal on top of libvterm. Bytes from the remote program pass through the scanner
 * in write, then through the input guard, into libvterm, whose callbacks bring back modes,
 * scrolled-off lines and reply bytes. The scanner tracks the mouse report modes and picks out OSC
 * 52 requests and the erase of the scrollback. Reply and key bytes gather in pendingOutput_ and
 * leave through flushOutput once libvterm has returned. While inWrite_ is set change notices are
 * held back, and write and resize each send one when they finish. Line numbers count the
 * scrollback first and the visible rows after it.
 */
#include "app/models/terminal/tests/vterm_oracle.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <vterm.h>
}

#include "base/encoding/utf8.h"

namespace tarnwick::app {

namespace {

constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;
// Limits only the copy of the parameters that the scanner reads; a longer sequence still goes to
// the parser whole.
constexpr size_t kMaxCsiParams = 64;
constexpr size_t kMaxOscCode = 8;
constexpr size_t kMaxOsc52Selection = 64;

// The default test comes first because libvterm keeps the default flag beside the colour type, so
// a default colour would also pass as indexed or RGB. Red 0x12, green 0x34 and blue 0x56 pack into
// 0x123456.
TerminalColor colorOf(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return {TerminalColor::Kind::indexed, c.indexed.idx, 0};
  return {TerminalColor::Kind::rgb, 0, (uint32_t{c.rgb.red} << 16) | (uint32_t{c.rgb.green} << 8) | c.rgb.blue};
}

// Whether a cell reads as TerminalCell{}: empty, one column wide, no attributes we show, the
// default colours.
bool isDefaultBlank(const VTermScreenCell& c) {
  // The right half of a wide character holds -1 in its first slot, not 0, so it does not count as
  // blank and pushline keeps it.
  return c.chars[0] == 0 && c.width <= 1 && !c.attrs.bold && !c.attrs.italic && !c.attrs.underline && !c.attrs.reverse &&
         !c.attrs.strike && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
}

// Undoes colorOf. The caller supplies the default, so a line coming back from the scrollback takes
// on the defaults the state holds now.
VTermColor vtermColorOf(const TerminalColor& c, const VTermColor& defaultColor) {
  VTermColor out;
  switch (c.kind) {
    case TerminalColor::Kind::defaultColor: return defaultColor;
    case TerminalColor::Kind::indexed: vterm_color_indexed(&out, c.index); return out;
    case TerminalColor::Kind::rgb: vterm_color_rgb(&out, (c.rgb >> 16) & 0xff, (c.rgb >> 8) & 0xff, c.rgb & 0xff); return out;
  }
  return defaultColor;
}

VTermModifier vtermMods(TerminalModifiers m) {
  // Gathered in an int because or-ing the enum's values yields an int, which C++ converts back
  // only with a cast.
  int mod = VTERM_MOD_NONE;
  if (m.shift) mod |= VTERM_MOD_SHIFT;
  if (m.alt) mod |= VTERM_MOD_ALT;
  if (m.ctrl) mod |= VTERM_MOD_CTRL;
  return static_cast<VTermModifier>(mod);
}

VTermKey vtermKey(TerminalKey key) {
  switch (key) {
    case TerminalKey::enter: return VTERM_KEY_ENTER;
    case TerminalKey::tab: return VTERM_KEY_TAB;
    case TerminalKey::backspace: return VTERM_KEY_BACKSPACE;
    case TerminalKey::escape: return VTERM_KEY_ESCAPE;
    case TerminalKey::up: return VTERM_KEY_UP;
    case TerminalKey::down: return VTERM_KEY_DOWN;
    case TerminalKey::left: return VTERM_KEY_LEFT;
    case TerminalKey::right: return VTERM_KEY_RIGHT;
    case TerminalKey::home: return VTERM_KEY_HOME;
    case TerminalKey::end: return VTERM_KEY_END;
    case TerminalKey::pageUp: return VTERM_KEY_PAGEUP;
    case TerminalKey::pageDown: return VTERM_KEY_PAGEDOWN;
    case TerminalKey::insert: return VTERM_KEY_INS;
    case TerminalKey::del: return VTERM_KEY_DEL;
    default: break;
  }
  // Keys not listed above are taken to be function keys, numbered by their distance from f1: f5
  // lies 4 after it and gives 4 + 1 = 5. This needs the function keys to stay consecutive in
  // TerminalKey.
  return static_cast<VTermKey>(VTERM_KEY_FUNCTION(static_cast<int>(key) - static_cast<int>(TerminalKey::f1) + 1));
}

}  // namespace

// The screen is read whole when it is painted, so libvterm's damage and moved areas are not
// asked for: a write or a resize tells its listener once when it is done.
struct VtermTerminal::Callbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        // Entering the alternate screen takes a fresh id, while setting the mode again when it is
        // already on keeps the current one. The first entry gets 3 and the next 4, so two visits
        // can be told apart.
        if (val->boolean && !t->altScreen_) t->altBufferId_ = t->nextBufferId_++;
        t->altScreen_ = val->boolean;
        break;
      case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = val->boolean; break;
      case VTERM_PROP_MOUSE:
        t->mouseMode_ = val->number == VTERM_PROP_MOUSE_CLICK  ? TerminalMouseMode::upDownScroll
                        : val->number == VTERM_PROP_MOUSE_DRAG ? TerminalMouseMode::upDownScrollDrag
                        : val->number == VTERM_PROP_MOUSE_MOVE ? TerminalMouseMode::upDownScrollMove
                                                               : TerminalMouseMode::none;
        break;
      default: break;
    }
    // Silent while write is running, since changed() checks inWrite_.
    t->changed();
    return 1;
  }
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    // The blank cells that end most lines are not kept: a line read back from the scrollback
    // is filled with blanks to the width it is shown at.
    int used = cols;
    while (used > 0 && isDefaultBlank(cells[used - 1])) --used;
    // A wholly blank row leaves used at 0 and is still pushed as an empty line, so the line count
    // stays right. A row with "ab" on 80 columns keeps 2 cells.
    TerminalLine line(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i) line[static_cast<size_t>(i)] = t->convert(&cells[i]);
    t->pushScrollback(std::move(line));
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) {
    auto* t = static_cast<VtermTerminal*>(user);
    // Returning 0 tells libvterm that there is no line to bring back.
    if (t->scrollback_.empty()) return 0;
    // The line leaves the scrollback as it returns to the screen, or it would be shown twice.
    // droppedLines_ stays as it is, because it counts losses at the top only.
    TerminalLine line = std::move(t->scrollback_.back());
    t->scrollback_.pop_back();
    VTermColor fg, bg;
    vterm_state_get_default_colors(t->state_, &fg, &bg);
    bool afterWide = false;
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& out = cells[i];
      // Clears the fields not set below and leaves a zero after the last character, which is what
      // ends the list.
      std::memset(&out, 0, sizeof out);
      // Columns past the stored length are the blanks pushline cut off.
      TerminalCell c = i < static_cast<int>(line.size()) ? line[static_cast<size_t>(i)] : TerminalCell{};
      // A line comes back into as many columns as the screen has now, which may be fewer than
      // it was written in: a wide character whose right half would fall past the end, or a
      // right half without its left, is a blank here (libvterm writes through a null row for
      // either).
      if ((c.width == 2 && i + 1 >= cols) || (c.width == 0 && !afterWide)) {
        const TerminalCell blank;
        // Only the character and width change, so the colours stay. On 10 columns a wide character
        // at column 9 has i + 1 = 10 and turns blank. The new width also keeps afterWide false for
        // the next cell.
        c.ch = blank.ch;
        c.width = blank.width;
      }
      afterWide = c.width == 2;
      // The value -1 is libvterm's sign for the right half of a wide character, and convert reads
      // it the same way.
      out.chars[0] = c.width == 0 ? static_cast<uint32_t>(-1) : c.ch;
      for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && c.width != 0 && c.marks[k - 1] != 0; ++k) out.chars[k] = c.marks[k - 1];
      out.width = static_cast<char>(c.width == 0 ? 1 : c.width);
      out.attrs.bold = c.bold;
      out.attrs.italic = c.italic;
      // The mask fits the style into libvterm's two-bit field. Styles stored by convert came from
      // that field, so they pass unchanged.
      out.attrs.underline = static_cast<unsigned>(c.underlineStyle) & 3;
      out.attrs.blink = c.blink;
      out.attrs.reverse = c.reverse;
      out.attrs.strike = c.strike;
      out.fg = vtermColorOf(c.fg, fg);
      out.bg = vtermColorOf(c.bg, bg);
    }
    return 1;
  }
  // Only collects the bytes, so onOutput does not run in the middle of a libvterm call.
  static void output(const char* s, size_t len, void* user) { static_cast<VtermTerminal*>(user)->pendingOutput_.append(s, len); }
};

// Sizes are raised to at least 1 row and kMinColumns columns before libvterm sees them.
VtermTerminal::VtermTerminal(int rows, int columns) : rows_(std::max(1, rows)), columns_(std::max(kMinColumns, columns)) {
  vt_ = vterm_new(rows_, columns_);
  // The sink holds this, which stays valid because the class cannot be copied. It is where guarded
  // bytes enter libvterm.
  guardSink_ = [this](std::string_view run) { vterm_input_write(vt_, run.data(), run.size()); };
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  // Static because libvterm keeps the pointer and does not copy the table. The entries follow the
  // order of the struct's members.
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, nullptr, &Callbacks::settermprop, nullptr, nullptr, &Callbacks::pushline, &Callbacks::popline};
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Scrolls are merged into one move, which spares libvterm a second pass over the moved
  // rows for every line that scrolls.
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(screen_, 1);
  // The reset readies the screen for use and may already report properties, so the callbacks are
  // in place before it.
  vterm_screen_reset(screen_, 1);
  // The guard takes columns first, while vterm_new and vterm_set_size take rows first.
  guard_.setScreenSize(columns_, rows_);
}

// The screen and the state belong to the VTerm and are freed with it.
VtermTerminal::~VtermTerminal() { vterm_free(vt_); }

void VtermTerminal::changed() {
  // Holding the notice during a write keeps the listener from reading a half-parsed grid.
  if (!inWrite_ && onChanged) onChanged();
}

void VtermTerminal::flushOutput() {
  if (pendingOutput_.empty()) return;
  std::string out;
  // The buffer is emptied before the listener runs, so a listener that sends more input does not
  // send these bytes twice. Without a listener they are dropped.
  out.swap(pendingOutput_);
  if (onOutput) onOutput(out);
}

void VtermTerminal::feed(const char* data, size_t len) {
  // Empty runs are common, for instance when an ESC directly follows the last byte already fed.
  if (len == 0) return;
  guard_.filter(std::string_view(data, len), guardSink_);
}

void VtermTerminal::pushScrollback(TerminalLine line) {
  scrollback_.push_back(std::move(line));
  if (scrollback_.size() > static_cast<size_t>(kMaxScrollbackLines)) {
    scrollback_.pop_front();
    // Index plus droppedLines_ names the same line before and after trimming: a line at index 5
    // moves to 4 while the count goes from 0 to 1.
    ++droppedLines_;
  }
}

// Takes a void pointer so that the header need not know libvterm's cell type; raw must point to a
// VTermScreenCell.
TerminalCell VtermTerminal::convert(const void* raw) const {
  const auto& cell = *static_cast<const VTermScreenCell*>(raw);
  TerminalCell c;
  if (cell.chars[0] == static_cast<uint32_t>(-1)) {
    c.width = 0;
  } else {
    c.ch = cell.chars[0];
    c.width = static_cast<uint8_t>(cell.width < 1 ? 1 : cell.width);
  }
  // marks[i - 1] pairs with chars[i], since chars[0] is the base character. Copying ends at the
  // first zero, and an empty cell takes no marks.
  for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && c.ch != 0 && cell.chars[i] != 0; ++i) c.marks[i - 1] = cell.chars[i];
  c.bold = cell.attrs.bold;
  c.italic = cell.attrs.italic;
  c.underline = cell.attrs.underline != 0;
  c.underlineStyle = static_cast<TerminalUnderline>(cell.attrs.underline);
  c.blink = cell.attrs.blink;
  c.reverse = cell.attrs.reverse;
  c.strike = cell.attrs.strike;
  c.fg = colorOf(cell.fg, true);
  c.bg = colorOf(cell.bg, false);
  return c;
}

// Follows the mouse report encoding from a DEC private mode list. For "?1000;1006" with set, 1000
// is passed over and 1006 selects sgr.
void VtermTerminal::privateModes(std::string_view params, bool set) {
  if (params.empty() || params.front() != '?') return;
  params.remove_prefix(1);
  while (!params.empty()) {
    const auto semi = params.find(';');
    const auto item = params.substr(0, semi);
    int mode = 0;
    // Digits are ignored once the value reaches 100000, so it peaks at 999999 and the int cannot
    // overflow.
    for (char c : item) mode = (c >= '0' && c <= '9' && mode < 100000) ? mode * 10 + (c - '0') : mode;
    TerminalMouseReportMode which;
    bool known = true;
    switch (mode) {
      case 1005: which = TerminalMouseReportMode::utf; break;
      case 1006: which = TerminalMouseReportMode::sgr; break;
      case 1015: which = TerminalMouseReportMode::urxvt; break;
      default: known = false; which = TerminalMouseReportMode::normal; break;
    }
    if (known) {
      // Switching a mode off counts only if it is the current one: after 1006 on, 1015 on and 1006
      // off, urxvt remains.
      if (set) reportMode_ = which;
      else if (reportMode_ == which) reportMode_ = TerminalMouseReportMode::normal;
    }
    // Without this break npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
}

// The bytes from start up to i are scanned but not yet fed. The scanner state outlives the call,
// so a sequence may be split between two writes, even between an ESC and its "]".
void VtermTerminal::write(std::string_view bytes) {
  const char* data = bytes.data();
  const size_t n = bytes.size();
  size_t start = 0;  // first byte not yet given to the parser
  inWrite_ = true;
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    switch (scan_) {
      case Scan::ground: {
        if (c != kEsc) {
          // Plain text runs are the common case: skip to the next escape at once.
          const void* next = std::memchr(data + i, kEsc, n - i);
          // One less than the position of the ESC, because the loop's ++i then lands on it. The
          // current byte is no ESC, so the position found is at least 1.
          i = next ? static_cast<size_t>(static_cast<const char*>(next) - data) - 1 : n - 1;
          break;
        }
        // When the next byte is at hand and opens no OSC, the ESC simply stays in the run.
        if (i + 1 < n && data[i + 1] != ']') {
          scan_ = Scan::esc;
          break;
        }
        // Hold the ESC until it is known whether an OSC follows.
        feed(data + start, i - start);
        start = i + 1;
        heldEsc_ = true;
        scan_ = Scan::esc;
        break;
      }
      case Scan::esc:
        if (heldEsc_) {
          heldEsc_ = false;
          if (c == ']') {
            scan_ = Scan::oscCode;
            oscCode_.clear();
            start = i + 1;
            break;
          }
          // No OSC follows, so the held ESC is fed now and the run starts again at the current
          // byte.
          feed("\x1b", 1);
          start = i;
        }
        if (c == '[') {
          scan_ = Scan::csi;
          csiParams_.clear();
          csiTooLong_ = false;
        } else if (c == kEsc) {
          scan_ = Scan::ground;
          // Steps back so that ground sees this ESC again. At i = 0 the decrement wraps, and the
          // loop's ++i brings it back to 0.
          --i;
        } else {
          if (c == 'c') {
            // A full reset: the parser forgets its modes without reporting the mouse one.
            feed(data + start, i + 1 - start);
            start = i + 1;
            reportMode_ = TerminalMouseReportMode::normal;
            mouseMode_ = TerminalMouseMode::none;
          }
          scan_ = Scan::ground;
        }
        break;
      case Scan::csi:
        if (c >= 0x40 && c <= 0x7e) {
          scan_ = Scan::ground;
          // Parameters that were cut short must not be read as modes; the bytes themselves are
          // still in the run for the parser.
          if (csiTooLong_) break;
          if (c == 'h' || c == 'l') {
            privateModes(csiParams_, c == 'h');
          } else if (c == 'J' && csiParams_ == "3") {
            // The run up to and including the J is fed first, so that lines its earlier text
            // scrolls off are in the scrollback before it is emptied.
            feed(data + start, i + 1 - start);
            start = i + 1;
            eraseScrollbackOnly();
          }
        } else if (c == kEsc) {
          scan_ = Scan::ground;
          --i;
        } else if (c == kCan || c == kSub) {
          scan_ = Scan::ground;
        } else if (csiParams_.size() < kMaxCsiParams) {
          csiParams_.push_back(c);
        } else {
          csiTooLong_ = true;
        }
        break;
      case Scan::oscCode:
        if (c >= '0' && c <= '9' && oscCode_.size() < kMaxOscCode) {
          oscCode_.push_back(c);
          // Digits stay out of the run until the code is known, because a 52 is not passed on.
          start = i + 1;
          break;
        }
        if (oscCode_ == "52" && (c == ';' || c == kBel)) {
          oscParams_.clear();
          oscOversized_ = false;
          start = i + 1;
          if (c == kBel) {
            scan_ = Scan::ground;
            finishOsc52();
          } else {
            // Opens the first parameter, since the osc52 state appends to back() and needs an
            // entry there.
            oscParams_.emplace_back();
            scan_ = Scan::osc52;
          }
          break;
        }
        // Any other OSC is the parser's own.
        feed("\x1b]", 2);
        feed(oscCode_.data(), oscCode_.size());
        // The opener and the digits have just been replayed, so the run resumes at the current
        // byte: for "0;title" that is the ";". Stepping back lets oscPass check this byte too, as
        // it may already end the string.
        start = i;
        scan_ = Scan::oscPass;
        --i;
        break;
      case Scan::oscPass:
        if (c == kBel || c == kCan || c == kSub) scan_ = Scan::ground;
        else if (c == kEsc) scan_ = Scan::oscPassEsc;
        break;
      case Scan::oscPassEsc:
        if (c == '\\') {
          scan_ = Scan::ground;
        } else {
          // The ESC ended the string and begins a sequence of its own.
          scan_ = Scan::esc;
          --i;
        }
        break;
      case Scan::osc52: {
        // Take the run up to the next separator or terminator in one piece.
        size_t j = i;
        while (j < n && data[j] != ';' && data[j] != kBel && data[j] != kEsc && data[j] != kCan && data[j] != kSub) ++j;
        if (j > i) {
          const size_t index = oscParams_.size() - 1;
          auto& param = oscParams_.back();
          const size_t run = j - i;
          if (index == 0) {
            // The filler is one longer than the limit, so later runs of the same parameter cannot
            // fit either and it stays recognisably too long.
            if (param.size() + run <= kMaxOsc52Selection) param.append(data + i, run);
            else param.assign(kMaxOsc52Selection + 1, ' ');  // too long to be a selection
          } else if (index == 1 && !oscOversized_) {
            if (param.size() + run <= kMaxOsc52Payload) {
              param.append(data + i, run);
            } else {
              oscOversized_ = true;
              // Swapping with a new string releases the memory, which clear() need not do.
              std::string().swap(param);
            }
          }
          // The next turn looks at the separator at j. Moving start there as well keeps the
          // payload out of the parser.
          i = j - 1;
          start = j;
          break;
        }
        start = i + 1;
        if (c == ';') {
          // A third entry only shows that there were too many parameters, and its text is not
          // stored: "c;abc;x;y" ends as "c", "abc" and an empty string.
          if (oscParams_.size() < 3) oscParams_.emplace_back();
        } else if (c == kBel) {
          scan_ = Scan::ground;
          finishOsc52();
        } else if (c == kEsc) {
          scan_ = Scan::osc52Esc;
        } else {
          // CAN or SUB cancels the request, and the handler is not called.
          scan_ = Scan::ground;
          oscParams_.clear();
        }
        break;
      }
      case Scan::osc52Esc:
        if (c == '\\') {
          start = i + 1;
          scan_ = Scan::ground;
          finishOsc52();
        } else {
          // An ESC that is no terminator drops the request and begins a sequence.
          oscParams_.clear();
          // The ESC was not given to the parser, so it is marked as held and the esc state decides
          // about the current byte.
          heldEsc_ = true;
          scan_ = Scan::esc;
          start = i;
          --i;
        }
        break;
    }
  }
  // In these states the sequence is still open and its bytes are kept in heldEsc_, oscCode_ or
  // oscParams_, so feeding waits for a later write.
  const bool holding = (scan_ == Scan::esc && heldEsc_) || scan_ == Scan::oscCode || scan_ == Scan::osc52 ||
                       scan_ == Scan::osc52Esc;
  if (!holding && start < n) feed(data + start, n - start);
  // Cleared before the listeners run, so they meet a settled grid. Replies go out before the
  // change notice, which is sent even for an empty write.
  inWrite_ = false;
  flushOutput();
  if (onChanged) onChanged();
}

void VtermTerminal::finishOsc52() {
  std::vector<std::string> params;
  // The members are emptied before the handler is called, so it works on its own copy of the
  // request.
  params.swap(oscParams_);
  const bool oversized = oscOversized_;
  oscOversized_ = false;
  // The parameters after the code; more than three are never kept, since two is the only valid count.
  handleClipboardOsc("52", params, oversized);
}

// Does nothing here; a derived class overrides it to receive requests.
void VtermTerminal::handleClipboardOsc(const std::string&, const std::vector<std::string>&, bool) {}

// Compares with rows_ and columns_, so resize must store the new size first.
void VtermTerminal::keepCursorOnGrid() {
  // Fewer rows push lines off the top and move the cursor up with them, above the first row
  // when it stood near the top; libvterm then writes through a row that does not exist.
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  if (pos.row >= 0 && pos.row < rows_ && pos.col >= 0 && pos.col < columns_) return;
  // The cursor sequence counts from 1 and libvterm from 0: row -3, column 5 on a 24 by 80 grid
  // becomes "1;6".
  const int row = std::clamp(pos.row, 0, rows_ - 1) + 1;
  const int col = std::clamp(pos.col, 0, columns_ - 1) + 1;
  const std::string move = "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  // Goes straight to libvterm, past the scanner and the guard.
  vterm_input_write(vt_, move.data(), move.size());
}

void VtermTerminal::resize(int columns, int rows, int cellWidth, int cellHeight) {
  columns = std::max(kMinColumns, columns);
  rows = std::max(1, rows);
  const bool gridChanged = columns != columns_ || rows != rows_;
  const bool cellChanged = cellWidth != cellWidth_ || cellHeight != cellHeight_;
  // An unchanged size calls no listener. A change of cell size alone reaches onResize but leaves
  // libvterm untouched.
  if (!gridChanged && !cellChanged) return;
  columns_ = columns;
  rows_ = rows;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  if (gridChanged) {
    guard_.setScreenSize(columns_, rows_);
    // Changing the size can push or pop scrollback lines through the callbacks; notices wait until
    // the cursor is back on the grid.
    inWrite_ = true;
    vterm_set_size(vt_, rows_, columns_);
    keepCursorOnGrid();
    inWrite_ = false;
  }
  if (onResize) onResize(columns_, rows_, cellWidth_, cellHeight_);
  if (onChanged) onChanged();
}

void VtermTerminal::keyInput(TerminalKey key, TerminalModifiers mods) {
  // libvterm encodes the key for the modes now in force and hands the bytes to the output
  // callback, so they must be flushed afterwards.
  vterm_keyboard_key(vt_, vtermKey(key), vtermMods(mods));
  flushOutput();
}

void VtermTerminal::charInput(char32_t ch, TerminalModifiers mods) {
  vterm_keyboard_unichar(vt_, ch, vtermMods(mods));
  flushOutput();
}

void VtermTerminal::paste(std::string_view text) {
  vterm_keyboard_start_paste(vt_);
  // The markers, if the program asked for them, reach the same buffer through the output callback.
  // Appending the text between the two calls keeps the order, and all of it leaves in one onOutput
  // call.
  pendingOutput_.append(text);
  vterm_keyboard_end_paste(vt_);
  flushOutput();
}

void VtermTerminal::textInput(std::string_view text) {
  pendingOutput_.append(text);
  flushOutput();
}

CellOffset VtermTerminal::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  // VTermPos puts the row first, the result the column.
  return {pos.col, pos.row};
}

int VtermTerminal::lineCount() const { return scrollbackLines() + rows_; }

TerminalLine VtermTerminal::line(int index) const {
  const int sb = scrollbackLines();
  // An index out of range gives a line with no cells, not a blank one.
  if (index < 0 || index >= sb + rows_) return {};
  if (index < sb) {
    TerminalLine l = scrollback_[static_cast<size_t>(index)];
    // Restores the blanks pushline cut off, or cuts a line stored on a wider grid.
    l.resize(static_cast<size_t>(columns_));
    return l;
  }
  TerminalLine l(static_cast<size_t>(columns_));
  VTermScreenCell cell;
  for (int x = 0; x < columns_; ++x) {
    // With 100 scrollback lines, index 100 reads screen row 0. A cell that cannot be read stays
    // blank.
    if (vterm_screen_get_cell(screen_, VTermPos{index - sb, x}, &cell)) l[static_cast<size_t>(x)] = convert(&cell);
  }
  return l;
}

std::string VtermTerminal::lineText(int index) const {
  const auto cells = line(index);
  std::string out;
  // Trailing empty cells and spaces are cut, while empty cells further in become spaces: "a",
  // empty, "b", empty gives "a b".
  size_t end = cells.size();
  while (end > 0 && (cells[end - 1].ch == 0 || cells[end - 1].ch == ' ') && cells[end - 1].width != 0) --end;
  for (size_t i = 0; i < end; ++i) {
    // The right half is skipped so that a wide character appears once.
    if (cells[i].width == 0) continue;
    base::appendUtf8(out, cells[i].ch == 0 ? U' ' : cells[i].ch);
  }
  return out;
}

void VtermTerminal::eraseScrollbackOnly() {
  // The scrollback belongs to the main screen, so nothing is erased while the alternate one is
  // shown.
  if (altScreen_ || scrollback_.empty()) return;
  // Keeps index plus droppedLines_ steady for the visible rows: with 10 dropped and 30 erased, the
  // top row goes from 10 + 30 to 40 + 0.
  droppedLines_ += static_cast<int64_t>(scrollback_.size());
  scrollback_.clear();
  changed();
}

}  // namespace tarnwick::app
