// The remote-desktop window as a person uses it, on the stand-in core: the toolbar's menus
// and their nested submenus opened by clicking where they show, the whole remote screen in a
// first session, the floating chat, the connection's tab badge and the print-job question.
#include <gtest/gtest.h>

#include <QWheelEvent>

#include <QScrollArea>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <set>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/shell/shared_state.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/frame/remote_input.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/scale_controls.h"
#include "app/models/canvas_model.h"
#include "app/models/chat_model.h"
#include "app/models/input_model.h"
#include "app/window/state_global.h"
#include "app/pages/session/tests/remote_window_fixture.h"

namespace tarnwick::app::remote_session_use_test {
namespace {

using testing::RemoteWindow;
using Json = base::Json;
constexpr const char* kSessionPeer = testing::kRemotePeer;

QString nameOf(QWidget* w) {
  if (auto* b = dynamic_cast<toolbar::IconMenuButton*>(w)) return QString::fromStdString(b->tooltipText());
  if (auto* s = dynamic_cast<toolbar::SubmenuButton*>(w)) return s->label();
  if (auto* l = w->findChild<QLabel*>(); l && !l->text().isEmpty()) return l->text();
  return w->objectName();
}

// Whether a widget shows whole: shown, of a size one can click, inside the screen, inside
// every widget around it up to its window, and with none of its labels cut.
::testing::AssertionResult showsWhole(QWidget* w, bool onScreen = true) {
  const QString name = nameOf(w);
  if (!w->isVisible()) return ::testing::AssertionFailure() << name.toStdString() << " is hidden";
  if (w->width() < 12 || w->height() < 12)
    return ::testing::AssertionFailure() << name.toStdString() << " is " << w->width() << "x" << w->height();
  const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
  if (onScreen && !w->screen()->geometry().contains(global))
    return ::testing::AssertionFailure() << name.toStdString() << " leaves the screen";
  if (!w->isWindow())
    for (QWidget* around = w->parentWidget(); around; around = around->parentWidget()) {
      if (!around->rect().contains(QRect(w->mapTo(around, QPoint(0, 0)), w->size())))
        return ::testing::AssertionFailure() << name.toStdString() << " is cut by " << around->objectName().toStdString();
      if (around->isWindow()) break;
    }
  for (QLabel* label : w->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
    if (label->width() < label->fontMetrics().horizontalAdvance(label->text()))
      return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" is cut";
  }
  return ::testing::AssertionSuccess();
}

template <class T>
std::vector<T*> shownOfType(QWidget* root) {
  std::vector<T*> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) out.push_back(t);
  return out;
}

// The window fits the test's screen (800 by 600), so that whatever leaves the window also
// leaves the screen.
struct Session : RemoteWindow {
  explicit Session(QSize size = QSize(780, 560), const char* peer = nullptr)
      : RemoteWindow(Json{{"type", 0}, {"id", kSessionPeer}, {"windowId", 1}}, size, peer) {}
  // A moment for the menus to fill in what they read from the core.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    w.pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
  }
  void click(QWidget* target) {
    QTest::mouseMove(target, target->rect().center());
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle();
  }
  toolbar::IconSubmenuButton* button(const std::string& tooltip) {
    for (auto* b : shownOfType<toolbar::IconSubmenuButton>(page()->toolbar()))
      if (b->tooltipText() == tooltip) return b;
    return nullptr;
  }
  // Opens a nested submenu of an open menu by clicking its entry.
  toolbar::ToolbarMenuPanel* openSubmenu(toolbar::ToolbarMenuPanel* menu, const QString& label) {
    for (auto* entry : shownOfType<toolbar::SubmenuButton>(menu))
      if (entry->label() == label) {
        click(entry);
        return entry->submenu();
      }
    return nullptr;
  }
};

TEST(RemoteSessionUseTest, EveryToolbarMenuAndNestedSubmenuOpensWithItsEntriesShownWhole) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(t.w.pumpUntil([&] { return page->toolbar() && page->toolbar()->isVisible(); }));
  t.settle();
  const auto buttons = shownOfType<toolbar::IconSubmenuButton>(page->toolbar());
  ASSERT_GE(buttons.size(), 4u);
  std::set<std::string> submenus;
  for (auto* button : buttons) {
    SCOPED_TRACE(button->tooltipText());
    EXPECT_TRUE(showsWhole(button));
    t.click(button);
    auto* menu = button->menu();
    ASSERT_TRUE(menu && menu->isVisible());
    const auto entries = shownOfType<toolbar::ToolbarMenuEntry>(menu);
    EXPECT_FALSE(entries.empty());
    for (auto* entry : entries) EXPECT_TRUE(showsWhole(entry));
    for (auto* entry : shownOfType<toolbar::SubmenuButton>(menu)) {
      SCOPED_TRACE(entry->label().toStdString());
      submenus.insert(entry->label().toStdString());
      t.click(entry);
      auto* submenu = entry->submenu();
      ASSERT_TRUE(submenu && submenu->isVisible());
      EXPECT_TRUE(showsWhole(submenu));
      const auto choices = shownOfType<toolbar::ToolbarMenuEntry>(submenu);
      EXPECT_FALSE(choices.empty());
      for (auto* choice : choices) EXPECT_TRUE(showsWhole(choice));
      QTest::keyClick(submenu, Qt::Key_Escape);
    }
    QTest::keyClick(menu, Qt::Key_Escape);
    t.settle();
  }
  for (const char* label : {"Image Quality", "Codec", "Resolution"}) EXPECT_TRUE(submenus.count(label)) << label;
}


