/*
 * Draws the visible lines of a terminal in a widget and turns keys, pastes and the wheel into
 * input for it. The terminal and the controller ask for a repaint through their callbacks;
 * painting then reads lines, cursor and selection afresh. A scroll offset, counted in lines up
 * from the newest output, ties painting, hit testing and scrolling together, and it is brought up
 * to date with the line count before it is used to place lines. The size of a cell is fixed at
 * construction, and the widget's size divided by it gives the grid.
 */
#include "app/models/terminal/terminal_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace tarnwick::app {

// Indexes run from 0 to 255 and nothing here clamps them. From 16 on comes a cube with six steps
// of red, green and blue, then a ramp of 24 greys. Index 110 gives i = 94, so steps 2, 3 and 4:
// the colour (135, 175, 215). Index 255 gives grey 238.
QColor TerminalTheme::indexed(int index) const {
  if (index < 16) return colors[index];
  if (index < 232) {
    static const int steps[] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return QColor(steps[i / 36], steps[(i / 6) % 6], steps[i % 6]);
  }
  const int grey = 8 + (index - 232) * 10;
  return QColor(grey, grey, grey);
}

TerminalView::TerminalView(Terminal& terminal, TerminalController& controller, QWidget* parent)
    : QWidget(parent), _terminal(terminal), _controller(controller) {
  // Monospaced families first, the first found is the grid's; the rest give the glyphs
  // those lack (a family of emoji or symbols first in the list would set the cell width).
  _font.setFamilies({"monospace", "Menlo", "Monaco", "Consolas", "Liberation Mono", "Courier New", "DejaVu Sans Mono", "Noto Sans Mono",
                     "Noto Sans Mono CJK SC",
                     "Noto Sans Mono CJK TC", "Noto Sans Mono CJK KR", "Noto Sans Mono CJK JP", "Noto Sans Mono CJK HK",
                     "Noto Color Emoji", "Noto Sans Symbols", "Symbola", "monospace", "sans-serif"});
  _font.setStyleHint(QFont::Monospace);
  _font.setPixelSize(static_cast<int>(kFontSize));
  const QFontMetricsF metrics(_font);
  // The width may be a fraction of a pixel, while the height is rounded up to a whole one; the
  // lower bound of 1 keeps the divisions by the width sound.
  _cellWidth = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('W')));
  _cellHeight = std::ceil(kFontSize * kLineHeight);
  // The place in the array is a set of bits: 1 bold, 2 italic, 4 underline, 8 strikeout, so 5 is
  // bold and underlined. paintEvent builds the same number, so the bits must change in both
  // places, and the array needs 16 fonts.
  for (int style = 0; style < static_cast<int>(_styledFonts.size()); ++style) {
    QFont& f = _styledFonts[static_cast<size_t>(style)];
    f = _font;
    f.setBold((style & 1) != 0);
    f.setItalic((style & 2) != 0);
    f.setUnderline((style & 4) != 0);
    f.setStrikeOut((style & 8) != 0);
  }
  setFocusPolicy(Qt::NoFocus);  // the page lets it take focus once it has a size
  setCursor(Qt::IBeamCursor);
  setAttribute(Qt::WA_InputMethodEnabled);
  // The timer is set up but not started here; paintEvent starts and stops it.
  _blinkTimer.setInterval(kBlinkMilliseconds);
  connect(&_blinkTimer, &QTimer::timeout, this, [this] {
    _blinkOn = !_blinkOn;
    update();
  });
  // New output, a resize or another selection: paint again.
  _terminal.onChanged = [this] { update(); };
  _controller.onChanged = [this] { update(); };
}

// The callbacks capture this view, so they are cleared before it goes. The terminal and the
// controller must therefore outlive the view.
TerminalView::~TerminalView() {
  _terminal.onChanged = nullptr;
  _controller.onChanged = nullptr;
}

