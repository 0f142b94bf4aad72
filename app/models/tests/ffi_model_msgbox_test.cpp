// The session's message boxes on the virtual clock: automatic retries and their delays, the
// offline peer's 30 s of retries, the restart window, relay hints, the wait for the first
// image, the delayed privacy-mode box and the session's toasts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/theme.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

// Runs message-box events through the session's event table in a fake window and checks which
// dialog opens, which core calls follow and when. Boxes builds the session, clears the calls
// recorded during set-up and replaces the shell's close action with a counter. A test sends an
// event with box() or run(), which return once it has been handled, then moves the virtual clock
// with advance() and reads the open tags, the recorded calls and the model's timers. Time stands
// still between advances, so each delay can be checked to the millisecond.
struct Boxes : testing::SessionWindow {
  std::shared_ptr<FFI> ffi;
  int closed = 0;
  Boxes() {
    initSharedStates(shell(), "peer-1");
    ConnectionTypeState::init(shell(), "peer-1");
    ffi = FFI::create(*window);
    shell().closeConnection = [this](const std::optional<std::string>&) { ++closed; };
    callsOf("");  // forget the set-up's calls
    taken.clear();
  }
  // Waits for the dispatch coroutine to end, so a test can check its effects on the very next
  // line.
  void run(const std::string& json) {
    QCoro::waitFor(model().dispatch(base::Json::parse(json), ffi->sessionId(), "peer-1"));
  }
  void box(const std::string& type, const std::string& title, const std::string& text, bool retry = false) {
    base::Json e = {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}};
    // The flag travels as the string "true" and is left out altogether for a box without retry.
    if (retry) e["hasRetry"] = "true";
    run(e.dump());
  }
  FfiModel& model() { return ffi->ffiModel(); }
  std::vector<std::string> tags() { return ffi->dialogManager().openTags(); }
  // Counts from the end of the set-up and does not start again between calls, so tests compare
  // totals: 1 after the first reconnect, 2 after the second.
  size_t reconnects() { return callsOf("session_reconnect").size(); }
  // The loading box alone (its tag is a number): every other dialog was closed.
  bool showsLoading() {
    const auto t = tags();
    // Message boxes have a tag with letters in it, such as a session id followed by the type, so
    // one tag made of digits alone means that only the loading box is open.
    return t.size() == 1 && !t[0].empty() && t[0].find_first_not_of("0123456789") == std::string::npos;
  }
  // A widget closed through deleteLater stays a child of the root until its deferred delete is
  // delivered, and findChildren would still count it.
  void drainDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// Each retried error waits twice as long as the one before, and a box without retry puts the delay
// back to its start.
TEST(FfiModelMsgBoxTest, RetriedErrorsReconnectAfterOneTwoAndFourSeconds) {
  Boxes b;
  for (int delay : {1, 2, 4}) {
    b.box("error", "Connection Error", "Reset by peer", true);
    ASSERT_EQ(b.tags().size(), 1u);
    // The field already holds the delay of the next retry: while the 1 s timer runs it reads 2,
    // then 4, and 8 after the third box.
    EXPECT_EQ(b.model().retryDelaySeconds, delay * 2);
    const size_t before = b.reconnects();
    // Stops one millisecond short, at 999 ms for the first delay, to show that the reconnect does
    // not come early.
    b.advance(std::chrono::seconds(delay) - std::chrono::milliseconds(1));
    EXPECT_EQ(b.reconnects(), before) << delay;
    b.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(b.reconnects(), before + 1) << delay;
    EXPECT_TRUE(b.showsLoading());
  }
  b.box("error", "Connection Error", "Reset by peer");  // no retry: the series ends
  EXPECT_EQ(b.model().retryDelaySeconds, 1);
  EXPECT_FALSE(b.model().retryTimer);
}

// This text is retried without the hasRetry flag, but only once the peer's description has been
// received, and no longer than 30 s from the first retried box.
TEST(FfiModelMsgBoxTest, AnOfflinePeerIsRetriedOnlyAfterItsDescriptionAndForThirtySeconds) {
  Boxes b;
  b.box("error", "Connection Error", "Remote desktop is offline");
  EXPECT_FALSE(b.model().retryTimer);
  b.model().peerInfo->received.set(true);
  b.box("error", "Connection Error", "Remote desktop is offline");
  ASSERT_TRUE(b.model().retryTimer);
  // The 30 s count from the first retried box. The box at 29 s still gets a timer; the one at 30 s
  // must drop it and reset the series.
  b.advance(std::chrono::seconds(29));
  b.box("error", "Connection Error", "Remote desktop is offline");
  EXPECT_TRUE(b.model().retryTimer);
  EXPECT_GT(b.model().retryDelaySeconds, 1);
  b.advance(std::chrono::seconds(1));
  b.box("error", "Connection Error", "Remote desktop is offline");
  EXPECT_FALSE(b.model().retryTimer);
  EXPECT_EQ(b.model().retryDelaySeconds, 1);
  // With the start cleared, a later offline spell is measured from its own first box.
  EXPECT_FALSE(b.model().offlineRetryStart);
}