TEST(RemoteSessionUseTest, AChoiceInANestedSubmenuReachesTheCore) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Display Settings") != nullptr; }));
  t.click(t.button("Display Settings"));
  // A choice closes the menus, which may delete them.
  QPointer<toolbar::ToolbarMenuPanel> quality = t.openSubmenu(t.button("Display Settings")->menu(), "Image Quality");
  ASSERT_NE(quality, nullptr);
  toolbar::RdoMenuButtonBase* balanced = nullptr;
  for (auto* entry : shownOfType<toolbar::RdoMenuButtonBase>(quality))
    if (nameOf(entry) == "Balanced") balanced = entry;
  ASSERT_NE(balanced, nullptr);
  t.click(balanced);
  EXPECT_TRUE(!quality || !quality->isVisible());
  ASSERT_TRUE(t.w.pumpUntil([&] {
    for (const auto& c : t.w.callsOf("session_set_image_quality"))
      if (c["value"] == "balanced") return true;
    return false;
  }));
}

// The buttons of the bar, each whole and none over another, the bar inside the page.
::testing::AssertionResult barFits(RemotePage* page) {
  const auto buttons = shownOfType<toolbar::IconMenuButton>(page->toolbar());
  if (buttons.empty()) return ::testing::AssertionFailure() << "no buttons";
  // (The window is wider than the test's screen here: a bar this long needs it.)
  for (auto* b : buttons)
    if (auto whole = showsWhole(b, /*onScreen=*/false); !whole) return whole;
  for (size_t i = 0; i < buttons.size(); ++i)
    for (size_t j = i + 1; j < buttons.size(); ++j) {
      const QRect a(buttons[i]->mapToGlobal(QPoint(0, 0)), buttons[i]->size());
      const QRect b(buttons[j]->mapToGlobal(QPoint(0, 0)), buttons[j]->size());
      if (a.intersects(b))
        return ::testing::AssertionFailure() << buttons[i]->tooltipText() << " lies over " << buttons[j]->tooltipText();
    }
  if (!page->rect().contains(page->toolbar()->geometry())) return ::testing::AssertionFailure() << "the bar leaves the page";
  return ::testing::AssertionSuccess();
}

// The bar docked at the top in the middle (the default) stands centred over the page.
::testing::AssertionResult barCentred(RemotePage* page) {
  const QRect bar = page->toolbar()->geometry();
  const int off = bar.x() + bar.width() / 2 - page->toolbar()->parentWidget()->width() / 2;
  if (std::abs(off) > 1) return ::testing::AssertionFailure() << "the bar stands " << off << " px off the centre";
  return ::testing::AssertionSuccess();
}

toolbar::IconMenuButton* plainButton(RemotePage* page, const std::string& tooltip) {
  for (auto* b : shownOfType<toolbar::IconMenuButton>(page->toolbar()))
    if (b->tooltipText() == tooltip) return b;
  return nullptr;
}

TEST(RemoteSessionUseTest, TheBarMakesRoomWhenALabelChangesOrAVoiceCallAddsAButtonAndStaysCentred) {
  Session t(QSize(1300, 740));
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(page, "Pin Toolbar") != nullptr; }));
  t.settle();
  EXPECT_TRUE(barFits(page));
  t.click(plainButton(page, "Pin Toolbar"));
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(page, "Unpin Toolbar") != nullptr; }));
  t.settle();
  EXPECT_TRUE(barFits(page));
  t.click(plainButton(page, "Start session recording"));
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(page, "Stop session recording") != nullptr; }));
  t.settle();
  EXPECT_TRUE(barFits(page));
  t.click(t.button("Chat"));
  for (auto* entry : shownOfType<toolbar::MenuButton>(t.button("Chat")->menu()))
    if (nameOf(entry) == "Voice call") {
      t.click(entry);
      break;
    }
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Voice call") != nullptr; }));
  t.settle();
  EXPECT_TRUE(barFits(page));
  EXPECT_TRUE(barCentred(page));
  // The call ends: its button goes and the bar, narrower now, is centred again.
  t.click(t.button("Voice call"));
  ASSERT_TRUE(t.button("Voice call")->menu());
  t.click(t.button("Voice call")->menu()->entries().back());
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Voice call") == nullptr; }));
  t.settle();
  EXPECT_TRUE(barFits(page));
  EXPECT_TRUE(barCentred(page));
  t.click(plainButton(page, "Stop session recording"));
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(page, "Start session recording") != nullptr; }));
  t.settle();
  EXPECT_TRUE(barCentred(page));
}

// The toolbar's Close asks for the end-of-connection note: typed and sent with one click on
// OK, it is uploaded once and the session's tab closes.
TEST(RemoteSessionUseTest, OneOkOfTheEndNoteUploadsTheNoteOnce) {
  Session t(QSize(1300, 740));
  ASSERT_TRUE(t.firstImage());
  ASSERT_TRUE(QCoro::waitFor(t.page()->ffi()->core()->mainSetLocalOption("allow-ask-for-note", "Y")));
  t.w.standin().answer("session_get_audit_server_sync", {{"value", "https://audit.invalid/api/audit/conn"}}, -1);
  t.w.standin().answer("session_get_audit_guid", {{"value", "guid-1"}}, -1);
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(t.page(), "Close") != nullptr; }));
  t.click(plainButton(t.page(), "Close"));
  QPlainTextEdit* note = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] {
    for (auto* w : QApplication::topLevelWidgets())
      if (auto* n = w->findChild<QPlainTextEdit*>("noteField"); n && n->isVisible()) note = n;
    return note != nullptr;
  }));
  note->setFocus();
  QTest::keyClicks(note, "printer fixed");
  QPushButton* ok = nullptr;
  for (auto* b : note->window()->findChildren<QPushButton*>())
    if (b->isVisible() && b->text() == "OK") ok = b;
  ASSERT_NE(ok, nullptr);
  t.click(ok);
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.state->tabController().length() == 0; }));
  t.settle();
  const auto uploads = std::count_if(t.w.lines.begin(), t.w.lines.end(), [](const std::string& l) {
    return l.rfind("Updating audit note for GUID: guid-1, note: printer fixed", 0) == 0;
  });
  EXPECT_EQ(uploads, 1);
}