void TerminalView::setPadding(QMargins padding) {
  if (padding == _padding) return;
  _padding = padding;
  layoutGrid();
  update();
}

void TerminalView::resizeEvent(QResizeEvent*) { layoutGrid(); }

// Fits as many whole cells as the padding leaves room for: 780 pixels at 8.4 a cell make 92
// columns. The terminal takes columns before rows, then the cell's size in whole pixels.
void TerminalView::layoutGrid() {
  const double w = width() - _padding.left() - _padding.right();
  const double h = height() - _padding.top() - _padding.bottom();
  // With no room for a single cell the terminal keeps its former size, so it is not asked for a
  // grid of zero rows or columns.
  if (w < _cellWidth || h < _cellHeight) return;
  _terminal.resize(static_cast<int>(w / _cellWidth), static_cast<int>(h / _cellHeight), static_cast<int>(std::round(_cellWidth)),
                   static_cast<int>(_cellHeight));
}

// The offset at which the oldest line is at the top: 1000 lines in a view of 24 give 976. It is 0
// when everything fits.
int TerminalView::maxScrollOffset() const { return std::max(0, _terminal.lineCount() - _terminal.viewHeight()); }

// Keeps the text in place for a reader who has scrolled up: at offset 10, growth from 100 to 103
// lines makes the offset 13. Offset 0 stays 0 and so follows new output. It is const because
// cellAt, a const method, needs it too. A negative last count means that no count has been taken
// yet.
void TerminalView::syncScroll() const {
  const int count = _terminal.lineCount();
  if (_lastLineCount >= 0 && _scrollOffset > 0 && count > _lastLineCount) _scrollOffset += count - _lastLineCount;
  // A shrinking line count, as on a switch to the alternate screen, can leave the offset too
  // large, so it is clamped after the growth is added.
  _scrollOffset = std::clamp(_scrollOffset, 0, maxScrollOffset());
  _lastLineCount = count;
}

// The limit is taken after the sync, from the current line count. The answer is false when the
// clamped offset is the present one, and then nothing is repainted.
bool TerminalView::jumpTo(int offset) {
  syncScroll();
  offset = std::clamp(offset, 0, maxScrollOffset());
  if (offset == _scrollOffset) return false;
  _scrollOffset = offset;
  update();
  return true;
}

CellOffset TerminalView::cellAt(QPointF point) const {
  syncScroll();
  const int column = static_cast<int>(std::floor((point.x() - _padding.left()) / _cellWidth));
  const int row = static_cast<int>(std::floor((point.y() - _padding.top()) / _cellHeight));
  const int top = _terminal.lineCount() - _terminal.viewHeight() - _scrollOffset;
  return {std::clamp(column, 0, _terminal.viewWidth() - 1), std::clamp(top + row, 0, _terminal.lineCount() - 1)};
}

