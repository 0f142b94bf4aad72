/*
 * Drives the terminal's widget with made-up key, mouse and wheel events and checks what reaches
 * the program, the selection, the scroll position and the pixels. ViewFixture joins a Terminal, a
 * controller and the interaction that provides the view, and gathers the terminal's output in a
 * string. sendEvent() delivers an event at once, while scheduled repaints wait for the event loop,
 * so tests run processEvents() where those matter.
 */
#include "app/models/terminal/terminal_mouse_interaction.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// QApplication keeps using argc and argv after its constructor, so they are static. The instance
// is made on the first call and stays for all later fixtures, as a process can have only one at a
// time.
QApplication& app() {
  static int argc = 1;
  static char name[] = "terminal_view_test";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

struct ViewFixture {
  // Widgets need the application, so the interaction is a pointer filled in here, after app(). It
  // is sized and shown before onOutput is set, so sent starts with what comes after that.
  ViewFixture() {
    app();
    interaction = std::make_unique<TerminalMouseInteraction>(terminal, controller, QMargins(5, 2, 5, 2),
                                                             [this](CellOffset) { ++secondary; });
    interaction->resize(400, 200);
    interaction->show();
    QCoreApplication::processEvents();
    terminal.onOutput = [this](const std::string& s) { sent += s; };
    view()->setFocusPolicy(Qt::StrongFocus);
    view()->setFocus();
  }
  TerminalView* view() const { return interaction->view(); }
  QPoint cellCenter(int x, int row) const {
    // 5 and 2 are the left and top margins given to the interaction; inkAt() counts with the same
    // two.
    return QPoint(5 + static_cast<int>((x + 0.5) * view()->cellWidth()), 2 + static_cast<int>((row + 0.5) * view()->cellHeight()));
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods, bool repeat = false) {
    // Ctrl+C carries character 3 as its text, a C without Ctrl carries "c", and other keys carry
    // none.
    QKeyEvent press(QEvent::KeyPress, k, mods, k == Qt::Key_C ? (mods & Qt::ControlModifier ? QString(QChar(3)) : "c") : QString(),
                    repeat);
    QApplication::sendEvent(view(), &press);
  }
  // button is the one that changed and buttons are those held afterwards, so a move names none as
  // changed and a release leaves none held.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
    QMouseEvent event(type, QPointF(at), view()->mapToGlobal(QPointF(at)), button, buttons, mods);
    QApplication::sendEvent(view(), &event);
  }
  // Members are destroyed in reverse order, so the interaction goes before the terminal and
  // controller it was given.
  Terminal terminal;
  TerminalController controller;
  std::unique_ptr<TerminalMouseInteraction> interaction;
  std::string sent;
  int secondary = 0;
};