TEST(RemoteSessionUseTest, ABarLongerThanANarrowViewScrollsWithTheUsualWheel) {
  Session t(QSize(360, 560));
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(page, "Pin Toolbar") != nullptr; }));
  t.settle();
  auto* scroll = page->findChild<QScrollArea*>("remote_toolbar_scroll");
  ASSERT_TRUE(scroll);
  QScrollBar* along = scroll->horizontalScrollBar();
  ASSERT_GT(along->maximum(), 0) << "the bar fits the view: nothing to scroll";
  const int before = along->value();
  QWidget* target = scroll->viewport();
  const QPointF at = QRectF(target->rect()).center();
  QWheelEvent down(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &down);
  EXPECT_GT(along->value(), before);
}

// A peer opened for the first time has no view style of its own: its whole screen shows,
// before and after the window is resized.
TEST(RemoteSessionUseTest, AFirstSessionOfAPeerShowsTheWholeRemoteScreen) {
  Session t(QSize(1300, 740));
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  auto& canvas = page->ffi()->canvasModel();
  auto wholeScreenShows = [&] {
    const QSize view = page->size();
    const auto& rect = page->ffi()->ffiModel().rect;
    if (!rect) return false;
    const QRectF image(canvas.x, canvas.y, rect->width() * canvas.scale, rect->height() * canvas.scale);
    return !view.isEmpty() && image.width() > view.width() / 2.0 && QRectF(QPointF(0, 0), QSizeF(view)).adjusted(-1, -1, 1, 1).contains(image);
  };
  EXPECT_TRUE(t.w.pumpUntil(wholeScreenShows)) << canvas.x << "," << canvas.y << " x" << canvas.scale << " in "
                                                << page->width() << "x" << page->height();
  t.w.host.rootWidget()->resize(900, 900);
  EXPECT_TRUE(t.w.pumpUntil(wholeScreenShows)) << canvas.x << "," << canvas.y << " x" << canvas.scale;
}

// The display menu marks the scale in force, in a first session too, where the core keeps
// no view style for the peer and the whole screen shows.
TEST(RemoteSessionUseTest, TheDisplayMenuMarksTheScaleInForce) {
  for (const char* userDefault : {"", "original"}) {
    SCOPED_TRACE(userDefault);
    Session t;
    if (*userDefault)
      QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetUserDefaultOption("view_style", userDefault));
    ASSERT_TRUE(t.firstImage());
    auto& canvas = t.page()->ffi()->canvasModel();
    ASSERT_TRUE(t.w.pumpUntil([&] { return !canvas.lastViewStyle.style.empty() && t.button("Display Settings"); }));
    t.click(t.button("Display Settings"));
    // Under the original scale the scroll styles show too, the canvas's own marked.
    const std::set<QString> expected = *userDefault ? std::set<QString>{"Scale original", "Scroll automatically"}
                                                    : std::set<QString>{"Scale adaptive"};
    std::set<QString> selected;
    ASSERT_TRUE(t.w.pumpUntil([&] {
      selected.clear();
      for (auto* entry : shownOfType<toolbar::RdoMenuButtonBase>(t.button("Display Settings")->menu()))
        if (entry->selected()) selected.insert(nameOf(entry));
      return selected.size() == expected.size();
    }));
    EXPECT_EQ(selected, expected);
  }
}