void TerminalView::paintEvent(QPaintEvent*) {
  syncScroll();
  const int count = _terminal.lineCount();

  QPainter p(this);
  // A reversed screen swaps the default text and ground colours.
  const bool reversed = _terminal.reverseScreen();
  // The swap touches the two defaults; cells with colours of their own keep them.
  const QColor defaultFg = reversed ? _theme.background : _theme.foreground;
  const QColor defaultGround = reversed ? _theme.foreground : _theme.background;
  QColor ground = defaultGround;
  ground.setAlphaF(static_cast<float>(_theme.backgroundOpacity));
  p.fillRect(rect(), ground);
  p.setFont(_font);
  const QFontMetricsF metrics(_font);
  // Centres the font's height in the taller cell: ascent 12 and height 16 in a cell of 20 put the
  // baseline at 14.
  const double ascent = metrics.ascent() + (_cellHeight - metrics.height()) / 2;
  const double underlineY = ascent + std::max(1.0, metrics.underlinePos());
  const double lineWidth = std::max(1.0, metrics.lineWidth());
  const int rows = _terminal.viewHeight();
  // The same sum as in cellAt; the two must agree, or a click would hit another line than the one
  // drawn.
  const int top = count - rows - _scrollOffset;
  const auto selection = _controller.range(_terminal);
  auto colorOf = [&](const TerminalColor& c, const QColor& fallback) {
    switch (c.kind) {
      case TerminalColor::Kind::defaultColor: return fallback;
      case TerminalColor::Kind::indexed: return _theme.indexed(c.index);
      case TerminalColor::Kind::rgb: return QColor(QRgb(c.rgb));
    }
    return fallback;
  };
  bool sawBlink = false;
  // The font and pen of the last character drawn; set again only when a cell needs others.
  int shownStyle = -1;
  // Empty means the painter's pen is not known to match, so the next character sets it.
  std::optional<QColor> shownPen;
  for (int r = 0; r < rows; ++r) {
    const int index = top + r;
    const auto cells = _terminal.line(index);
    const double y = _padding.top() + r * _cellHeight;
    const TerminalLineSize size = _terminal.lineSize(index);
    p.save();
    if (size != TerminalLineSize::single) {
      // A double-width line shows its cells twice as wide; a double-height one the top or
      // the bottom half of letters twice as tall, within its own row.
      p.setClipRect(QRectF(0, y, width(), _cellHeight));
      // The scaling is done about the line's own left edge and top: the origin is moved there,
      // scaled, and moved back below. The code after it can then use unscaled positions; a point
      // 30 pixels into the line lands at 60.
      p.translate(_padding.left(), y);
      if (size == TerminalLineSize::doubleWidth) {
        p.scale(2, 1);
      } else {
        p.scale(2, 2);
        // Half a cell up before scaling is a whole cell after it, which brings the lower half of
        // the letters into this row; the clip cuts off the upper half.
        if (size == TerminalLineSize::doubleBottom) p.translate(0, -_cellHeight / 2);
      }
      p.translate(-_padding.left(), -y);
    }
    // The grounds first, then the text: a glyph that reaches past its cell is not painted
    // over by the next cell's ground.
    struct Ink {
      QRectF box;
      QColor fg;
    };
    // One entry per cell, so that both passes share an index. The right halves of wide characters
    // have width 0 and are skipped in both passes, their entries left unset.
    std::vector<Ink> inks(cells.size());
    for (int x = 0; x < static_cast<int>(cells.size()); ++x) {
      const auto& cell = cells[static_cast<size_t>(x)];
      if (cell.width == 0) continue;
      QColor fg = colorOf(cell.fg, defaultFg);
      // An invalid colour stands for no ground of the cell's own; such a cell is not filled, and
      // the widget's ground with its opacity shows.
      QColor bg = colorOf(cell.bg, QColor());
      // Bold text in one of the first eight colours takes the bright one, so 1 becomes 9. This
      // comes before the reversal, so a reversed bold cell gets the bright colour as its ground.
      if (cell.bold && cell.fg.kind == TerminalColor::Kind::indexed && cell.fg.index < 8) fg = _theme.colors[cell.fg.index + 8];
      if (cell.reverse) {
        const QColor oldFg = fg;
        fg = bg.isValid() ? bg : defaultGround;
        bg = oldFg;
      }
      const QRectF box(_padding.left() + x * _cellWidth, y, _cellWidth * cell.width, _cellHeight);
      if (bg.isValid()) p.fillRect(box, bg);
      inks[static_cast<size_t>(x)] = {box, fg};
    }
    for (int x = 0; x < static_cast<int>(cells.size()); ++x) {
      const auto& cell = cells[static_cast<size_t>(x)];
      if (cell.width == 0) continue;
      const auto& [box, fg] = inks[static_cast<size_t>(x)];
      // Noted before the hidden test: otherwise the beat that hides the text would stop the timer,
      // and the text would not come back.
      if (cell.blink) sawBlink = true;
      // Concealed text is never drawn; blinking text is hidden every other beat.
      const bool hidden = cell.conceal || (cell.blink && !_blinkOn);
      // A single underline in the default colour is left to the underlined fonts; the other kinds
      // are drawn as lines further down.
      const bool singleUnderline = cell.underline && cell.underlineStyle == TerminalUnderline::single &&
                                   cell.underlineColor.kind == TerminalColor::Kind::defaultColor;
      if (cell.ch > U' ' && !hidden) {
        const int style = (cell.bold ? 1 : 0) | (cell.italic ? 2 : 0) | (singleUnderline ? 4 : 0) | (cell.strike ? 8 : 0);
        if (style != shownStyle) {
          p.setFont(_styledFonts[static_cast<size_t>(style)]);
          shownStyle = style;
        }
        if (!shownPen || *shownPen != fg) {
          p.setPen(fg);
          shownPen = fg;
        }
        const std::u32string text = cell.text();
        p.drawText(QPointF(box.left(), y + ascent), QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())));
      }
      if (hidden) continue;
      if ((cell.underline && !singleUnderline) || cell.overline) {
        const QColor lineColor = colorOf(cell.underlineColor, fg);
        QPen pen(cell.overline && !cell.underline ? fg : lineColor, lineWidth);
        p.setPen(pen);
        // The pen was changed without the cache knowing, so the next character has to set its own.
        shownPen.reset();
        if (cell.overline) {
          // The overline takes the text's colour, and the underline's pen is put back for the
          // switch below.
          p.setPen(QPen(fg, lineWidth));
          p.drawLine(QPointF(box.left(), y + lineWidth / 2), QPointF(box.right(), y + lineWidth / 2));
          p.setPen(QPen(lineColor, lineWidth));
        }
        // Keeps the line within the cell: an underline at 19.5 with width 1 in a cell of 20 moves
        // up to 19.
        const double u = y + std::min(underlineY, _cellHeight - lineWidth);
        switch (cell.underline ? cell.underlineStyle : TerminalUnderline::none) {
          case TerminalUnderline::none: break;
          case TerminalUnderline::single: p.drawLine(QPointF(box.left(), u), QPointF(box.right(), u)); break;
          case TerminalUnderline::doubled:
            p.drawLine(QPointF(box.left(), u - lineWidth), QPointF(box.right(), u - lineWidth));
            p.drawLine(QPointF(box.left(), u + lineWidth), QPointF(box.right(), u + lineWidth));
            break;
          case TerminalUnderline::curly: {
            // Four arcs, each a quarter of the box wide, bend up and down in turn. The wave starts
            // and ends at height u and begins upwards, so it runs on smoothly into the next
            // cell's.
            QPainterPath wave(QPointF(box.left(), u));
            const double step = box.width() / 4;
            for (int k = 0; k < 4; ++k)
              wave.quadTo(QPointF(box.left() + step * (k + 0.5), u + (k % 2 == 0 ? -1.5 : 1.5) * lineWidth),
                          QPointF(box.left() + step * (k + 1), u));
            p.setBrush(Qt::NoBrush);
            p.drawPath(wave);
            break;
          }
          case TerminalUnderline::dotted:
          case TerminalUnderline::dashed: {
            QPen dashes(lineColor, lineWidth, cell.underlineStyle == TerminalUnderline::dotted ? Qt::DotLine : Qt::DashLine);
            p.setPen(dashes);
            p.drawLine(QPointF(box.left(), u), QPointF(box.right(), u));
            break;
          }
        }
      }
    }
    p.restore();
    // The restore brought back the font and pen from before the line, so what was remembered about
    // them no longer holds.
    shownStyle = -1;
    shownPen.reset();
    if (selection && index >= selection->first.y && index <= selection->second.y) {
      const int from = index == selection->first.y ? selection->first.x : 0;
      // The selection's last cell belongs to it, hence the 1: from column 3 to 7 on one line
      // covers five cells. Lines between the first and the last are covered over the full width.
      const int to = index == selection->second.y ? selection->second.x + 1 : _terminal.viewWidth();
      p.fillRect(QRectF(_padding.left() + from * _cellWidth, y, (to - from) * _cellWidth, _cellHeight), _theme.selection);
    }
  }
  // Blinking text needs a beat only while some is shown.
  if (sawBlink && !_blinkTimer.isActive()) _blinkTimer.start();
  else if (!sawBlink && _blinkTimer.isActive()) _blinkTimer.stop();
  if (_terminal.cursorVisibleMode()) {
    const auto cursor = _terminal.cursor();
    // The cursor's row counts from the top of the screen, not of the view, so this comes to
    // cursor.y plus the scroll offset. Row 20 at offset 5 gives 25, which is below a view of 24
    // rows, and no cursor is drawn.
    const int row = count - rows + cursor.y - top;
    if (row >= 0 && row < rows) {
      const QRectF box(_padding.left() + cursor.x * _cellWidth, _padding.top() + row * _cellHeight, _cellWidth, _cellHeight);
      if (hasFocus()) p.fillRect(box, _theme.cursor);
      else {
        p.setPen(_theme.cursor);
        p.setBrush(Qt::NoBrush);
        // The inset of half a pixel keeps the outline inside the cell.
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
      }
    }
  }
}