TEST(TerminalViewTest, TheViewSizesTheTerminalToTheCellsThatFit) {
  ViewFixture f;
  // 400 less margins of 5 on each side is 390, and 200 less 2 and 2 is 196; a cell that fits only
  // in part is not counted.
  EXPECT_EQ(f.terminal.viewWidth(), static_cast<int>(390 / f.view()->cellWidth()));
  EXPECT_EQ(f.terminal.viewHeight(), static_cast<int>(196 / f.view()->cellHeight()));
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(TerminalViewTest, OutputAndSelectionsArePaintedWhenTheyChange) {
  ViewFixture f;
  PaintCounter counter;
  f.view()->installEventFilter(&counter);
  // Paints left from showing the view are used up here, so they are not taken for those of a
  // change.
  QCoreApplication::processEvents();
  for (const auto& change : std::vector<std::function<void()>>{[&] { f.terminal.write("hello"); },
                                                                 [&] { f.controller.selectAll(f.terminal); }}) {
    counter.paints = 0;
    change();
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
  }
  f.view()->removeEventFilter(&counter);
}

// How many pixels of a cell of the first rows differ from the ground: what is drawn there.
int inkAt(TerminalView* view, int column, int row) {
  const QImage image = view->grab().toImage();
  // Three pixels from the right edge lies in the margin of 5, clear of the cells.
  const QRgb ground = image.pixel(image.width() - 3, image.height() - 3);
  const int left = 5 + static_cast<int>(column * view->cellWidth()), top = 2 + static_cast<int>(row * view->cellHeight());
  int ink = 0;
  for (int y = top; y < top + static_cast<int>(view->cellHeight()); ++y)
    for (int x = left; x < left + static_cast<int>(view->cellWidth()); ++x)
      if (std::abs(qGray(image.pixel(x, y)) - qGray(ground)) > 40) ++ink;
  return ink;
}

TEST(TerminalViewTest, ConcealedTextIsNeverDrawnBlinkingTextHidesEveryOtherBeatAndWideLinesDrawWide) {
  ViewFixture f;
  f.view()->clearFocus();  // no filled cursor over the cells looked at
  // On the first row x is in column 0, HIDE in 1 to 4, y in 5 and the blinking B in 6.
  f.terminal.write("x\x1b[8mHIDE\x1b[0my\x1b[5mB\x1b[0m\r\n\x1b#6AB\r\nAB\r\n");
  QCoreApplication::processEvents();
  EXPECT_GT(inkAt(f.view(), 0, 0), 0);
  for (int column = 1; column <= 4; ++column) EXPECT_EQ(inkAt(f.view(), column, 0), 0) << column;
  EXPECT_GT(inkAt(f.view(), 5, 0), 0);
  EXPECT_GT(inkAt(f.view(), 6, 0), 0);
  // Sets the beat by hand, so the test need not wait for it.
  f.view()->setBlinkShownForTesting(false);
  EXPECT_EQ(inkAt(f.view(), 6, 0), 0);
  f.view()->setBlinkShownForTesting(true);
  EXPECT_GT(inkAt(f.view(), 6, 0), 0);
  // "AB" on a double-width line reaches the fourth column; on a plain line it ends at the second.
  EXPECT_GT(inkAt(f.view(), 3, 1), 0);
  EXPECT_EQ(inkAt(f.view(), 3, 2), 0);
}

TEST(TerminalViewTest, CtrlCCopiesASelectionAndOtherwiseReachesTheProgram) {
  ViewFixture f;
  f.terminal.write("hello world");
  QGuiApplication::clipboard()->setText("before");
  f.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(f.sent, "\x03");
  f.sent.clear();

  // The end cell belongs to the selection: columns 0 to 4 are the five letters of "hello".
  f.controller.setSelection(f.terminal.anchorAt({0, 0}), f.terminal.anchorAt({4, 0}));
  f.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
  QGuiApplication::clipboard()->setText("after");
  f.key(Qt::Key_C, Qt::ControlModifier, true);  // a repeat is consumed and copies nothing
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "after");
  EXPECT_TRUE(f.sent.empty());
  EXPECT_TRUE(f.controller.hasSelection(f.terminal));

  // The selection is still there, yet with Shift or Alt added the chord goes to the program, Alt
  // as an ESC in front.
  f.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(f.sent, "\x03");
  f.sent.clear();
  f.key(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(f.sent, "\x1b\x03");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "after");
}