// Under the original scale the display menu starts with "Adjust Window": an entry drawn as
// the others are (as wide as the menu, its text where theirs is), whose choice fits the
// window and closes the menu.
TEST(RemoteSessionUseTest, AdjustWindowIsAnEntryOfTheMenuThatClosesItWhenChosen) {
  Session t;
  // A screen with room for the whole remote display, and the window's frame around its view.
  auto rect = [](int64_t l, int64_t top, int64_t w, int64_t h) {
    engine::EncodableMap m;
    m[engine::EncodableValue("left")] = engine::EncodableValue(l);
    m[engine::EncodableValue("top")] = engine::EncodableValue(top);
    m[engine::EncodableValue("width")] = engine::EncodableValue(w);
    m[engine::EncodableValue("height")] = engine::EncodableValue(h);
    return engine::EncodableValue(std::move(m));
  };
  auto& answers = t.w.host.recorder().answers;
  answers["getWindowInfo"] = [rect](const engine::EncodableValue&) {
    engine::EncodableMap screen, info;
    screen[engine::EncodableValue("frame")] = rect(0, 0, 5000, 4000);
    screen[engine::EncodableValue("visibleFrame")] = rect(0, 0, 5000, 4000);
    screen[engine::EncodableValue("scaleFactor")] = engine::EncodableValue(1.0);
    info[engine::EncodableValue("screen")] = engine::EncodableValue(std::move(screen));
    return engine::EncodableValue(std::move(info));
  };
  answers["getFrame"] = [rect](const engine::EncodableValue&) { return rect(100, 100, 800, 600); };
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetUserDefaultOption("view_style", "original"));
  ASSERT_TRUE(t.firstImage());
  auto& canvas = t.page()->ffi()->canvasModel();
  ASSERT_TRUE(t.w.pumpUntil([&] { return !canvas.lastViewStyle.style.empty() && t.button("Display Settings"); }));
  t.click(t.button("Display Settings"));
  toolbar::ToolbarMenuPanel* menu = t.button("Display Settings")->menu();
  ASSERT_TRUE(menu);
  toolbar::MenuButton* adjust = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] {
    for (auto* entry : shownOfType<toolbar::MenuButton>(menu))
      if (nameOf(entry) == "Adjust Window") adjust = entry;
    return adjust != nullptr;
  }));
  toolbar::RdoMenuButtonBase* original = nullptr;
  for (auto* entry : shownOfType<toolbar::RdoMenuButtonBase>(menu))
    if (nameOf(entry) == "Scale original") original = entry;
  ASSERT_TRUE(original);
  EXPECT_TRUE(showsWhole(adjust));
  const QRect a(adjust->mapTo(menu, QPoint(0, 0)), adjust->size()), o(original->mapTo(menu, QPoint(0, 0)), original->size());
  EXPECT_EQ(a.left(), o.left());
  EXPECT_EQ(a.width(), o.width());
  QLabel* label = adjust->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_LT(label->mapTo(adjust, QPoint(0, 0)).x(), 24);  // starts at the entry's left, not centred
  t.w.host.recorder().calls.clear();
  t.click(adjust);
  EXPECT_TRUE(t.w.pumpUntil([&] {
    auto* open = t.button("Display Settings")->menu();
    return !open || !open->isVisible();
  })) << "the menu stays open";
  EXPECT_TRUE(t.w.pumpUntil([&] {
    for (const auto& c : t.w.host.recorder().calls)
      if (c.method == "setFrame") return true;
    return false;
  })) << "the window is not fitted";
}

// "Show my cursor" and "Trackpad speed" stand indented under "View Mode": the whole entry
// moves, its check box with its text.
TEST(RemoteSessionUseTest, TheIndentedKeyboardEntriesMoveTheirCheckBoxWithTheirText) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Keyboard Settings") != nullptr; }));
  t.click(t.button("Keyboard Settings"));
  toolbar::ToolbarMenuPanel* menu = t.button("Keyboard Settings")->menu();
  ASSERT_TRUE(menu);
  auto entry = [&](const char* name) -> QWidget* {
    QWidget* found = nullptr;
    t.w.pumpUntil([&] { return (found = menu->findChild<QWidget*>(name)) && found->isVisible(); });
    return found;
  };
  // The left end of what an entry draws (its check box) and of its text.
  auto drawnFrom = [](QWidget* w) {
    const QImage image = w->grab().toImage();
    const QRgb ground = image.pixel(image.width() - 1, 0);
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != ground) return x / int(w->devicePixelRatioF());
    return -1;
  };
  auto textFrom = [](QWidget* w) {
    QLabel* label = w->findChild<QLabel*>();
    return label ? label->mapTo(w, QPoint(0, 0)).x() : -1;
  };
  QWidget* viewMode = entry("viewMode");
  QWidget* cursor = entry("showMyCursor");
  QWidget* speed = entry("trackpadSpeed");
  ASSERT_TRUE(viewMode && cursor && speed);
  EXPECT_EQ(drawnFrom(cursor), drawnFrom(viewMode) + 26);
  EXPECT_EQ(textFrom(cursor) - drawnFrom(cursor), textFrom(viewMode) - drawnFrom(viewMode));
  EXPECT_GE(textFrom(speed), 26);
}