TEST(FfiModelMsgBoxTest, RestartingReconnectsOnceAndAgainAfterFiveSeconds) {
  Boxes b;
  // Gives the model a permission to lose, or the check for an empty map below would prove nothing.
  b.run(R"({"name":"permission","keyboard":"false"})");
  b.box("restarting", "Restarting remote device", "");
  EXPECT_EQ(b.reconnects(), 1u);
  EXPECT_TRUE(b.model().permissions.empty());
  EXPECT_TRUE(b.tags().empty());
  b.advance(std::chrono::seconds(2));
  // A second box inside the window neither reconnects nor starts the five seconds again: 2 s,
  // 2.999 s and 1 ms add up to 5 s from the first box.
  b.box("restarting", "Restarting remote device", "");
  EXPECT_EQ(b.reconnects(), 1u);
  b.advance(std::chrono::seconds(3) - std::chrono::milliseconds(1));
  EXPECT_EQ(b.reconnects(), 1u);
  b.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(b.reconnects(), 2u);
  EXPECT_TRUE(b.showsLoading());
  EXPECT_FALSE(b.model().restartTimer);
}

// The first box reconnects at once and this second type does too, which makes two; the pending
// five-second timer must then not add a third.
TEST(FfiModelMsgBoxTest, RestartingShowCancelsTheWindowAndReconnectsAtOnce) {
  Boxes b;
  b.box("restarting", "Restarting remote device", "");
  b.advance(std::chrono::seconds(2));
  b.box("restarting-show", "Restarting remote device", "");
  EXPECT_EQ(b.reconnects(), 2u);
  EXPECT_TRUE(b.showsLoading());
  // Goes well past the fifth second, when the cancelled timer would have fired.
  b.advance(std::chrono::seconds(10));
  EXPECT_EQ(b.reconnects(), 2u);
}

// The type decides the order of the buttons: relay-hint puts the relay before Retry, relay-hint2
// after it. The two reset texts come without the tip.
TEST(FfiModelMsgBoxTest, RelayHintsOrderTheirButtonsAndDropTheTipForResets) {
  struct Case {
    const char* type;
    const char* text;
    std::vector<std::string> buttons;
    bool tip;
  };
  const Case cases[] = {
      {"relay-hint", "Connection timed out", {"Close", "Connect via relay", "Retry"}, true},
      {"relay-hint2", "os error 10054", {"Close", "Retry", "Connect via relay"}, false},
      {"relay-hint2", "Connection reset, error 104", {"Close", "Retry", "Connect via relay"}, false},
  };
  for (const auto& c : cases) {
    Boxes b;
    b.box(c.type, "Connection Error", c.text);
    ASSERT_EQ(b.tags(), std::vector<std::string>{b.ffi->sessionId() + "-" + c.type}) << c.type;
    auto* dialog = b.host.rootWidget()->findChild<QWidget*>("relayHintDialog");
    ASSERT_NE(dialog, nullptr);
    std::vector<std::string> names;
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->objectName().startsWith("button-")) names.push_back(button->objectName().mid(7).toStdString());
    EXPECT_EQ(names, c.buttons) << c.text;
    bool tipShown = false;
    // Looks the tip up by its key, so the check does not depend on the wording, and searches
    // inside each label because a label may hold more than the tip.
    const auto tip = QString::fromStdString(translate(b.shell(), "relay_hint_tip"));
    for (auto* label : dialog->findChildren<QLabel*>()) tipShown |= label->text().contains(tip);
    EXPECT_EQ(tipShown, c.tip) << c.text;
    // "Connect via relay" reconnects through the relay.
    dialog->findChildren<QPushButton*>("button-Connect via relay").front()->click();
    const auto calls = b.callsOf("session_reconnect");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["forceRelay"], true);
  }
  Boxes b;
  b.box("relay-hint", "Connection Error", "Connection timed out");
  // Close runs the shell's closeConnection, which the fixture replaced with its counter.
  b.host.rootWidget()->findChild<QPushButton*>("button-Close")->click();
  EXPECT_EQ(b.closed, 1);
}

TEST(FfiModelMsgBoxTest, TheWaitingBoxNudgesThePeerAndIsNotShownAfterTheFirstFrame) {
  Boxes b;
  b.box("success", "Successful", "Connected, waiting for image...");
  ASSERT_EQ(b.tags(), std::vector<std::string>{b.ffi->sessionId() + "-waiting-for-image"});
  EXPECT_TRUE(b.model().waitingForImageDialog.get());
  EXPECT_EQ(b.callsOf("session_on_waiting_for_image_dialog_show").size(), 1u);
  // The nudge is due at 1500 ms: nothing may be sent at 1499 ms, and exactly one call one
  // millisecond later.
  b.advance(std::chrono::milliseconds(1499));
  EXPECT_TRUE(b.callsOf("session_input_os_password").empty());
  b.advance(std::chrono::milliseconds(1));
  const auto nudges = b.callsOf("session_input_os_password");
  ASSERT_EQ(nudges.size(), 1u);
  EXPECT_EQ(nudges[0]["value"], "");

  Boxes after;
  // Marks the first image as already received, so the same box must open no dialog.
  after.model().waitingForFirstImage.set(false);
  after.box("success", "Successful", "Connected, waiting for image...");
  EXPECT_TRUE(after.tags().empty());
}

