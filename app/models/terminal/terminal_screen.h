#pragma once
// The screen of the terminal emulator: the main and the alternate grid, the scrollback of the
// main one, the cursor, the pen and the modes, and the meaning of every control function
// the parser hands over. Rows are kept in a ring so that scrolling moves no cells; a line
// leaving the top of the main screen is copied once into the scrollback, whose lines are
// reused once it is full.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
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
  void escape(char intermediate, char final);
  void csi(const TerminalCsi& seq, char final);

  void resize(int rows, int columns);
  void eraseScrollbackOnly();

  // Reading.
  bool altScreen() const { return grid_ == &alt_; }
  int scrollbackLines() const { return altScreen() ? 0 : static_cast<int>(scrollback_.size()); }
  int lineCount() const { return scrollbackLines() + rows_; }
  TerminalLine line(int index) const;
  int64_t droppedLines() const { return droppedLines_; }
  uint64_t bufferId() const { return altScreen() ? altBufferId_ : mainBufferId_; }
  int cursorX() const { return x_; }
  int cursorY() const { return y_; }

  // Modes the program set.
  bool cursorVisible() const { return cursorVisible_; }
  bool applicationCursorKeys() const { return cursorKeys_; }
  bool bracketedPaste() const { return bracketedPaste_; }
  bool newlineMode() const { return newlineMode_; }
  TerminalMouseMode mouseMode() const { return mouseMode_; }
  TerminalMouseReportMode mouseReportMode() const { return reportMode_; }

  // Answers to queries of the program, taken by the terminal after each write.
  std::string answers;

 private:
  struct Grid {
    std::vector<TerminalLine> rows;
    // Per row, how many of its first cells may differ from a default blank: the cells after
    // them are default blanks, so erasing and keeping a line need not look at them.
    std::vector<int> used;
    int top = 0;  // the ring's first row
  };
  struct Saved {
    int x = 0, y = 0;
    TerminalCell pen;
    bool cursorVisible = true;
    bool onMain = false;  // saved while the main screen was shown: a place on it
  };
  enum class Charset : uint8_t { ascii, decGraphics };

  size_t slot(const Grid& g, int y) const {
    int i = g.top + y;
    if (i >= rows_) i -= rows_;
    return static_cast<size_t>(i);
  }
  TerminalLine& row(int y) { return grid_->rows[slot(*grid_, y)]; }
  const TerminalLine& row(int y) const { return grid_->rows[slot(*grid_, y)]; }
  int& used(int y) { return grid_->used[slot(*grid_, y)]; }
  void swapRows(int a, int b);
  TerminalCell blank() const;  // an erased cell under the current pen
  void resetGrid(Grid& g);
  void put(char32_t ch, int width);
  void wrapIfPending();
  void lineFeed();
  void reverseIndex();
  void scrollUp(int top, int bottom, int count);
  void scrollDown(int top, int bottom, int count);
  void pushScrollback(const TerminalLine& line, int used);
  void eraseCells(int y, int from, int to);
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
  void resizeGrid(Grid& g, int rows, int columns, const TerminalCell& fill);

  int rows_, columns_;
  Grid main_, alt_;
  Grid* grid_ = &main_;
  std::deque<TerminalLine> scrollback_;
  std::vector<TerminalLine> spareLines_;  // scrollback lines to reuse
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