// "Scale custom" chosen under another scale keeps the menu open and shows the custom-scale
// controls in it; chosen again, it closes the menu.
TEST(RemoteSessionUseTest, ChoosingTheCustomScaleShowsItsControlsInTheOpenMenu) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  auto& canvas = t.page()->ffi()->canvasModel();
  ASSERT_TRUE(t.w.pumpUntil([&] { return canvas.lastViewStyle.style == "adaptive" && t.button("Display Settings"); }));
  auto customEntry = [&]() -> toolbar::RdoMenuButtonBase* {
    auto* menu = t.button("Display Settings")->menu();
    if (!menu) return nullptr;
    for (auto* entry : shownOfType<toolbar::RdoMenuButtonBase>(menu))
      if (nameOf(entry) == "Scale custom") return entry;
    return nullptr;
  };
  t.click(t.button("Display Settings"));
  ASSERT_TRUE(t.w.pumpUntil([&] { return customEntry() != nullptr; }));
  QPointer<toolbar::ToolbarMenuPanel> menu = t.button("Display Settings")->menu();
  t.click(customEntry());
  ASSERT_TRUE(t.w.pumpUntil([&] { return canvas.lastViewStyle.style == "custom"; }));
  CustomScaleMenuControls* controls = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] {
    if (!menu || !menu->isVisible()) return false;
    const auto shown = shownOfType<CustomScaleMenuControls>(menu);
    controls = shown.empty() ? nullptr : shown.front();
    return controls != nullptr;
  })) << "the menu " << (menu && menu->isVisible() ? "shows no controls" : "closed");
  t.settle();
  ASSERT_TRUE(menu && menu->isVisible());
  EXPECT_TRUE(showsWhole(menu));
  EXPECT_TRUE(showsWhole(controls));
  const QRect window(t.w.host.rootWidget()->mapToGlobal(QPoint(0, 0)), t.w.host.rootWidget()->size());
  EXPECT_TRUE(window.contains(QRect(controls->mapToGlobal(QPoint(0, 0)), controls->size())));
  ASSERT_NE(customEntry(), nullptr);
  EXPECT_TRUE(customEntry()->selected());
  // The slider gives the thumb room to travel: a 20-pixel drag from where the thumb stands
  // moves the scale by a step of the kind a person means, not across most of its range.
  auto* slider = controls->findChild<ValueSlider*>();
  ASSERT_NE(slider, nullptr);
  EXPECT_GE(slider->width() - slider->thumb().width, ValueSlider::kMinTravel);
  const double before = slider->fraction();
  const int at = int(std::lround(slider->thumb().width / 2 + before * (slider->width() - slider->thumb().width)));
  const int y = slider->height() / 2;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(at, y));
  QMouseEvent drag(QEvent::MouseMove, QPointF(at + 20, y), slider->mapToGlobal(QPointF(at + 20, y)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &drag);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(at + 20, y));
  const int from = CustomScaleControls::_mapPosToPercent(before), to = CustomScaleControls::_mapPosToPercent(slider->fraction());
  EXPECT_GT(to, from);
  EXPECT_LE(to - from, 160) << from << "% became " << to << "%";
  // The scroll styles rebuild the open menu the same way: "Scroll at the edges" shows its
  // thickness control, "Scroll bars" from there hides it, and the menu stays open throughout.
  ASSERT_TRUE(t.w.pumpUntil([&] { return canvas.imageOverflow.get(); }));
  auto scrollEntry = [&](const QString& label) -> toolbar::RdoMenuButtonBase* {
    if (!menu) return nullptr;
    for (auto* entry : shownOfType<toolbar::RdoMenuButtonBase>(menu))
      if (nameOf(entry) == label && entry->entryEnabled()) return entry;
    return nullptr;
  };
  for (const auto& [label, control] : {std::pair{"Scroll at the edges", true}, std::pair{"Scroll bars", false}}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(t.w.pumpUntil([&] { return scrollEntry(label) != nullptr; }));
    t.click(scrollEntry(label));
    ASSERT_TRUE(t.w.pumpUntil([&] {
      return menu && menu->isVisible() && scrollEntry(label) && scrollEntry(label)->selected() &&
             shownOfType<EdgeThicknessControl>(menu).empty() != control;
    })) << "the menu " << (menu && menu->isVisible() ? "is open" : "closed");
    if (control) {
      EXPECT_TRUE(showsWhole(shownOfType<EdgeThicknessControl>(menu).front()));
    }
  }
  // Already chosen, "Scale custom" closes the menu.
  ASSERT_NE(customEntry(), nullptr);
  t.click(customEntry());
  EXPECT_TRUE(!menu || !menu->isVisible());
}

TEST(RemoteSessionUseTest, TheUsersDefaultViewStyleReachesANewPeersCanvas) {
  Session t;
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetUserDefaultOption("view_style", "original"));
  ASSERT_TRUE(t.firstImage());
  auto& canvas = t.page()->ffi()->canvasModel();
  EXPECT_TRUE(t.w.pumpUntil([&] { return canvas.lastViewStyle.style == "original"; }));
  EXPECT_DOUBLE_EQ(canvas.scale, 1.0);
}

TEST(RemoteSessionUseTest, TextChatFromTheToolbarAndAMessageFromThePeerShowTheFloatingChat) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  auto& chat = page->ffi()->chatModel();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Chat") != nullptr; }));
  t.click(t.button("Chat"));
  toolbar::MenuButton* text = nullptr;
  for (auto* entry : shownOfType<toolbar::MenuButton>(t.button("Chat")->menu()))
    if (nameOf(entry) == "Text chat") text = entry;
  ASSERT_NE(text, nullptr);
  t.click(text);
  ASSERT_TRUE(chat.chatWindowShown());
  QWidget* window = chat.chatWindow();
  EXPECT_TRUE(showsWhole(window));
  EXPECT_TRUE(page->isAncestorOf(window));
  // The chat window stands above the picture and the toolbar.
  QWidget* top = page->window()->childAt(page->window()->mapFromGlobal(window->mapToGlobal(window->rect().center())));
  EXPECT_TRUE(top == window || window->isAncestorOf(top)) << (top ? top->objectName().toStdString() : "nothing");
  // A press beside it gives the picture back.
  QWidget* picture = page->pointerRegion();
  const QPoint beside = picture->mapToGlobal(QPoint(picture->width() - 40, picture->height() - 40));
  QWidget* under = QApplication::widgetAt(beside);
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(beside));
  t.settle();
  EXPECT_FALSE(chat.chatWindowFocused.get());
  // Closed, a message from the peer opens it again with the message in it.
  chat.hideChatWindowOverlay();
  t.settle();
  ASSERT_FALSE(chat.chatWindowShown());
  t.w.standin().sessionEvent(page->sessionId().c_str(), Json{{"name", "chat_client_mode"}, {"text", "hello from the peer"}}.dump().c_str());
  ASSERT_TRUE(t.w.pumpUntil([&] { return chat.chatWindowShown(); }));
  t.settle();
  bool seen = false;
  for (QLabel* label : chat.chatWindow()->findChildren<QLabel*>())
    seen = seen || (label->isVisible() && label->text().contains("hello from the peer"));
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tarnwick::app::remote_session_use_test

