// The update flow: verification raced against its dialog, the download's events and
// progress answers, the cancel with its polls, the download error with its buttons, the
// install prompt that presses itself, and the update error; pictures in both themes.
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/entry/app_root.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/frame/tests/fake_update_core.h"
#include "app/frame/update_progress.h"
#include "app/window/state_global.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKeyAs;
using engine::testing::findByText;
using engine::testing::tap;
using testing::FakeUpdateCore;
using testing::TestWindow;
using Json = base::Json;

// The release page. The flow starts from this address, and JumpLink, the error dialog's Download
// button and the card of a program that is not installed all open it in the browser.
constexpr const char* kRelease = "https://tarnwick.example/releases/1.5";
// The verification's successful answer. The flow passes it on unchanged as the value of both
// "download-new-version" and "update-me".
constexpr const char* kDownload = "https://download.test/tarnwick-1.5.exe";

// Runs the flow against a fake core, a test window and a clock that moves only when a test
// advances it. The shell's log lines and opened links are captured in vectors, so a test can check
// effects that leave no widget behind.
struct UpdateProgressTest : ::testing::Test {
  UpdateProgressTest() {
    ctx().logSink = [this](const std::string& line) { logged.push_back(line); };
    ctx().launchUrl = [this](const std::string& url) { launched.push_back(url); };
    window.host.rootWidget()->resize(900, 700);
    window.host.rootWidget()->show();
    // Dialogs are placed under this root, the same widget tree that shown() and progress() search.
    ctx().setNavigatorRoot(window.host.rootWidget());
  }
  ShellContext& ctx() { return *window.instance->shell(); }
  OverlayDialogManager& dialogs() { return ctx().globalFFI().dialogManager(); }
  std::vector<std::string> tags() { return dialogs().openTags(); }
  // Returns null when no widget carries the text. The tests look for translated texts in the form
  // "T(key)", so a match also shows that the text went through translation.
  QWidget* shown(const std::string& text) { return findByText(window.host.rootWidget(), QString::fromStdString(text)); }
  // Lets closed dialogs go, as the event loop does between two events.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // Null once the view has been deleted, so tests assert on it before they read the fraction or
  // the polling state.
  UpdateProgress* progress() { return dynamic_cast<UpdateProgress*>(engine::testing::findByKey(window.host.rootWidget(), "updateProgress")); }
  bool loggedLine(const std::string& line) const { return std::find(logged.begin(), logged.end(), line) != logged.end(); }
  // Moves the clock in steps of 100 ms instead of one jump, so that periodic timers fire at their
  // own times. A span that is no multiple of 100 is rounded up: 250 ms runs the steps at 0, 100
  // and 200 and advances 300 ms.
  void advance(std::chrono::milliseconds by) {
    for (auto step = std::chrono::milliseconds(0); step < by; step += std::chrono::milliseconds(100)) window.host.clock().advance(std::chrono::milliseconds(100));
  }
  // Verifies the release and starts a download that the core numbers "7".
  void startDownload() {
    // Drops the commands of an earlier download in the same test; otherwise the exact comparison
    // below would see two values.
    core.commands.clear();
    handleUpdate(ctx(), core, kRelease);
    // A failing ASSERT leaves only this helper and the test goes on, so what follows in the test
    // may then fail for the same reason.
    ASSERT_EQ(core.valuesOf("download-new-version"), std::vector<std::string>{kDownload});
    core.emitEvent(Json{{"name", "download-new-version"}, {"id", "7"}});
    settle();
  }

  FakeUpdateCore core;  // outlives the window's dialogs
  TestWindow window;
  std::vector<std::string> logged, launched;
};

