#pragma once
// The screen of the terminal emulator: the main and the alternate grid, the scrollback of the
// main one, the cursor, the pen and the modes, and the meaning of every control function
// the parser hands over. Rows are kept in a ring so that scrolling moves no cells; a line
// leaving the top of the main screen is copied once into the scrollback, whose lines are
// reused once it is full.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/models/terminal/terminal.h"

namespace tarnwick::app {

// The arguments of one CSI sequence.
struct TerminalCsi {
  static constexpr int kMaxArguments = 16;
  // Values are capped here; no grid or count in use comes near it.
  static constexpr int kMaxValue = 65535;
  char leader = 0;         // '?', '>', '=' or '<', or 0
  char intermediate = 0;   // the last intermediate byte, or 0
  int count = 0;           // arguments kept
  int value[kMaxArguments] = {};
  bool given[kMaxArguments] = {};  // false for an empty argument
  bool more[kMaxArguments] = {};   // a ':' follows: the next argument belongs to this one
  int arg(int i, int fallback) const { return i < count && given[i] ? value[i] : fallback; }
  // A count: missing and 0 both mean 1.
  int n(int i) const {
    const int v = arg(i, 1);
    return v < 1 ? 1 : v;
  }
};

class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Text and controls from the parser.
  void printAscii(const char* text, size_t length);  // printable ASCII in the G0 or G1 set in use
  void printCodepoint(char32_t ch);
  void control(unsigned char c);
  // A carriage return and a line feed, the end of nearly every line, in one step.
  void carriageReturnLineFeed();
  void escape(char intermediate, char final);
  void csi(const TerminalCsi& seq, char final);

  void resize(int rows, int columns);
  void eraseScrollbackOnly();

  // Reading.
  bool altScreen() const { return grid_ == &alt_; }
  int scrollbackLines() const { return altScreen() ? 0 : static_cast<int>(scrollback_.size()); }
  int lineCount() const { return scrollbackLines() + rows_; }
  TerminalLine line(int index) const;
  TerminalLineSize lineSize(int index) const;
  int64_t droppedLines() const { return droppedLines_; }
  uint64_t bufferId() const { return altScreen() ? altBufferId_ : mainBufferId_; }
  int cursorX() const { return x_; }
  int cursorY() const { return y_; }

  // Modes the program set.
  bool cursorVisible() const { return cursorVisible_; }
  bool applicationCursorKeys() const { return cursorKeys_; }
  bool bracketedPaste() const { return bracketedPaste_; }
  bool newlineMode() const { return newlineMode_; }
  bool reverseScreen() const { return reverseScreen_; }
  TerminalMouseMode mouseMode() const { return mouseMode_; }
  TerminalMouseReportMode mouseReportMode() const { return reportMode_; }

  // Answers to queries of the program, taken by the terminal after each write.
  std::string answers;

 private:
  // What a cell shows besides its character; cells name one by its place in a table.
  struct Style {
    bool bold = false, italic = false, underline = false, reverse = false, strike = false;
    bool conceal = false, blink = false, overline = false, guarded = false;
    TerminalUnderline underlineStyle = TerminalUnderline::none;
    TerminalColor fg, bg, underlineColor;
    bool operator==(const Style&) const = default;
  };
  struct StyleHash {
    size_t operator()(const Style& s) const;
  };
  // A cell as kept: the character, and the width (0 for a right half, 1 or 2) with the
  // style's place in the table in one word. Style 0 is the default one.
  // A character with marks is kept as its place in the table of clusters, marked by the
  // top bit (no code point reaches it), so that a cell without marks costs nothing more.
  struct Cell {
    static constexpr char32_t kClusterBit = 0x80000000u;
    static constexpr uint32_t kWidthShift = 30;
    static constexpr uint32_t kStyleMask = (1u << kWidthShift) - 1;
    char32_t ch = 0;
    uint32_t meta = 1u << kWidthShift;
    int width() const { return static_cast<int>(meta >> kWidthShift); }
    uint32_t style() const { return meta & kStyleMask; }
    void setWidth(int w) { meta = (meta & kStyleMask) | (static_cast<uint32_t>(w) << kWidthShift); }
    bool operator==(const Cell&) const = default;
  };
  using Line = std::vector<Cell>;