namespace tarnwick::app::remote_session_use_test {
namespace {

// Once the connection is up, the tab shows how it runs (with the peer's fingerprint as its
// tooltip) and a right click on the tab opens its menu.
TEST(RemoteSessionUseTest, TheTabShowsTheConnectionAndARightClickOpensItsMenu) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  QWidget* root = t.w.host.rootWidget();
  auto* tab = root->findChild<QWidget*>(QString("tab:") + kSessionPeer);
  ASSERT_NE(tab, nullptr);
  QLabel* badge = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] {
    badge = tab->findChild<QLabel*>("connection-badge");
    return badge && badge->isVisible();
  }));
  EXPECT_TRUE(showsWhole(badge));
  EXPECT_TRUE(badge->toolTip().contains("Fingerprint")) << badge->toolTip().toStdString();
  QTest::mouseClick(tab, Qt::RightButton, {}, tab->rect().center());
  t.settle();
  QMenu* menu = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "remote-tab-menu" && w->isVisible()) menu = qobject_cast<QMenu*>(w);
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  for (QAction* a : menu->actions()) entries << a->text();
  EXPECT_TRUE(entries.contains("Copy Fingerprint")) << entries.join(", ").toStdString();
  EXPECT_TRUE(entries.contains("Hide Toolbar")) << entries.join(", ").toStdString();
  menu->close();
}

// The peer prints to this computer as the session starts: the question stays until answered,
// through the first picture.
TEST(RemoteSessionUseTest, AnIncomingPrintJobOutlivesTheFirstImage) {
  Session t;
  ASSERT_TRUE(t.described());
  RemotePage* page = t.page();
  t.w.standin().sessionEvent(page->sessionId().c_str(),
                             Json{{"name", "printer_request"}, {"id", 1}, {"path", "C:\\Users\\Public\\job-1.xps"}}.dump().c_str());
  QWidget* dialog = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] { return (dialog = page->findChild<QWidget*>("printJobDialog")) && dialog->isVisible(); }));
  ASSERT_TRUE(t.firstImage());
  t.settle();
  QPointer<QWidget> kept = page->findChild<QWidget*>("printJobDialog");
  ASSERT_TRUE(kept && kept->isVisible());
  EXPECT_TRUE(showsWhole(kept));
  // It stands on its card, not on the bare picture: the window shows the dialog's background
  // along the inside of its top edge, where nothing else is drawn.
  QWidget* window = page->window();
  const QImage seen = window->grab(QRect(kept->mapTo(window, QPoint(0, 0)), kept->size())).toImage();
  const QColor card = QColor::fromRgba(t.w.shell().theme().current().dialogBackground);
  int onCard = 0;
  for (int x = seen.width() / 4; x < seen.width() * 3 / 4; ++x) onCard += seen.pixelColor(x, 4).rgb() == card.rgb();
  EXPECT_GT(onCard, seen.width() / 2 - 4) << "the dialog has no card behind it";
}

}  // namespace
}  // namespace tarnwick::app::remote_session_use_test

namespace tarnwick::app::remote_session_use_test {
namespace {

QWidget* mobileBar(RemotePage* page) {
  for (QWidget* w : page->findChildren<QWidget*>("mobileActions"))
    if (w->isVisible()) return w;
  return nullptr;
}

// An Android peer gets the bar of its navigation buttons over the picture; its hide button
// and the toolbar's "Mobile Actions" turn it off and on, and the choice is kept.
TEST(RemoteSessionUseTest, AnAndroidPeerShowsItsButtonBarWhichTheUserHidesAndBringsBack) {
  Session t(QSize(780, 560), R"({"platform": "Android"})");
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(t.w.pumpUntil([&] { return mobileBar(page) != nullptr; }));
  QWidget* bar = mobileBar(page);
  EXPECT_TRUE(showsWhole(bar));
  for (const char* name : {"mobileBack", "mobileHome", "mobileRecent", "mobileHide"}) {
    auto* button = bar->findChild<QToolButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->icon().isNull()) << name;
    EXPECT_TRUE(showsWhole(button)) << name;
  }
  t.click(bar->findChild<QToolButton*>("mobileHome"));
  // Home is a tap of the middle button on the peer.
  EXPECT_TRUE(t.w.pumpUntil([&] {
    for (const auto& c : t.w.callsOf("session_send_mouse"))
      if (c["msg"].get<std::string>().find("wheel") != std::string::npos) return true;
    return false;
  }));
  t.click(bar->findChild<QToolButton*>("mobileHide"));
  EXPECT_EQ(mobileBar(page), nullptr);
  bool stored = false;
  for (const auto& c : t.w.callsOf("set_local_ui_option")) stored = stored || (c["k"] == "showMobileActions" && c["v"] == "N");
  EXPECT_TRUE(stored);
  ASSERT_TRUE(t.w.pumpUntil([&] { return plainButton(page, "Mobile Actions") != nullptr; }));
  t.click(plainButton(page, "Mobile Actions"));
  EXPECT_TRUE(t.w.pumpUntil([&] { return mobileBar(page) != nullptr; }));
}

// Relative mouse mode on: the tab strip says so, and how to leave it.
TEST(RemoteSessionUseTest, TheTabStripShowsTheRelativeMouseModeBadge) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  QWidget* root = t.w.host.rootWidget();
  auto* hint = root->findChild<QWidget*>("relative-mouse-hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(hint->isVisible());
  // What the input model records while the mode is on for the peer.
  auto& active = t.w.window->stateGlobal().relativeMouseActive;
  active.set({{kSessionPeer, true}});
  ASSERT_TRUE(t.w.pumpUntil([&] { return hint->isVisible(); }));
  EXPECT_TRUE(showsWhole(hint->findChild<QWidget*>("relative-mouse-badge")));
  active.set({});
  EXPECT_TRUE(t.w.pumpUntil([&] { return !hint->isVisible(); }));
}

}  // namespace
}  // namespace tarnwick::app::remote_session_use_test

