#include <stdlib.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/timer_clock.h"
#include "platform/gui/window.h"
#include "platform/gui/window_class.h"

namespace tarnwick::platform::gui {
namespace {

intptr_t countingProcedure(WindowHandle window, const Message& message) {
  if (message.kind == MessageKind::Timer) ++*static_cast<int*>(windowUserData(window));
  return defaultWindowProcedure(window, message);
}

TEST(WindowTest, TimersDeliverTimerMessagesUntilKilled) {
  application();
  TempFolder runtime;  // windows with a class and title get their socket there
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  VirtualTimerClock clock;
  setTimerClockForTesting(&clock);
  ASSERT_TRUE(registerWindowClass(WindowClass{"TIMER_TEST", &countingProcedure, {}}));
  CreateWindowParams params;
  params.className = "TIMER_TEST";
  params.title = "timers";
  auto window = createWindow(params);
  ASSERT_TRUE(window);
  int ticks = 0;
  setWindowUserData(window, &ticks);
  ASSERT_TRUE(setTimer(window, 7, std::chrono::milliseconds(200)));
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(ticks, 5);
  ASSERT_TRUE(killTimer(window, 7));
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(ticks, 5);
  setTimer(window, 8, std::chrono::milliseconds(200));
  destroyWindow(window);
  EXPECT_EQ(clock.activeTimers(), 0u);
  EXPECT_FALSE(isWindow(window));
  setTimerClockForTesting(nullptr);
  unregisterWindowClass("TIMER_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

// The runner gives the keyboard to the engine's child window whenever its frame is activated;
// the field a user was typing in (or that a page opened with) must keep it then.
TEST(WindowTest, FocusGivenToAWindowStaysOnTheControlInsideThatHadIt) {
  application();
  CreateWindowParams frameParams;
  frameParams.frame = {0, 0, 300, 200};
  frameParams.visible = true;
  auto frame = createWindow(frameParams);
  ASSERT_TRUE(frame);
  CreateWindowParams childParams;
  childParams.frame = {0, 0, 300, 200};
  childParams.visible = true;
  childParams.parent = frame;
  auto child = createWindow(childParams);
  ASSERT_TRUE(child);
  QWidget* content = widgetForWindow(child);
  auto* button = new QPushButton("OK", content);
  auto* field = new QLineEdit(content);
  button->show();
  field->show();
  field->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(content->window()->focusWidget(), field);
  ASSERT_TRUE(setFocus(child));
  EXPECT_EQ(content->window()->focusWidget(), field);
  // With nothing focused inside, the window itself takes the keyboard.
  field->clearFocus();
  ASSERT_TRUE(setFocus(child));
  EXPECT_EQ(content->window()->focusWidget(), content);
  destroyWindow(frame);
}

}  // namespace
}  // namespace tarnwick::platform::gui
