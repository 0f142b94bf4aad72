// The shortcuts page and the recording dialog on the stand-in core: rows and their bindings,
// edit, clear and reset, recording with its refusals, the modifier rule and conflicts, and
// screenshots of both in both themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/shell/ffi.h"
#include "app/shell/theme.h"
#include "app/views/keyboard_shortcuts/recording_dialog.h"
#include "app/views/keyboard_shortcuts/shortcuts_page.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/shortcut_model.h"
#include "app/models/tests/session_fixture.h"
#include "engine/testing/key_usage_harness.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::SessionWindow;

// USB HID usages with the page in the upper 16 bits and the key in the lower: 0x700E0 is usage
// 0xE0 on the keyboard page, 0x07.
constexpr uint32_t kLeftCtrl = 0x700E0, kLeftShift = 0x700E1, kLeftAlt = 0x700E2, kRightAlt = 0x700E6;

// A session window with helpers for storing a configuration, finding the open recording dialog and
// pressing keys in it. The window is really shown, because dialog() accepts only a visible dialog
// and a child of a hidden window never counts as visible.
struct Page : SessionWindow {
  QWidget* root() { return host.rootWidget(); }
  Page() {
    root()->resize(760, 640);
    root()->setStyleSheet(styleSheetFor(shell().theme().current()));
    engine::testing::showWindow(root());
  }
  // Waits for the core's answer, so a page built on the next line already reads the new text.
  void store(const std::string& text) {
    ASSERT_TRUE(QCoro::waitFor(shell().core().mainSetLocalOption("keyboard-shortcuts", text)));
  }
  // An unset option reads as JSON null, where parsing an empty text would throw.
  base::Json stored() { return base::Json::parse(shell().core().mainGetLocalOption("keyboard-shortcuts").value_or("null")); }
  // Runs pending events first, so that a dialog just opened or closed is seen in its new state. A
  // closed dialog may still be in the tree awaiting deletion; the visibility check passes over it.
  RecordingDialog* dialog() {
    QApplication::processEvents();
    for (auto* w : root()->findChildren<QWidget*>("shortcutRecordingDialog"))
      if (auto* d = dynamic_cast<RecordingDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
  }
  // A missing label gives a marker text, so the comparison fails with a readable message instead
  // of a null pointer crashing the test.
  QString text(const QString& key) {
    auto* label = engine::testing::findByKeyAs<QLabel>(root(), key);
    return label ? label->text() : QString("<none>");
  }
  // Holds the modifiers (by their keys, as a person presses them) and presses `usage`.
  void press(std::initializer_list<uint32_t> held, uint32_t usage, int qtKey = 0) {
    // Each modifier's own key down carries only the modifiers before it. For Ctrl and Shift plus
    // K, Ctrl goes out with none, Shift with Ctrl, and K with both. No key up is sent, so a later
    // call describes its modifiers afresh through these flags.
    Qt::KeyboardModifiers mods;
    for (uint32_t m : held) {
      engine::testing::keyDownUsage(dialog(), m, mods);
      mods |= m == kLeftCtrl ? Qt::ControlModifier : m == kLeftShift ? Qt::ShiftModifier : Qt::AltModifier;
    }
    engine::testing::keyDownUsage(dialog(), usage, mods, false, qtKey);
  }
  // Lets every answer the core has posted arrive and the page rebuild; each turn waits
  // until the core's thread has posted what it queued.
  void settle() {
    // One edit needs several rounds, as the answer to one call can start the next before the rows
    // are rebuilt; the fixed number of turns leaves room for such a chain.
    for (int turn = 0; turn < 20; ++turn) {
      env.control().flush();
      host.clock().flush();
      QApplication::processEvents();
    }
  }
};

// Chosen for the cases below: K is bound twice with different modifiers, "note" is a member the
// page does not know, and reset_canvas is an action that gets no row here.
const char* kBound = R"({"enabled":true,"pass_through":false,"bindings":[
    {"action":"close_tab","key":"w","mods":["primary","alt"]},
    {"action":"toggle_chat","key":"k","mods":["primary","shift"]},
    {"action":"switch_display_next","key":"k","mods":["primary"],"note":"kept"},
    {"action":"reset_canvas","key":"r","mods":["alt"]}]})";