namespace tarnwick::app::remote_session_use_test {
namespace {

constexpr const char* kTwoDisplays =
    R"({"displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}, {"x": 1920, "y": 0, "width": 1280, "height": 1024}]})";

// The bounding box of what a widget paints opaquely, or only of its near-white pixels (the
// boxes of the display map that are not the current display).
QRect paintedBox(QWidget* w, bool whiteOnly = false) {
  const QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool white = c.red() > 235 && c.green() > 235 && c.blue() > 235;
      if (c.alpha() > 200 && (!whiteOnly || white)) box |= QRect(x, y, 1, 1);
    }
  return box;
}

// Drags the toolbar's grip with the mouse to a point of the view, through the moves between.
void dragGrip(Session& t, RemoteToolbar* bar, QPoint toInView, bool release = true) {
  QWidget* grip = bar->handle()->grip();
  QWidget* view = bar->view();
  const QPoint start = grip->rect().center();
  QTest::mousePress(grip, Qt::LeftButton, {}, start);
  const QPoint from = view->mapFromGlobal(grip->mapToGlobal(start));
  for (int step = 1; step <= 8; ++step) {
    const QPoint at = from + (toInView - from) * step / 8;
    QTest::mouseMove(grip, grip->mapFromGlobal(view->mapToGlobal(at)));
  }
  if (release) {
    QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->mapFromGlobal(view->mapToGlobal(toInView)));
    t.settle();
  }
}

// With docking at any edge allowed, the bar dragged to the left edge stands there as a
// column, and the monitor menu in it turns as a whole: taller than wide, its map turned too,
// and its submenu opens beside the bar with its entries whole.
TEST(RemoteSessionUseTest, DraggedToASideEdgeTheBarStandsThereAndItsMonitorMenuTurnsAsAWhole) {
  Session t(QSize(780, 560), kTwoDisplays);
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  QCoro::waitFor(t.w.window->platformFFI().ffiBind()->mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y"));
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Select Monitor") != nullptr; }));
  // The setting is read again when the page changes.
  t.w.host.rootWidget()->resize(790, 560);
  RemoteToolbar* bar = page->toolbar();
  ASSERT_TRUE(t.w.pumpUntil([&] { return bar->anyEdge.get(); }));
  t.settle();
  auto* flat = t.button("Select Monitor");
  ASSERT_NE(flat, nullptr);
  const QSize flatSize = flat->size();
  EXPECT_GT(flatSize.width(), flatSize.height());
  // The second display's box: wider than tall, as the display is.
  const QRect flatMap = paintedBox(flat, /*whiteOnly=*/true);
  EXPECT_GT(flatMap.width(), flatMap.height());

  // Held over the left edge: the preview shows there and the strip is not drawn in its place.
  QWidget* view = bar->view();
  dragGrip(t, bar, QPoint(6, view->height() / 2), /*release=*/false);
  t.settle();
  ASSERT_TRUE(bar->preview() && bar->preview()->isVisible());
  EXPECT_EQ(bar->previewEdge.get(), ToolbarEdge::left);
  EXPECT_LT(bar->preview()->x(), 5);
  EXPECT_GT(bar->preview()->height(), bar->preview()->width());
  QPointer<QWidget> image = view->findChild<QWidget*>("remote_toolbar_drag_image");
  ASSERT_TRUE(image && image->isVisible());
  EXPECT_LT(image->x(), 40) << "the drag image stays under the pointer";
  EXPECT_TRUE(paintedBox(bar->handle()).isEmpty()) << "the strip still shows in its place";
  QWidget* grip = bar->handle()->grip();
  QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->mapFromGlobal(view->mapToGlobal(QPoint(6, view->height() / 2))));
  t.settle();

  ASSERT_EQ(bar->edge.get(), ToolbarEdge::left);
  EXPECT_FALSE(image && image->isVisible());
  EXPECT_FALSE(paintedBox(bar->handle()).isEmpty()) << "the strip is drawn again";
  ASSERT_TRUE(t.w.pumpUntil([&] { return bar->isVisible() && bar->x() == 0 && bar->height() > bar->width(); }));
  EXPECT_TRUE(barFits(page));
  auto* turned = t.button("Select Monitor");
  ASSERT_NE(turned, nullptr);
  EXPECT_EQ(turned->size(), flatSize.transposed());
  const QRect turnedMap = paintedBox(turned, /*whiteOnly=*/true);
  EXPECT_GT(turnedMap.height(), turnedMap.width());
  EXPECT_NEAR(turnedMap.height(), flatMap.width(), 2);
  t.click(turned);
  auto* menu = turned->menu();
  ASSERT_TRUE(menu && menu->isVisible());
  EXPECT_GE(menu->mapToGlobal(QPoint(0, 0)).x(), turned->mapToGlobal(QPoint(turned->width(), 0)).x() - 1)
      << "the submenu opens beside the button, away from the edge";
  const auto monitors = shownOfType<toolbar::IconMenuButton>(menu);
  ASSERT_GE(monitors.size(), 2u);
  for (auto* m : monitors) {
    EXPECT_TRUE(showsWhole(m));
    EXPECT_EQ(m->quarterTurns(), 0) << "the submenu itself is not turned";
  }
  QTest::keyClick(menu, Qt::Key_Escape);
  t.settle();
  // The display menu, taller than the room below its button, opens upwards as far as it
  // needs to end inside the window.
  t.click(t.button("Display Settings"));
  auto* display = t.button("Display Settings")->menu();
  ASSERT_TRUE(display && display->isVisible());
  t.settle();
  const QRect window(page->window()->mapToGlobal(QPoint(0, 0)), page->window()->size());
  const QRect shown(display->mapToGlobal(QPoint(0, 0)), display->size());
  EXPECT_GE(shown.top(), window.top());
  EXPECT_LE(shown.bottom(), window.bottom()) << shown.height() << " high, the window " << window.height();
  QTest::keyClick(display, Qt::Key_Escape);
}