  // A line of the scrollback: its cells up to the last one that is not a default blank. Its
  // storage only grows, so that a line taking another's place allocates nothing once the
  // scrollback has been through lines as long.
  class KeptLine {
   public:
    TerminalLineSize lineSize = TerminalLineSize::single;
    size_t size() const { return size_; }
    const Cell& operator[](size_t i) const { return cells_[i]; }
    Cell& operator[](size_t i) { return cells_[i]; }
    Cell* begin() { return cells_.data(); }
    Cell* end() { return cells_.data() + size_; }
    // Makes the line `n` cells long, their values left to the caller to write. Storage is
    // taken in steps of eight cells, so that lines growing a cell at a time (numbered ones)
    // seldom ask for more.
    Cell* resizeForOverwrite(size_t n) {
      if (cells_.size() < n) {
        cells_.clear();
        cells_.resize((n + 7) & ~size_t{7});
      }
      size_ = n;
      return cells_.data();
    }

   private:
    std::vector<Cell> cells_;
    size_t size_ = 0;
  };

  // The scrollback's lines, oldest first, in a ring: once it holds the most it may, the
  // oldest line's storage takes the newest.
  class Scrollback {
   public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const KeptLine& operator[](size_t i) const { return lines_[at(i)]; }
    KeptLine& operator[](size_t i) { return lines_[at(i)]; }
    const KeptLine& back() const { return (*this)[count_ - 1]; }
    // The storage for a new newest line; true in `droppedOldest` when the oldest gave it.
    KeptLine& push(size_t most, bool& droppedOldest) {
      droppedOldest = false;
      if (count_ == ring_) {
        if (ring_ < most) {
          // Until the ring is full its first line is the oldest.
          lines_.emplace_back();
          ++ring_;
          return lines_[count_++];
        }
        KeptLine& oldest = lines_[head_];
        head_ = head_ + 1 == ring_ ? 0 : head_ + 1;
        droppedOldest = true;
        return oldest;
      }
      return lines_[at(count_++)];
    }
    void popBack() { --count_; }
    void clear() {
      lines_ = {};
      head_ = count_ = ring_ = 0;
    }

   private:
    size_t at(size_t i) const {
      const size_t j = head_ + i;
      return j >= ring_ ? j - ring_ : j;
    }
    std::vector<KeptLine> lines_;
    size_t head_ = 0, count_ = 0;
    size_t ring_ = 0;  // the lines' storage in use, lines_.size()
  };

  struct Grid {
    std::vector<Line> rows;
    // Per row, how many of its first cells may differ from a default blank: the cells after
    // them are default blanks, so erasing and keeping a line need not look at them.
    std::vector<int> used;
    std::vector<TerminalLineSize> sizes;  // per row, as `used`
    int top = 0;  // the ring's first row
  };
  enum class Charset : uint8_t { ascii, decGraphics, british };
  // What a save of the cursor keeps: its place and the pen, and with them the character
  // sets, the one in use and the origin mode.
  struct Saved {
    int x = 0, y = 0;
    TerminalCell pen;
    bool cursorVisible = true;
    bool onMain = false;  // saved while the main screen was shown: a place on it
    Charset charsets[2] = {Charset::ascii, Charset::ascii};
    int shift = 0;
    bool origin = false;
  };