TEST(ShortcutsPageTest, RowsShowBindingsOnlyWhileShortcutsAreEnabled) {
  Page p;
  p.store(R"({"enabled":false,"bindings":[{"action":"close_tab","key":"w","mods":["primary"]}]})");
  {
    // The block ends this body before the store changes; the second one then starts from the
    // enabled configuration.
    KeyboardShortcutsPageBody body(p.shell());
    EXPECT_NE(engine::testing::findByKey(&body, "shortcutPageDescription"), nullptr);
    EXPECT_EQ(engine::testing::findByKey(&body, "shortcutRow_close_tab"), nullptr);
  }
  p.store(kBound);
  KeyboardShortcutsPageBody body(p.shell(), {.compact = true}, p.root());
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(&body, "shortcutBinding_close_tab")->text(), "Ctrl+Alt+W");
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(&body, "shortcutBinding_toggle_fullscreen")->text(), "\u2014");
  EXPECT_EQ(engine::testing::findByKey(&body, "shortcutClear_toggle_fullscreen"), nullptr);
  EXPECT_EQ(engine::testing::findByKey(&body, "shortcutRow_reset_canvas"), nullptr);  // not offered here
  EXPECT_EQ(engine::testing::findByKeyAs<QToolButton>(&body, "shortcutEdit_close_tab")->toolTip(), "Edit");
  // Neither id needs a row to have a label: reset_canvas has none, yet its name is found, and an
  // id outside the catalogue comes back unchanged.
  EXPECT_EQ(body.labelFor("privacy_mode_1"), "Mode 1 (magnifier)");
  EXPECT_EQ(body.labelFor("reset_canvas"), "Reset canvas");
  EXPECT_EQ(body.labelFor("from_elsewhere"), "from_elsewhere");
}

TEST(ShortcutsPageTest, ClearingRemovesEveryBindingOfTheActionAndReloads) {
  Page p;
  // The two close_tab bindings stand on either side of another action, so removing only the first
  // match, or only neighbours, would fail.
  p.store(R"({"enabled":true,"bindings":[{"action":"close_tab","key":"w","mods":["primary"]},
             {"action":"refresh","key":"f5","mods":["primary"]},{"action":"close_tab","key":"q","mods":["alt"]}]})");
  p.env.control().calls();
  KeyboardShortcutsPageBody body(p.shell(), {}, p.root());
  body.show();
  engine::testing::tap(engine::testing::findByKey(&body, "shortcutClear_close_tab"));
  p.settle();
  EXPECT_EQ(p.stored()["bindings"].dump(), R"([{"action":"refresh","key":"f5","mods":["primary"]}])");
  // Storing alone is not enough: the core also has to be told to reload its shortcuts.
  EXPECT_FALSE(p.callsOf("main_reload_keyboard_shortcuts").empty());
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(&body, "shortcutBinding_close_tab")->text(), "\u2014");
}

TEST(ShortcutsPageTest, RecordingControlAltLeftStoresPrimaryAndAlt) {
  Page p;
  p.store(kBound);
  KeyboardShortcutsPageBody body(p.shell(), {.compact = true}, p.root());
  body.show();
  engine::testing::tap(engine::testing::findByKey(&body, "shortcutEdit_switch_display_prev"));
  ASSERT_NE(p.dialog(), nullptr);
  EXPECT_FALSE(p.dialog()->saveButton()->isEnabled());
  p.press({kLeftCtrl}, kLeftAlt);
  EXPECT_EQ(p.text("shortcutRecordingCombination"), "Ctrl+Alt");  // modifiers alone keep no key
  p.press({kLeftCtrl, kLeftAlt}, 0x70050);
  EXPECT_EQ(p.text("shortcutRecordingCombination"), "Ctrl+Alt+Left");
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "Valid");
  EXPECT_EQ(p.dialog()->saveButton()->text(), "Save");
  engine::testing::tap(p.dialog()->saveButton());
  p.settle();
  EXPECT_EQ(p.dialog(), nullptr);
  const auto bindings = p.stored()["bindings"];
  // The new binding is appended, so it is the last one. The text also fixes the order of the
  // members and of the modifiers: primary comes before alt, although the std::set in the dialog's
  // state sorts them the other way round.
  EXPECT_EQ(bindings.back().dump(), R"({"action":"switch_display_prev","mods":["primary","alt"],"key":"arrow_left"})");
  // switch_display_prev had no binding before, so nothing was removed and index 2 is still
  // switch_display_next.
  EXPECT_EQ(bindings[2]["note"], "kept");  // the other members stay
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(&body, "shortcutBinding_switch_display_prev")->text(), "Ctrl+Alt+Left");
}