TEST_F(UpdateProgressTest, ClosingThePreparationFirstEndsTheFlowAndALateAnswerOpensNothing) {
  // Without a ready answer the verification stays pending, which lets the test close the dialog
  // first and deliver the answer through verifyPending afterwards.
  core.verified.reset();
  handleUpdate(ctx(), core, kRelease);
  ASSERT_EQ(tags(), std::vector<std::string>{kVerifyingUpdateTag});
  ASSERT_NE(shown("T(Preparing for installation ...)"), nullptr);
  tap(shown("T(Close)"));
  EXPECT_TRUE(tags().empty());
  // The answer is a good one, yet it must neither open a dialog nor send the download command,
  // because closing the dialog has already ended the flow.
  core.verifyPending.complete(kDownload);
  EXPECT_TRUE(tags().empty());
  EXPECT_TRUE(core.commands.empty());
  EXPECT_TRUE(logged.empty());
}

TEST_F(UpdateProgressTest, AVerificationRefusedOrFailedShowsTheMessageWithTheReleasePage) {
  // One "error:" prefix is cut from an answer and no more: "error:error:twice" is shown as
  // "error:twice". A failed call carries no prefix and its text is shown whole.
  struct Case {
    CoreResult<std::string> answer;
    std::string message;
  } cases[] = {
      {std::string("error:msg"), "msg"},
      {std::string("error:error:twice"), "error:twice"},
      {std::unexpected(std::string("EXECUTE: the core is gone")), "EXECUTE: the core is gone"},
  };
  for (const auto& c : cases) {
    logged.clear();
    core.verified = c.answer;
    handleUpdate(ctx(), core, kRelease);
    // The preparation dialog is closed by now, but its widgets live until their deferred deletion
    // runs; without this the search for its text below could still find them.
    settle();
    EXPECT_TRUE(loggedLine("Update error: " + c.message)) << c.message;
    ASSERT_EQ(tags().size(), 1u);
    EXPECT_NE(shown("T(" + c.message + ")"), nullptr) << c.message;
    EXPECT_EQ(shown("T(Preparing for installation ...)"), nullptr);
    ASSERT_NE(shown("T(JumpLink)"), nullptr);
    // Following the link leaves the dialog open, which is why Close still has to be tapped
    // afterwards.
    tap(shown("T(JumpLink)"));
    EXPECT_EQ(launched.back(), kRelease);
    tap(shown("T(Close)"));
    EXPECT_TRUE(tags().empty());
    settle();
  }
  EXPECT_TRUE(core.commands.empty());
}

TEST_F(UpdateProgressTest, ADownloadEventWithoutIdFailsWithItsTextLoggedAndTheFixedTipShown) {
  handleUpdate(ctx(), core, kRelease);
  settle();
  ASSERT_NE(shown("T(Downloading {TarnwickTechnician})"), nullptr);
  ASSERT_NE(progress(), nullptr);
  EXPECT_TRUE(core.hasHandler("download-new-version"));
  // With neither "id" nor "error" the event names no cause, so the whole event is logged as JSON
  // while the user sees only the fixed tip.
  const Json odd{{"name", "download-new-version"}, {"state", "odd"}};
  core.emitEvent(odd);
  settle();
  EXPECT_TRUE(loggedLine("Download new version error: " + odd.dump()));
  EXPECT_EQ(tags(), std::vector<std::string>{kDownloadErrorTag});
  EXPECT_NE(shown("T(download-new-version-failed-tip)"), nullptr);
  EXPECT_EQ(shown(odd.dump()), nullptr);
  // The view went with its dialog, and its handlers with it.
  EXPECT_EQ(progress(), nullptr);
  EXPECT_FALSE(core.hasHandler("download-new-version"));

  // On the error dialog this button does not download again: it opens the release page in the
  // browser and closes the dialog.
  tap(shown("T(Download)"));
  EXPECT_EQ(launched, std::vector<std::string>{kRelease});
  EXPECT_TRUE(tags().empty());

  // "error" names the failure; Retry starts again at the verification.
  core.commands.clear();
  handleUpdate(ctx(), core, kRelease);
  core.emitEvent(Json{{"name", "download-new-version"}, {"error", "disk full"}});
  EXPECT_TRUE(loggedLine("Download new version error: disk full"));
  // Holds back the next verification, so that the flow started by Retry can be seen waiting at its
  // first dialog.
  core.verified.reset();
  tap(shown("T(Retry)"));
  EXPECT_EQ(tags(), std::vector<std::string>{kVerifyingUpdateTag});
  core.verifyPending.complete(kDownload);
  // The commands were cleared before this round, so the two entries are the download that failed
  // and the one begun by Retry.
  EXPECT_EQ(core.valuesOf("download-new-version"), (std::vector<std::string>{kDownload, kDownload}));
}

