#pragma once
// The view of a terminal: draws the current buffer with the selection and the cursor, sizes
// the terminal to the cells that fit, sends keys, and scrolls the scrollback (never the
// alternate screen, whose wheel turns into wheel reports or arrow keys).
#include <array>
#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QTimer>
#include <QWidget>

#include "app/models/terminal/terminal.h"
#include "app/models/terminal/terminal_controller.h"

namespace tarnwick::app {

struct TerminalTheme {
  QColor background{0x1E, 0x1E, 0x1E};
  double backgroundOpacity = 0.7;
  QColor foreground{0xCC, 0xCC, 0xCC};
  QColor cursor{0xAE, 0xAF, 0xAD, 0xAA};
  QColor selection{0xAE, 0xAF, 0xAD, 0xAA};
  QColor colors[16] = {QColor(QRgb(0x000000)), QColor(QRgb(0xCD3131)), QColor(QRgb(0x0DBC79)), QColor(QRgb(0xE5E510)), QColor(QRgb(0x2472C8)), QColor(QRgb(0xBC3FBC)),
                       QColor(QRgb(0x11A8CD)), QColor(QRgb(0xE5E5E5)), QColor(QRgb(0x666666)), QColor(QRgb(0xF14C4C)), QColor(QRgb(0x23D18B)), QColor(QRgb(0xF5F543)),
                       QColor(QRgb(0x3B8EEA)), QColor(QRgb(0xD670D6)), QColor(QRgb(0x29B8DB)), QColor(QRgb(0xFFFFFF))};
  QColor searchHit{0xFF, 0xFF, 0x2B};
  QColor searchHitCurrent{0x31, 0xFF, 0x26};
  QColor searchHitText{0x00, 0x00, 0x00};
  QColor indexed(int index) const;
};

// A key handler: answers true when it handled the key (the view then does nothing more).
using TerminalKeyHandler = std::function<bool(QKeyEvent*)>;

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  TerminalView(Terminal& terminal, TerminalController& controller, QWidget* parent = nullptr);
  ~TerminalView() override;

  static constexpr double kFontSize = 13;
  static constexpr double kLineHeight = 1.2;

  void setPadding(QMargins padding);
  QMargins padding() const { return _padding; }
  void setKeyHandler(TerminalKeyHandler handler) { _keyHandler = std::move(handler); }
  double cellWidth() const { return _cellWidth; }
  double cellHeight() const { return _cellHeight; }

  // The cell of the current buffer under a point of the view, clamped to the grid.
  CellOffset cellAt(QPointF point) const;
  // Lines scrolled back from the bottom; 0 shows the newest lines.
  int scrollOffset() const {
    syncScroll();
    return _scrollOffset;
  }
  int maxScrollOffset() const;
  // Whether the user may scroll now (never in the alternate screen).
  bool acceptsUserScroll() const { return !_terminal.isUsingAltBuffer(); }
  // Jumps to an offset within the range; answers whether it changed.
  bool jumpTo(int offset);

  // Ctrl+V pastes, Ctrl+A selects all; answers whether the key was one of them.
  bool runShortcut(QKeyEvent* event);

  // Blinking text shows for this long, then hides as long.
  static constexpr int kBlinkMilliseconds = 600;
  void setBlinkShownForTesting(bool shown);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the remote shell

 private:
  void layoutGrid();
  // New output keeps a scrolled-back view on the same lines.
  void syncScroll() const;
  void sendKey(QKeyEvent* event);

  Terminal& _terminal;
  TerminalController& _controller;
  TerminalTheme _theme;
  QFont _font;
  // The font with each mix of bold, italic, underline and strike-out (bits 0 to 3), made once:
  // a font made anew for each cell is looked up again in the font database at every paint.
  std::array<QFont, 16> _styledFonts;
  double _cellWidth = 8, _cellHeight = 16;
  QMargins _padding{5, 2, 5, 2};
  mutable int _scrollOffset = 0;
  mutable int _lastLineCount = -1;
  double _wheelRemainder = 0;
  TerminalKeyHandler _keyHandler;
  QTimer _blinkTimer;
  bool _blinkOn = true;
};

}  // namespace tarnwick::app