TEST(ShortcutsPageTest, UnnamedKeysAltGrAndKeysWithoutModifiersCannotBeSaved) {
  Page p;
  p.store(kBound);
  KeyboardShortcutsPageBody body(p.shell(), {}, p.root());
  body.show();
  engine::testing::tap(engine::testing::findByKey(&body, "shortcutEdit_refresh"));
  ASSERT_NE(p.dialog(), nullptr);
  // Shift is held, so the modifier rule is met and only the key itself can be the reason for the
  // refusal.
  p.press({kLeftShift}, 0x70068);  // F13
  EXPECT_FALSE(p.dialog()->state().key);
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "F13 cannot be used in a shortcut");
  EXPECT_FALSE(p.dialog()->saveButton()->isEnabled());

  // The Qt key tells AltGr apart from a plain right Alt, which has the same usage.
  p.press({kLeftCtrl}, kRightAlt, Qt::Key_AltGr);
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "Alt Graph cannot be used in a shortcut");
  // The flags alone would make this a valid Ctrl+Alt combination; the dialog has to remember the
  // held AltGr to refuse it. The key up below ends that state, or the F5 that follows would be
  // refused too.
  engine::testing::keyDownUsage(p.dialog(), 0x70014, Qt::ControlModifier | Qt::AltModifier);  // AltGr still held
  EXPECT_FALSE(p.dialog()->state().key);
  engine::testing::keyUpUsage(p.dialog(), kRightAlt, Qt::NoModifier, Qt::Key_AltGr);

  // Unlike a refused key, a key without a modifier is recorded; only saving is held back until a
  // modifier joins it.
  p.press({}, 0x7003E);  // F5 alone
  EXPECT_EQ(p.dialog()->state().key, "f5");
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "A shortcut must include Ctrl / Alt / Shift");
  EXPECT_FALSE(p.dialog()->saveButton()->isEnabled());
  engine::testing::keyDownUsage(p.dialog(), 0x70029, Qt::NoModifier, false);  // Escape closes without a result
  p.settle();
  EXPECT_EQ(p.dialog(), nullptr);
  // Both sides go through the parser, so the line breaks in kBound do not matter.
  EXPECT_EQ(p.stored().dump(), base::Json::parse(kBound).dump());
}

TEST(ShortcutsPageTest, OnlyAnIdenticalModifierSetConflictsAndReplaceMovesTheBinding) {
  Page p;
  p.store(kBound);
  KeyboardShortcutsPageBody body(p.shell(), {}, p.root());
  body.show();
  engine::testing::tap(engine::testing::findByKey(&body, "shortcutEdit_toggle_mute"));
  ASSERT_NE(p.dialog(), nullptr);
  p.press({kLeftCtrl}, 0x7000E);  // Ctrl+K: held by switch_display_next only, not by Ctrl+Shift+K
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "Already bound to \"Switch to next display\"");
  EXPECT_EQ(p.dialog()->saveButton()->text(), "Replace");
  // One modifier more than either stored K binding: containing a bound set is not a conflict.
  p.press({kLeftCtrl, kLeftShift, kLeftAlt}, 0x7000E);
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "Valid");
  p.press({kLeftCtrl, kLeftShift}, 0x7000E);
  EXPECT_EQ(p.text("shortcutRecordingStatus"), "Already bound to \"Text chat\"");
  engine::testing::tap(p.dialog()->saveButton());
  p.settle();
  std::vector<std::string> actions;
  const auto stored = p.stored();
  for (const auto& b : stored["bindings"]) actions.push_back(b["action"]);
  // toggle_chat has lost its binding, the rest keep their order, and toggle_mute comes last rather
  // than in the freed place.
  EXPECT_EQ(actions, (std::vector<std::string>{"close_tab", "switch_display_next", "reset_canvas", "toggle_mute"}));
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(&body, "shortcutBinding_toggle_chat")->text(), "\u2014");
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(&body, "shortcutBinding_toggle_mute")->text(), "Ctrl+Shift+K");
}