// A running blink timer can flip this again at its next beat.
void TerminalView::setBlinkShownForTesting(bool shown) {
  _blinkOn = shown;
  update();
}

// Ctrl must be the sole one of the four modifiers, so Ctrl+Shift+V passes on to the terminal.
// Ctrl+V counts as handled even with an empty clipboard, or it would be sent as a control
// character.
bool TerminalView::runShortcut(QKeyEvent* event) {
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  if (mods != Qt::ControlModifier) return false;
  if (event->key() == Qt::Key_V) {
    const auto text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) _terminal.paste(text.toStdString());
    return true;
  }
  if (event->key() == Qt::Key_A) {
    _controller.selectAll(_terminal);
    update();
    return true;
  }
  return false;
}

// An installed handler comes first and ends the matter by answering true; then the view's
// shortcuts, and what is left goes to the program.
void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (_keyHandler && _keyHandler(event)) return;
  if (runShortcut(event)) return;
  sendKey(event);
}

void TerminalView::sendKey(QKeyEvent* event) {
  TerminalModifiers mods{(event->modifiers() & Qt::ShiftModifier) != 0, (event->modifiers() & Qt::AltModifier) != 0,
                         (event->modifiers() & Qt::ControlModifier) != 0};
  // Keys with a meaning of their own are looked up before any text, since several of them, such as
  // Return and Tab, also carry text. Backtab is sent as tab, with Shift told by the modifiers.
  static const std::pair<int, TerminalKey> keys[] = {
      {Qt::Key_Return, TerminalKey::enter}, {Qt::Key_Enter, TerminalKey::enter},   {Qt::Key_Tab, TerminalKey::tab},
      {Qt::Key_Backspace, TerminalKey::backspace}, {Qt::Key_Escape, TerminalKey::escape}, {Qt::Key_Up, TerminalKey::up},
      {Qt::Key_Down, TerminalKey::down},   {Qt::Key_Left, TerminalKey::left},     {Qt::Key_Right, TerminalKey::right},
      {Qt::Key_Home, TerminalKey::home},   {Qt::Key_End, TerminalKey::end},       {Qt::Key_PageUp, TerminalKey::pageUp},
      {Qt::Key_PageDown, TerminalKey::pageDown}, {Qt::Key_Insert, TerminalKey::insert}, {Qt::Key_Delete, TerminalKey::del},
      {Qt::Key_F1, TerminalKey::f1},       {Qt::Key_F2, TerminalKey::f2},         {Qt::Key_F3, TerminalKey::f3},
      {Qt::Key_F4, TerminalKey::f4},       {Qt::Key_F5, TerminalKey::f5},         {Qt::Key_F6, TerminalKey::f6},
      {Qt::Key_F7, TerminalKey::f7},       {Qt::Key_F8, TerminalKey::f8},         {Qt::Key_F9, TerminalKey::f9},
      {Qt::Key_F10, TerminalKey::f10},     {Qt::Key_F11, TerminalKey::f11},       {Qt::Key_F12, TerminalKey::f12},
      {Qt::Key_Backtab, TerminalKey::tab}};
  for (const auto& [qt, key] : keys)
    if (event->key() == qt) {
      _terminal.keyInput(key, mods);
      // Input to the program brings the view back to the newest lines.
      jumpTo(0);
      return;
    }
  // Ctrl and Alt with a letter or digit go by the key, so the terminal builds the sequence.
  if ((mods.ctrl || mods.alt) && event->key() >= Qt::Key_Space && event->key() <= Qt::Key_AsciiTilde) {
    char32_t ch = static_cast<char32_t>(event->key());
    if (mods.ctrl && ((ch >= U'@' && ch <= U'_') || ch == U' ')) {
      // The control character, with or without Shift, as terminals have always sent it.
      std::string bytes = mods.alt ? "\x1b" : "";
      // Keeping the low five bits turns C (0x43) into 3 and [ (0x5b) into 27; space gives a zero
      // byte, which the string holds like any other. With Alt an escape goes before it.
      bytes.push_back(static_cast<char>(ch == U' ' ? 0 : ch & 0x1f));
      _terminal.textInput(bytes);
    } else {
      // Qt names letter keys by their capitals, so without Shift the small letter is restored. The
      // character then tells the case, and Shift is passed as false.
      if (ch >= U'A' && ch <= U'Z' && !mods.shift) ch = ch - U'A' + U'a';
      _terminal.charInput(ch, {false, mods.alt, mods.ctrl});
    }
    jumpTo(0);
    return;
  }
  // Whatever is left is sent as the text the key produced, one whole code point at a time, without
  // control characters. A key with no text, such as Shift alone, leaves the scroll position as it
  // is.
  const auto text = event->text().toUcs4();
  for (char32_t ch : text)
    if (ch >= 0x20 && ch != 0x7f) _terminal.charInput(ch);
  if (!text.isEmpty()) jumpTo(0);
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  // A notch of 120 units is three lines. Finer devices send less, and the fraction is carried
  // over: two events of 30 give 0.75, then 1.5, which scrolls one line and keeps 0.5.
  const double lines = event->angleDelta().y() / 120.0 * 3 + _wheelRemainder;
  const int whole = static_cast<int>(lines);
  _wheelRemainder = lines - whole;
  if (whole == 0) return;
  // The alternate screen has no scrollback to move through, so the wheel goes to the program.
  if (_terminal.isUsingAltBuffer()) {
    // One wheel event of the terminal per line: a report under a mouse mode, else an arrow key.
    const auto cell = cellAt(event->position());
    for (int i = 0; i < std::abs(whole); ++i) {
      const auto button = whole > 0 ? TerminalMouseButton::wheelUp : TerminalMouseButton::wheelDown;
      if (!_terminal.mouseInput(button, TerminalMouseButtonState::down, cell))
        _terminal.keyInput(whole > 0 ? TerminalKey::up : TerminalKey::down);
    }
    return;
  }
  // Turning the wheel up gives a positive count and a larger offset, towards older lines.
  if (acceptsUserScroll()) jumpTo(_scrollOffset + whole);
}

// The cursor is filled with focus and outlined without it, so a change of focus needs a repaint.
void TerminalView::focusInEvent(QFocusEvent*) { update(); }
void TerminalView::focusOutEvent(QFocusEvent*) { update(); }

}  // namespace tarnwick::app