// With "show_monitors_toolbar" the display buttons stand in the bar: on the right edge the
// row turned three quarters becomes a column with the first display at the bottom.
TEST(RemoteSessionUseTest, OnTheRightEdgeTheDisplayButtonsOfTheBarStandInATurnedColumn) {
  Session t(QSize(780, 560), kTwoDisplays);
  auto* core = t.w.window->platformFFI().ffiBind();
  QCoro::waitFor(core->mainSetUserDefaultOption("show_monitors_toolbar", "Y"));
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  RemoteToolbar* bar = page->toolbar();
  QCoro::waitFor(core->mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y"));
  // The setting is read again when the page changes.
  t.w.host.rootWidget()->resize(790, 560);
  ASSERT_TRUE(t.w.pumpUntil([&] { return bar->isVisible() && bar->anyEdge.get(); }));
  t.settle();
  QWidget* view = bar->view();
  dragGrip(t, bar, QPoint(view->width() - 6, view->height() / 2));
  ASSERT_EQ(bar->edge.get(), ToolbarEdge::right);
  ASSERT_TRUE(t.w.pumpUntil([&] { return bar->isVisible() && bar->x() + bar->width() == view->width(); }));
  t.settle();
  toolbar::IconMenuButton* first = page->toolbar()->findChild<toolbar::IconMenuButton*>("monitor_0");
  toolbar::IconMenuButton* second = page->toolbar()->findChild<toolbar::IconMenuButton*>("monitor_1");
  ASSERT_TRUE(first && second);
  for (auto* b : {first, second}) {
    EXPECT_TRUE(showsWhole(b));
    EXPECT_EQ(b->quarterTurns(), 3);
    // Its margins turned too: the wider ones now lie left and right.
    EXPECT_GT(b->width(), b->height());
  }
  EXPECT_GT(first->mapToGlobal(QPoint(0, 0)).y(), second->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_TRUE(barFits(page));
  // Clicking the second display shows it in this tab.
  t.click(second);
  EXPECT_TRUE(t.w.pumpUntil([&] {
    auto current = CurrentDisplayState::find(t.w.shell(), kSessionPeer);
    return current && current->get() == 1;
  }));
}

// Keyboard Settings -> Trackpad speed: the dialog shows its value whole, with no scroll bar.
TEST(RemoteSessionUseTest, TheTrackpadSpeedDialogShowsItsFieldWholeWithoutAScrollBar) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Keyboard Settings") != nullptr; }));
  t.click(t.button("Keyboard Settings"));
  toolbar::MenuButton* speed = nullptr;
  for (auto* entry : shownOfType<toolbar::MenuButton>(t.button("Keyboard Settings")->menu()))
    if (nameOf(entry) == "Trackpad speed") speed = entry;
  ASSERT_NE(speed, nullptr);
  t.click(speed);
  QLineEdit* field = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] { return (field = page->findChild<QLineEdit*>("trackpadField")) && field->isVisible(); }));
  t.settle();
  EXPECT_TRUE(showsWhole(field));
  EXPECT_GE(field->width() - field->textMargins().left() - field->textMargins().right(),
            field->fontMetrics().horizontalAdvance(field->text()));
  QWidget* dialog = field->window() == page->window() ? field : nullptr;
  for (QWidget* up = field; up; up = up->parentWidget())
    if (up->property("dialogFrame").toBool() || up->objectName() == "dialogFrame") dialog = up;
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(showsWhole(dialog));
  for (QScrollBar* bar : dialog->findChildren<QScrollBar*>())
    EXPECT_FALSE(bar->isVisible()) << "a scroll bar shows in the dialog";
}

// Turned on from the display menu, the connection's figures stand 10 pixels from the top and
// right edges of the picture, also after the window was resized.
TEST(RemoteSessionUseTest, TheQualityMonitorStandsTenPixelsFromTheTopRightCorner) {
  Session t;
  ASSERT_TRUE(t.firstImage());
  RemotePage* page = t.page();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.button("Display Settings") != nullptr; }));
  t.click(t.button("Display Settings"));
  toolbar::CkbMenuButton* show = nullptr;
  for (auto* entry : shownOfType<toolbar::CkbMenuButton>(t.button("Display Settings")->menu()))
    if (nameOf(entry) == "Show quality monitor") show = entry;
  ASSERT_NE(show, nullptr);
  t.click(show);
  QWidget* monitor = nullptr;
  ASSERT_TRUE(t.w.pumpUntil([&] { return (monitor = page->findChild<QWidget*>("QualityMonitor")) && monitor->isVisible(); }));
  for (QSize size : {QSize(780, 560), QSize(640, 480)}) {
    t.w.host.rootWidget()->resize(size);
    t.settle();
    QWidget* picture = page->pointerRegion();
    const QRect at(monitor->mapTo(page, QPoint(0, 0)), monitor->size());
    const QRect area(picture->mapTo(page, QPoint(0, 0)), picture->size());
    EXPECT_EQ(at.top() - area.top(), 10) << size.width();
    EXPECT_EQ(area.right() - at.right(), 10) << size.width();
    EXPECT_TRUE(showsWhole(monitor));
  }
}

}  // namespace
}  // namespace tarnwick::app::remote_session_use_test