TEST(ShortcutsPageTest, ResetAsksFirstAndKeepsEveryOtherMember) {
  Page p;
  p.store(R"({"pass_through":true,"enabled":true,"mine":[1],"bindings":[]})");
  DesktopKeyboardShortcutsPage page(p.shell(), {}, p.root());
  page.resize(700, 500);
  page.show();
  engine::testing::tap(engine::testing::findByKey(&page, "shortcutsResetToDefaults"));
  // The confirmation is looked up from the window's root, since the dialog manager and not the
  // page holds it.
  engine::testing::tap(engine::testing::findByKey(p.root(), "shortcutResetCancel"));
  p.settle();
  EXPECT_TRUE(p.stored()["bindings"].empty());
  engine::testing::tap(engine::testing::findByKey(&page, "shortcutsResetToDefaults"));
  engine::testing::tap(engine::testing::findByKey(p.root(), "shortcutResetOk"));
  p.settle();
  const auto stored = p.stored();
  EXPECT_TRUE(stored["pass_through"].get<bool>());
  // A member the page knows nothing about has to survive the reset as well.
  EXPECT_EQ(stored["mine"].dump(), "[1]");
  ASSERT_FALSE(stored["bindings"].empty());
  // Defaults are filtered by platform before they are stored, so an action without a row here must
  // not turn up.
  for (const auto& b : stored["bindings"]) EXPECT_NE(b["action"], "reset_canvas");
  EXPECT_EQ(engine::testing::findByKeyAs<QLabel>(page.body(), "shortcutBinding_close_tab")->text(), "Ctrl+Alt+W");
}

TEST(ShortcutsPageTest, ScreenshotsOfThePageAndTheDialogInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    Page p;
    // The theme has to change before the page is built, because the page puts the colours into its
    // style sheets in its constructor. The window got its style sheet under the earlier theme and
    // needs a new one.
    QCoro::waitFor(p.shell().theme().changeDarkMode(mode));
    p.root()->setStyleSheet(styleSheetFor(p.shell().theme().current()));
    p.store(kBound);
    auto* page = new DesktopKeyboardShortcutsPage(p.shell(), [] {}, p.root());
    page->setGeometry(p.root()->rect());
    page->show();
    const QString theme = QString::fromStdString(toShortString(mode));
    const QString dir = QString::fromUtf8(TARNWICK_SCREENSHOT_DIR) + QStringLiteral("/keyboard_shortcuts_");
    ASSERT_TRUE(engine::testing::savePng(p.root(), dir + "page_" + theme + ".png"));
    engine::testing::tap(engine::testing::findByKey(page, "shortcutEdit_toggle_mute"));
    ASSERT_NE(p.dialog(), nullptr);
    // The three presses bring the dialog into its valid, conflicting and refused states in turn,
    // all without closing it.
    p.press({kLeftCtrl, kLeftAlt}, 0x70050);
    ASSERT_TRUE(engine::testing::savePng(p.root(), dir + "dialog_valid_" + theme + ".png"));
    p.press({kLeftCtrl, kLeftShift}, 0x7000E);
    ASSERT_TRUE(engine::testing::savePng(p.root(), dir + "dialog_conflict_" + theme + ".png"));
    p.press({kLeftShift}, 0x70068);
    ASSERT_TRUE(engine::testing::savePng(p.root(), dir + "dialog_refused_" + theme + ".png"));
    // The dialog is still open and onEdit() is waiting for it, so it is dismissed before the page
    // goes away.
    p.shell().globalFFI().dialogManager().dismissAll();
    delete page;
  }
}

}  // namespace
}  // namespace tarnwick::app