TEST(TerminalViewTest, ADragUnderButtonTrackingIsReportedAndSelectsNothing) {
  ViewFixture f;
  f.terminal.write("some text on the top row\x1b[?1002h\x1b[?1006h");
  f.mouse(QEvent::MouseButtonPress, f.cellCenter(0, 0), Qt::LeftButton, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, f.cellCenter(1, 0), Qt::NoButton, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, f.cellCenter(1, 0), Qt::NoButton, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, f.cellCenter(2, 0), Qt::NoButton, Qt::LeftButton);
  f.mouse(QEvent::MouseButtonRelease, f.cellCenter(2, 0), Qt::LeftButton, Qt::NoButton);
  // Motion adds 32 to the button's code 0, and a second move within the same cell is reported
  // again. Only the release ends in a small m.
  EXPECT_EQ(f.sent, "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<32;2;1M\x1b[<32;3;1M\x1b[<0;3;1m");
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.controller.hasSelection(f.terminal));
  EXPECT_FALSE(f.controller.suspendedPointerInputs());

  // Without tracking the same drag selects.
  f.sent.clear();
  f.terminal.write("\x1b[?1002l");
  f.mouse(QEvent::MouseButtonPress, f.cellCenter(0, 0), Qt::LeftButton, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, f.cellCenter(3, 0), Qt::NoButton, Qt::LeftButton);
  f.mouse(QEvent::MouseButtonRelease, f.cellCenter(3, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.controller.selectedText(f.terminal), "some");
}

TEST(TerminalViewTest, DraggingASelectionBelowTheViewScrollsUntilThePointerComesBack) {
  ViewFixture f;
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "row " + std::to_string(i) + "\r\n";
  f.terminal.write(lines);
  ASSERT_TRUE(f.view()->jumpTo(10));
  f.mouse(QEvent::MouseButtonPress, f.cellCenter(0, 0), Qt::LeftButton, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, QPoint(20, f.view()->height() + 5), Qt::NoButton, Qt::LeftButton);
  // The offset counts lines up from the newest output, so scrolling down lowers it from 10.
  EXPECT_EQ(f.view()->scrollOffset(), 9);  // one line at once
  QTest::qWait(0);
  // Then one line every 50 ms: wait for the next line, within a bound that never fails on a busy machine.
  const int before = f.view()->scrollOffset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.view()->scrollOffset() < before; }, 20000));
  f.mouse(QEvent::MouseMove, f.cellCenter(2, 3), Qt::NoButton, Qt::LeftButton);
  const int stopped = f.view()->scrollOffset();
  // 120 ms would be time for two more steps of 50 ms.
  QTest::qWait(120);
  EXPECT_EQ(f.view()->scrollOffset(), stopped);
  f.mouse(QEvent::MouseButtonRelease, f.cellCenter(2, 3), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(f.controller.hasSelection(f.terminal));
  EXPECT_TRUE(f.controller.selectedText(f.terminal).starts_with("row")) << f.controller.selectedText(f.terminal);
}

TEST(TerminalViewTest, TheAlternateScreenTurnsTheWheelIntoArrowsOrReports) {
  ViewFixture f;
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "x\r\n";
  // The 40 lines leave a scrollback on the main screen for the last turn of the wheel.
  f.terminal.write(lines + "\x1b[?1049h");
  auto wheel = [&](int delta) {
    // The pixel delta is null, so the angle decides: 40 is one line, and a full notch of 120 is
    // three.
    QWheelEvent event(QPointF(f.cellCenter(4, 9)), f.view()->mapToGlobal(QPointF(f.cellCenter(4, 9))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.view(), &event);
  };
  wheel(40);  // one line
  EXPECT_EQ(f.sent, "\x1b[A");
  EXPECT_EQ(f.view()->scrollOffset(), 0);
  f.sent.clear();
  wheel(-40);
  EXPECT_EQ(f.sent, "\x1b[B");
  f.sent.clear();
  f.terminal.write("\x1b[?1000h\x1b[?1006h");
  wheel(40);
  EXPECT_EQ(f.sent, "\x1b[<64;5;10M");
  f.terminal.write("\x1b[?1000l\x1b[?1049l");
  f.sent.clear();
  wheel(120);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.view()->scrollOffset(), 3);
}

TEST(TerminalViewTest, TheSecondaryButtonRunsThePageAction) {
  ViewFixture f;
  f.mouse(QEvent::MouseButtonPress, f.cellCenter(1, 1), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(f.secondary, 1);
}

}  // namespace
}  // namespace tarnwick::app