TEST_F(UpdateProgressTest, TheBarStaysEmptyUntilTheTotalIsKnownAndThenFollowsTheDownload) {
  // Each poll takes the next answer. The first has no total, so there is no fraction; then 5 of 20
  // gives 0.25 and 15 of 20 gives 0.75.
  core.progress = {std::string(R"({"downloaded_size": 5, "finished": false, "error": null})"),
                   std::string(R"({"total_size": 20, "downloaded_size": 5, "finished": false})"),
                   std::string(R"({"total_size": 20, "downloaded_size": 15, "finished": false})")};
  startDownload();
  ASSERT_NE(progress(), nullptr);
  EXPECT_EQ(progress()->height(), 20);
  EXPECT_EQ(progress()->fraction(), std::nullopt);
  advance(std::chrono::milliseconds(300));
  // Progress is read once every 300 ms, so each advance of that length consumes exactly one
  // answer.
  EXPECT_EQ(core.progressReads, 1);
  EXPECT_EQ(progress()->fraction(), std::nullopt);
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(progress()->fraction(), 0.25);
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(progress()->fraction(), 0.75);
  EXPECT_TRUE(logged.empty());
}

TEST_F(UpdateProgressTest, AFinishedDownloadOfSizeZeroFailsAfterTheDownloaderIsRemoved) {
  // Being finished is not enough for success: a total of 0 bytes is reported as an error, and the
  // downloader "7" is removed from the core all the same.
  core.progress = {std::string(R"({"total_size": 0, "downloaded_size": 0, "finished": true})")};
  startDownload();
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(core.valuesOf("remove-downloader"), std::vector<std::string>{"7"});
  EXPECT_TRUE(loggedLine("Download new version error: The download file size is 0."));
  EXPECT_EQ(tags(), std::vector<std::string>{kDownloadErrorTag});
  // Three more poll periods pass without another read, so polling ended together with the
  // download.
  advance(std::chrono::milliseconds(900));
  EXPECT_EQ(core.progressReads, 1);
}

TEST_F(UpdateProgressTest, TheFourthUnreadableAnswerEndsTheDownloadAndAnErrorEndsItAtOnce) {
  // The single answer is repeated for every read, so each poll fails to parse.
  core.progress = {std::string("not json")};
  startDownload();
  // Polls at 300, 600 and 900 ms make three failures. Each is logged and tolerated, and the view
  // keeps polling; the fourth, at 1200 ms, ends the download.
  advance(std::chrono::milliseconds(900));
  EXPECT_EQ(core.progressReads, 3);
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.starts_with(std::string("Failed to get download data ") + kDownload + ", error "); }),
            3);
  ASSERT_NE(progress(), nullptr);
  EXPECT_TRUE(progress()->polling());
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(tags(), std::vector<std::string>{kDownloadErrorTag});
  advance(std::chrono::milliseconds(900));
  EXPECT_EQ(core.progressReads, 4);

  // An "error:" answer or an error member fails at the first tick.
  for (const char* answer : {"error:network down", R"({"downloaded_size": 1, "finished": false, "error": "network down"})"}) {
    logged.clear();
    core.progress = {std::string(answer)};
    // Starts while the error dialog of the previous round is still open, so the single tag
    // expected below also shows that error dialogs do not pile up.
    startDownload();
    advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(loggedLine("Download new version error: network down")) << answer;
    EXPECT_EQ(tags(), std::vector<std::string>{kDownloadErrorTag});
  }
}