// The session's own dialogs draw their box over the dimmed window, as every dialog does.
TEST(FfiModelMsgBoxTest, TheWaitingAndRelayDialogsDrawTheirBox) {
  struct Case {
    const char* type;
    const char* text;
    const char* dialog;
  } cases[] = {{"success", "Connected, waiting for image...", "waitingForImageDialog"},
               {"relay-hint", "Connection timed out", "relayHintDialog"}};
  for (const auto& c : cases) {
    Boxes b;
    QWidget* root = b.host.rootWidget();
    // The dialog counts as visible only if its parents are shown, and the grab needs a root large
    // enough to hold it.
    root->resize(900, 700);
    root->show();
    b.box(c.type, "Connection Error", c.text);
    // Lets pending layout and paint events run before positions and pixels are read.
    QApplication::processEvents();
    auto* dialog = root->findChild<QWidget*>(c.dialog);
    ASSERT_TRUE(dialog && dialog->isVisible()) << c.dialog;
    const QImage shot = root->grab().toImage();
    // Takes a point four pixels below the middle of the dialog's top edge, where its own
    // background is expected, and converts it to the root's coordinates because the whole root is
    // grabbed.
    const QPoint inside = dialog->mapTo(root, QPoint(dialog->width() / 2, 4));
    // The mask drops the alpha byte, so only red, green and blue are compared.
    EXPECT_EQ(shot.pixel(inside) & 0xFFFFFF, b.shell().theme().current().dialogBackground & 0xFFFFFF) << c.dialog;
  }
}

// This box is held back for 3000 ms, so no tag may exist at 2999 ms.
TEST(FfiModelMsgBoxTest, APrivacyModeFailureIsShownThreeSecondsLater) {
  Boxes b;
  b.box("custom-nocancel", "Privacy mode", "Failed to turn on privacy mode");
  EXPECT_TRUE(b.tags().empty());
  b.advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(b.tags().empty());
  b.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(b.tags().size(), 1u);
}

TEST(FfiModelMsgBoxTest, ToastsLastTheirTimeLoadWhenEmptyAndShowErrorsInRed) {
  Boxes b;
  auto toasts = [&] {
    // A toast that has ended may still await its deferred delete, so those are delivered before
    // counting.
    b.drainDeletes();
    return b.host.rootWidget()->findChildren<QWidget*>("sessionToast");
  };
  // No dur_msec is given, so the toast lasts the default two seconds.
  b.run(R"({"name":"toast","text":"Copied"})");
  ASSERT_EQ(toasts().size(), 1u);
  b.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(toasts().size(), 1u);
  b.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(toasts().empty());

  b.run(R"({"name":"toast","text":"","dur_msec":500})");
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_NE(toasts()[0]->findChild<QProgressBar*>("sessionToastSpinner"), nullptr);
  // The clock has not moved since the 500 ms toast was shown, so that one is still up and must
  // give way to the new one.
  b.run(R"({"name":"toast","type":"custom-error","text":"Denied"})");
  ASSERT_EQ(toasts().size(), 1u);  // one at a time
  auto* label = toasts()[0]->findChild<QLabel*>("sessionToastText");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->styleSheet().contains("e04f5f")) << label->styleSheet().toStdString();
}

TEST(FfiModelMsgBoxTest, ErrorsLeaveRelativeMouseModeAndCancelClosesByTag) {
  Boxes b;
  auto& input = b.ffi->inputModel();
  input.relativeMouseMode.set(true);
  b.box("custom-error", "Failure", "Wrong password");
  EXPECT_FALSE(input.relativeMouseMode.get());
  // The first error switched the mode off, so it is set again to give the second type something to
  // end.
  input.relativeMouseMode.set(true);
  b.box("input-2fa", "Connection Error", "");
  EXPECT_FALSE(input.relativeMouseMode.get());
  b.box("elevation-error", "Elevation Error", "Failed");
  ASSERT_EQ(b.tags().back(), b.ffi->sessionId() + "-elevation-error");
  // The event names the tag without the session id, while the open dialog's tag has the id and a
  // dash in front.
  b.run(R"({"name":"cancel_msgbox","tag":"elevation-error"})");
  for (const auto& tag : b.tags()) EXPECT_NE(tag, b.ffi->sessionId() + "-elevation-error");
}

}  // namespace
}  // namespace tarnwick::app::models