  size_t slot(const Grid& g, int y) const {
    int i = g.top + y;
    if (i >= rows_) i -= rows_;
    return static_cast<size_t>(i);
  }
  Line& row(int y) { return grid_->rows[slot(*grid_, y)]; }
  const Line& row(int y) const { return grid_->rows[slot(*grid_, y)]; }
  int& used(int y) { return grid_->used[slot(*grid_, y)]; }
  void swapRows(int a, int b);
  Cell blank() {  // an erased cell under the current pen
    if (!penStyleKnown_) {
      penStyle_ = styleOf(pen_);
      penStyleKnown_ = true;
    }
    Cell c;
    c.meta = penStyle_ | (1u << Cell::kWidthShift);
    return c;
  }
  // The style's place in the table, added when new.
  uint32_t styleOf(const TerminalCell& pen);
  Cell blankOf(const TerminalCell& pen) {
    Cell c;
    c.meta = styleOf(pen) | (1u << Cell::kWidthShift);
    return c;
  }
  TerminalCell shown(const Cell& c) const;
  // Drops the styles no cell names any more, once the table has grown past its limit. Run
  // where no style's place is held: at the start of the requests that can change the pen
  // (control and escape sequences) and of a resize, so that between two runs the table
  // gains a style or two at most.
  void tidyStyles() {
    if (styles_.size() >= stylesLimit_) dropUnusedStyles();
  }
  void dropUnusedStyles();
  // Runs `visit` over the cells of both screens and of the scrollback, line by line.
  template <class Visit>
  void forEachStoredCell(Visit&& visit) {
    for (Line& l : main_.rows) visit(l);
    for (Line& l : alt_.rows) visit(l);
    for (size_t i = 0; i < scrollback_.size(); ++i) visit(scrollback_[i]);
  }
  void resetGrid(Grid& g);
  // Text that wraps, is inserted or is in another set than ASCII.
  [[gnu::noinline]] void printAsciiSlowly(const char* text, size_t length);
  void put(char32_t ch, int width);
  // Adds a zero-width character (a combining mark, a joiner) or the next part of an emoji
  // sequence to the character before the cursor; answers whether it was taken.
  bool attachToPrevious(char32_t ch);
  // The place of a cluster in its table, added when new; none when the table is full.
  std::optional<uint32_t> clusterOf(const std::u32string& text);
  std::u32string textOf(const Cell& c) const;
  void dropUnusedClusters();
  void wrapIfPending();
  void lineFeed();
  void reverseIndex();
  void scrollUp(int top, int bottom, int count);
  // The whole screen up by a row: the ring turns by one and the row that comes round is cleared.
  void scrollScreenUpOne();
  void scrollDown(int top, int bottom, int count);
  void pushScrollback(const Line& line, int used, TerminalLineSize size);
  void eraseCells(int y, int from, int to);
  // A selective erase: only the cells a program did not protect.
  void eraseUnguardedCells(int y, int from, int to);
  void scrollColumns(int count, bool left);  // SL and SR within the scroll region's rows
  void alignmentTest();                      // DECALN
  void eraseRows(int from, int to);
  void insertCells(int count);
  void deleteCells(int count);
  void setCursor(int x, int y);  // clamps as the origin mode says
  void home();                   // to the first cell, or the region's in origin mode
  void tabForward(int count);
  void tabBackward(int count);
  void resetTabs();
  void sgr(const TerminalCsi& seq);
  void modes(const TerminalCsi& seq, bool set);
  void setAltScreen(bool on);
  void saveCursor();
  void restoreCursor();
  void reset();
  void resizeGrid(Grid& g, int rows, int columns, Cell fill);

  int rows_, columns_;
  Grid main_, alt_;
  Grid* grid_ = &main_;
  Scrollback scrollback_;
  std::vector<Style> styles_{Style{}};
  std::unordered_map<Style, uint32_t, StyleHash> styleIndex_{{Style{}, 0}};
  size_t stylesLimit_ = 1024;
  uint32_t penStyle_ = 0;  // the pen's place in the table, when known
  bool penStyleKnown_ = true;
  Style lastStyle_;  // the style asked for last, and its place
  uint32_t lastStyleIndex_ = 0;
  int64_t droppedLines_ = 0;              // lines gone from the top of the main buffer
  uint64_t mainBufferId_ = 1, altBufferId_ = 2, nextBufferId_ = 3;

  int x_ = 0, y_ = 0;
  bool pendingWrap_ = false;  // the last column was written; the next character wraps first
  TerminalCell pen_;
  Saved saved_;
  int top_ = 0, bottom_ = 0;  // the scroll region, rows inclusive
  std::vector<bool> tabs_;
  Charset charsets_[2] = {Charset::ascii, Charset::ascii};
  int shift_ = 0;  // the set in use: 0 after SI, 1 after SO
  char32_t lastChar_ = 0;
  bool reverseScreen_ = false;
  std::vector<std::u32string> clusters_;
  std::unordered_map<std::u32string, uint32_t> clusterIndex_;
  size_t clustersLimit_ = 1024;

  bool autowrap_ = true, origin_ = false, insert_ = false, newlineMode_ = false;
  bool cursorVisible_ = true, cursorKeys_ = false, bracketedPaste_ = false;
  TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
  TerminalMouseReportMode reportMode_ = TerminalMouseReportMode::normal;

 public:
  bool asciiFastPath() const { return charsets_[shift_] == Charset::ascii; }
};

// The number of columns a character takes: 0 for combining marks and other zero-width
// characters, 2 for East Asian wide and fullwidth ones and emoji, else 1.
int terminalCharWidth(char32_t ch);

}  // namespace tarnwick::app