TEST_F(UpdateProgressTest, CancelStopsPollingAndClosesAfterTenPollsOrWhenTheCoreForgetsTheDownload) {
  startDownload();
  advance(std::chrono::milliseconds(300));
  // Remembered to show that progress reads stop at the cancel, while the cancel's own polls go on.
  const int reads = core.progressReads;
  tap(shown("T(Cancel)"));
  EXPECT_EQ(core.valuesOf("cancel-downloader"), std::vector<std::string>{"7"});
  // Nine polls of 300 ms fit into 2700 ms and the dialog is still open; the tenth, at 3000 ms,
  // closes it even though the core never confirmed the cancel.
  advance(std::chrono::milliseconds(2700));
  EXPECT_EQ(core.cancelPolls, 9);
  EXPECT_FALSE(tags().empty());
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(core.cancelPolls, 10);
  EXPECT_TRUE(tags().empty());
  EXPECT_EQ(core.progressReads, reads);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(core.cancelPolls, 10);

  core.cancelPolls = 0;
  // This answer means that the download is already gone, so the first poll closes the dialog
  // instead of the tenth.
  core.cancelPollAnswer = "error:Downloader not found";
  startDownload();
  tap(shown("T(Cancel)"));
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(core.cancelPolls, 1);
  EXPECT_TRUE(tags().empty());
}

TEST_F(UpdateProgressTest, TheInstallPromptPressesItselfAfterItsCountdownAndHandsTheReleaseToTheCore) {
  core.progress = {std::string(R"({"total_size": 10, "downloaded_size": 10, "finished": true})")};
  startDownload();
  advance(std::chrono::milliseconds(300));
  settle();
  EXPECT_EQ(core.valuesOf("remove-downloader"), std::vector<std::string>{"7"});
  ASSERT_NE(shown("T({TarnwickTechnician} Update)"), nullptr);
  EXPECT_FALSE(core.hasHandler("download-new-version"));
  // Nothing may be sent 4 s into the prompt, and the command must be out after 7 s in total. The
  // test brackets the countdown without fixing its exact length.
  advance(std::chrono::seconds(4));
  EXPECT_TRUE(core.valuesOf("update-me").empty());
  advance(std::chrono::seconds(3));
  EXPECT_TRUE(loggedLine("Downloaded, update to new version now"));
  EXPECT_EQ(core.valuesOf("update-me"), std::vector<std::string>{kDownload});
  EXPECT_TRUE(tags().empty());
  ASSERT_TRUE(core.hasHandler("update-me"));
  // An event without "error" ends the installation quietly: the handler is removed and no dialog
  // opens.
  core.emitEvent(Json{{"name", "update-me"}});
  EXPECT_FALSE(core.hasHandler("update-me"));
  EXPECT_TRUE(tags().empty());
}

TEST_F(UpdateProgressTest, AnInstallationThatCannotStartShowsTheUpdateError) {
  // More bytes than the announced total, 12 of 10, do not stop a finished download from reaching
  // the install prompt.
  core.progress = {std::string(R"({"total_size": 10, "downloaded_size": 12, "finished": true})")};
  startDownload();
  advance(std::chrono::milliseconds(300));
  settle();
  advance(std::chrono::seconds(7));
  core.emitEvent(Json{{"name", "update-me"}, {"error", "the installer is busy"}});
  EXPECT_FALSE(core.hasHandler("update-me"));
  EXPECT_TRUE(loggedLine("Update error: the installer is busy"));
  EXPECT_NE(shown("T(the installer is busy)"), nullptr);

  // A command the core refuses ends the same way, without its handler.
  core.failingCommands["update-me"] = "EXECUTE: refused";
  // Opens the prompt directly, without a new verification or download, and lets the countdown
  // press it.
  updateMsgBox(ctx(), core, kRelease, kDownload);
  advance(std::chrono::seconds(7));
  EXPECT_FALSE(core.hasHandler("update-me"));
  EXPECT_TRUE(loggedLine("Update error: EXECUTE: refused"));
}

TEST_F(UpdateProgressTest, TheUpdateCardShowsWithANewReleaseAndStartsTheFlowOnAnInstalledProgram) {
  window.instance->useUpdateCoreForTesting(core);
  QWidget* card = buildUpdateCard(*window.instance, core);
  // Qt hides a widget when its parent changes. The card counts as visible later only because the
  // root it hangs under was shown by the fixture.
  card->setParent(window.host.rootWidget());
  EXPECT_FALSE(card->isVisible());
  window.instance->stateGlobal().updateUrl.set(kRelease);
  EXPECT_TRUE(card->isVisible());
  // A program that is not installed cannot be updated in place, so the button opens the release
  // page and starts no dialog.
  core.installed = false;
  tap(findByKeyAs<QPushButton>(card, "updateButton"));
  EXPECT_EQ(launched, std::vector<std::string>{kRelease});
  EXPECT_TRUE(tags().empty());
  core.installed = true;
  core.verified.reset();
  tap(findByKeyAs<QPushButton>(card, "updateButton"));
  EXPECT_EQ(tags(), std::vector<std::string>{kVerifyingUpdateTag});
  // Deleted by hand while the core and the window it was built on still exist; Qt takes it out of
  // its parent, so the window does not delete it again.
  delete card;
}

struct UpdateScreenshotsTest : ::testing::TestWithParam<ThemeMode> {};

TEST_P(UpdateScreenshotsTest, Dialogs) {
  // Declared before the window, as in the fixture above, so that the core is destroyed after the
  // dialogs that use it.
  FakeUpdateCore core;
  TestWindow window;
  ShellContext& ctx = *window.instance->shell();
  ctx.assetsRoot = TARNWICK_ASSETS_DIR;
  ctx.theme().mode().set(GetParam());
  AppRoot root(*window.instance, true);
  QWidget* host = window.host.rootWidget();
  host->resize(800, 600);
  host->show();
  ctx.setNavigatorRoot(host);
  const QString suffix = GetParam() == ThemeMode::dark ? "_dark" : "_light";
  auto shot = [&](const char* name) {
    // Lets pending layout and paint events run before the picture is taken. The theme is part of
    // the file name, as in "update_verifying_dark.png", so the two runs do not overwrite each
    // other.
    QApplication::processEvents();
    EXPECT_TRUE(engine::testing::savePng(host, QString(TARNWICK_SCREENSHOT_DIR) + "/" + name + suffix + ".png"));
  };
  core.verified.reset();
  handleUpdate(ctx, core, kRelease);
  shot("update_verifying");
  core.verifyPending.complete(kDownload);
  // The poll 300 ms later reads 40 of 100, so the picture shows a partly filled bar.
  core.progress = {std::string(R"({"total_size": 100, "downloaded_size": 40, "finished": false})")};
  core.emitEvent(Json{{"name", "download-new-version"}, {"id", "7"}});
  window.host.clock().advance(std::chrono::milliseconds(300));
  shot("update_downloading");
  core.emitEvent(Json{{"name", "download-new-version"}, {"error", "x"}});
  shot("update_download_error");
  showUpdateError(ctx, kRelease, "The release could not be verified.");
  shot("update_error");
  updateMsgBox(ctx, core, kRelease, kDownload);
  // One second is well inside the countdown, so the prompt is still open when its picture is
  // taken.
  window.host.clock().advance(std::chrono::seconds(1));
  shot("update_install_prompt");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(Themes, UpdateScreenshotsTest, ::testing::Values(ThemeMode::light, ThemeMode::dark));

}  // namespace
}  // namespace tarnwick::app
