/*
 * Checks the host page against scripted agent answers and a clock the tests move by hand, and the
 * clipboard strip against direct state updates. FakeAgent hands out one answer for each status
 * run; HostFixture builds the page around it and records what the page asks of its callbacks, and
 * the tests read the outcome from widgets found by key. Answers must be queued before the page is
 * built or the clock is advanced, since either can start a run. Two tests step outside this
 * pattern: one starts real shell scripts through the real runner, the other repaints the page
 * under changed themes.
 */
#include <deque>
#include <fstream>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <sys/stat.h>

#include "app/pages/technician/tarnwick_clipboard_status.h"
#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/theme.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleTempFolder;
using testing::TestWindow;
using testing::waitUntil;

// The agent's answers in turn (the last one repeats); every run is counted.
struct FakeAgent {
  // An empty optional stands for a run that gave no result at all; an empty queue has the same
  // effect.
  std::deque<std::optional<TarnwickAgentRun>> runs;
  int calls = 0;
  // The runner keeps a pointer to this object, so the agent must outlive the page that holds the
  // runner.
  TarnwickAgentRunner runner() {
    return [this](std::chrono::milliseconds limit) { return run(limit); };
  }
  // A QCoro task starts at once and this one awaits nothing, so it is finished when the call
  // returns. That lets the tests read the labels right after a tick.
  QCoro::Task<std::optional<TarnwickAgentRun>> run(std::chrono::milliseconds limit) {
    EXPECT_EQ(limit, std::chrono::seconds(25));
    ++calls;
    std::optional<TarnwickAgentRun> out;
    if (!runs.empty()) {
      // With answers A and B queued, the runs give A, B, B and so on, because the last entry is
      // copied but not removed.
      out = runs.front();
      if (runs.size() > 1) runs.pop_front();
    }
    co_return out;
  }
};

// The text is passed on unparsed, so broken JSON can be given as an answer too.
TarnwickAgentRun hostAnswer(const std::string& json, int exitCode = 0) { return {exitCode, json}; }

struct HostFixture {
  explicit HostFixture(std::deque<std::optional<TarnwickAgentRun>> runs) {
    // This has to come before the page is created, whose first status run takes the front answer.
    agent.runs = std::move(runs);
    TarnwickHostPage::Options options;
    options.agent = agent.runner();
    // The task stays suspended until a test completes setUpClosed, which is how a test keeps the
    // set-up dialog open.
    options.showPhoneSetup = [this]() -> QCoro::Task<void> {
      ++setUps;
      Future<Unit> closed = setUpClosed.future();
      co_await closed;
    };
    options.checkUpdates = [this](bool startup) -> QCoro::Task<std::optional<std::string>> {
      // The flag tells the start-up check (true) from a press of the button (false).
      checks.push_back(startup);
      co_return std::nullopt;
    };
    options.openModules = [this](std::string name, std::function<QCoro::Task<std::optional<base::Json>>()> load) -> QCoro::Task<void> {
      modulesTitle = name;
      // The loader is run on the spot, as the real dialog's opening would need its data, and its
      // result is kept for the test.
      modules = co_await load();
    };
    page = new TarnwickHostPage(*window.instance, std::move(options), window.host.rootWidget());
    page->resize(800, 600);
    page->show();
  }
  // The page's callbacks point into this fixture. It has to go before the members are destroyed;
  // left to its parent widget it would outlive the agent, since window is declared first and
  // destroyed last.
  ~HostFixture() { delete page; }
  // A missing label, a hidden one and an empty one all give an empty text, so isEmpty() below
  // means that nothing is shown.
  QString text(const char* key) {
    auto* l = qobject_cast<QLabel*>(findByKey(page, key));
    return l && l->isVisibleTo(page) ? l->text() : QString();
  }
  bool shown(const char* key) { return findByKey(page, key) && findByKey(page, key)->isVisibleTo(page); }
  // One full status period, enough for one run of the timer.
  void tick() { window.host.clock().advance(kHostStatusEvery); }

  TestWindow window;
  FakeAgent agent;
  TarnwickHostPage* page = nullptr;
  Completer<Unit> setUpClosed;
  int setUps = 0;
  std::vector<bool> checks;
  std::string modulesTitle;
  std::optional<base::Json> modules;
};

TEST(HostPageTest, OnlyTheValueTrueEnrolsAndFailuresKeepTheLastStatus) {
  // Here enrolled is the text "true", not the JSON value, so the page still offers the set-up. The
  // run happened while the fixture was being built, so no tick is needed.
  HostFixture h({hostAnswer(R"({"enrolled":"true","paused":true})")});
  EXPECT_EQ(h.text("host-status-line").toStdString(), host_page_text::kApprove);
  EXPECT_TRUE(h.shown("host-set-up"));
  EXPECT_FALSE(h.shown("host-modules"));

  h.agent.runs = {hostAnswer(R"({"enrolled":true,"paused":false,"name":"Front Desk","pcName":"PC-001","accessPolicyError":7})")};
  h.tick();
  EXPECT_EQ(h.text("host-status-line").toStdString(), host_page_text::kReady);
  EXPECT_EQ(h.text("host-name-line"), QString::fromUtf8("Front Desk · PC-001"));
  EXPECT_TRUE(h.text("host-policy-line").isEmpty());  // not a text
  EXPECT_TRUE(h.shown("host-modules"));
  EXPECT_FALSE(h.shown("host-set-up"));

  // The exit code outweighs the body: had this answer been used, the page would have gone back to
  // the set-up state.
  h.agent.runs = {hostAnswer(R"({"enrolled":false})", 1)};  // valid JSON, but exit code 1
  h.tick();
  EXPECT_EQ(h.text("host-error-line").toStdString(), host_page_text::kUnavailable);
  EXPECT_EQ(h.text("host-status-line").toStdString(), host_page_text::kReady);  // the last status stays
  // The three answers are no run at all, valid JSON that is not an object, and text that does not
  // parse.
  for (auto bad : {std::optional<TarnwickAgentRun>(), std::optional<TarnwickAgentRun>(hostAnswer("[1,2]")),
                   std::optional<TarnwickAgentRun>(hostAnswer("not json"))}) {
    h.agent.runs = {bad};
    h.tick();
    EXPECT_EQ(h.text("host-error-line").toStdString(), host_page_text::kUnavailable);
  }
  h.agent.runs = {hostAnswer(R"({"enrolled":true,"paused":true,"accessPolicyError":"Blocked by policy"})")};
  h.tick();
  EXPECT_TRUE(h.text("host-error-line").isEmpty());
  EXPECT_EQ(h.text("host-status-line").toStdString(), host_page_text::kPaused);
  EXPECT_EQ(h.text("host-policy-line"), "Blocked by policy");
  // Both names are missing from this answer, which leaves just the separator.
  EXPECT_EQ(h.text("host-name-line"), QString::fromUtf8(" · "));
}

TEST(HostPageTest, TheStartUpCheckRunsOnceAndTheModulesLoaderReadsTheAgent) {
  HostFixture h({hostAnswer(R"({"enrolled":true})"), hostAnswer(R"({"enrolled":false})"),
                 hostAnswer(R"({"enrolled":true,"moduleStatus":{"modules":[{"name":"dunmere"}]}})")});
  // The fixture takes the first answer and these ticks take the second and third, then the third
  // again. Enrolment goes from true to false and back, yet the start-up check is recorded once.
  h.tick();
  h.tick();
  h.tick();
  EXPECT_EQ(h.checks, std::vector<bool>{true});
  tap(findByKey(h.page, "host-updates"));
  EXPECT_EQ(h.checks, (std::vector<bool>{true, false}));
  tap(findByKey(h.page, "host-modules"));
  ASSERT_TRUE(waitUntil([&] { return h.modules.has_value(); }));
  EXPECT_EQ(h.modulesTitle, "This computer");
  // The loader returns what lies under moduleStatus, so "modules" is at the top of the result.
  EXPECT_EQ((*h.modules)["modules"][0]["name"], "dunmere");
}

TEST(HostPageTest, ASecondSetUpPressOpensNothingAndTicksWaitForTheDialog) {
  HostFixture h({hostAnswer(R"({"enrolled":false})")});
  // The count is taken after the first run, so the checks below measure just what the presses and
  // the tick add.
  const int runs = h.agent.calls;
  tap(findByKey(h.page, "host-set-up"));
  tap(findByKey(h.page, "host-set-up"));
  EXPECT_EQ(h.setUps, 1);
  EXPECT_FALSE(findByKey(h.page, "host-set-up")->isEnabled());
  h.tick();
  EXPECT_EQ(h.agent.calls, runs);  // no status run while the set-up dialog is open
  // Completing the future resumes the waiting task inside this call, so the new run can be counted
  // on the next line without a wait.
  h.setUpClosed.complete(Unit{});
  EXPECT_EQ(h.agent.calls, runs + 1);  // a refresh follows the dialog
  EXPECT_TRUE(findByKey(h.page, "host-set-up")->isEnabled());
}

TEST(HostPageTest, TheAgentRunsAsAChildProcess) {
  ConsoleTempFolder tmp;
  const auto write = [&](const char* name, const std::string& script) {
    const auto path = tmp.path() / name;
    // The temporary stream is closed at the end of this statement. A script still open for writing
    // could not be executed on Linux.
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), 0700);
    return path.string();
  };
  // Leaving with code 3 unless the first argument is host-status makes the test check the command
  // line as well as the output.
  const auto good = write("agent-good", "[ \"$1\" = host-status ] || exit 3\necho '{\"enrolled\":true,\"name\":\"A\"}'\n");
  // Prints a valid status before it fails, so just the exit code can make the result empty.
  const auto failing = write("agent-failing", "echo '{\"enrolled\":true}'\nexit 1\n");
  auto ran = QCoro::waitFor(tarnwickAgentRunner(good)(std::chrono::seconds(25)));
  auto status = tarnwickHostStatus(ran);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["name"], "A");
  EXPECT_FALSE(tarnwickHostStatus(QCoro::waitFor(tarnwickAgentRunner(failing)(std::chrono::seconds(25)))));
  // A program that cannot be started gives an empty optional, not a run with an exit code.
  EXPECT_FALSE(QCoro::waitFor(tarnwickAgentRunner((tmp.path() / "missing").string())(std::chrono::seconds(25))));
}

// The page follows a change of theme by its next status refresh: what it draws behind its
// texts and the texts themselves take the new theme's colours.
// The page draws from the palette that the window's rebuild makes the application's: a theme
// switch shows on it at once, with no status run in between.
TEST(HostPageTest, AChangeOfThemeReachesThePageWithoutARefresh) {
  HostFixture f({hostAnswer(R"({"enrolled":true,"name":"Front desk","pcName":"PC-1"})")});
  ShellContext& shell = *f.window.instance->shell();
  // The first status run must be over, or it could finish during the loop and be taken for a
  // refresh caused by the theme.
  ASSERT_TRUE(waitUntil([&] { return f.agent.calls >= 1 && !f.page->refreshing(); }));
  auto* status = qobject_cast<QLabel*>(findByKey(f.page, "host-status-line"));
  ASSERT_NE(status, nullptr);
  // Going light, dark, light covers a switch in both directions, whatever theme the window starts
  // in.
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode));
    QCoro::waitFor(shell.theme().changeDarkMode(mode));
    // What the window's rebuild does with the new theme: the palette, then the window's sheet.
    QWidget* root = f.window.host.rootWidget();
    root->setStyleSheet(QString());
    applyThemePalette(shell.theme().current());
    root->setPalette(themePalette(shell.theme().current()));
    root->setStyleSheet(windowStyleSheet(shell.theme().current(), root->objectName()));
    const int runs = f.agent.calls;
    const ThemeData& t = shell.theme().current();
    // The point near the corner is taken as bare background. Comparing rgb() leaves the alpha
    // value out.
    EXPECT_EQ(f.page->grab().toImage().pixelColor(4, 4).rgb(), QColor::fromRgba(t.scaffoldBackground).rgb());
    EXPECT_EQ(status->palette().color(QPalette::WindowText).rgb(), QColor::fromRgba(t.bodyMedium.color).rgb());
    EXPECT_EQ(f.agent.calls, runs);
  }
}

TEST(ClipboardStripTest, StatesPercentagesAndDismissal) {
  TestWindow window;
  int dismissed = 0, cancelled = 0;
  TarnwickClipboardStatus strip(window.instance->timers(), [&] { ++dismissed; }, [&] { ++cancelled; }, 0xFFFFFFFF, 0xFF000000,
                                window.host.rootWidget());
  auto percent = [&] {
    auto* l = qobject_cast<QLabel*>(findByKey(&strip, "clipboard-percent"));
    return l && l->isVisibleTo(&strip) ? l->text() : QString();
  };
  auto text = [&] { return qobject_cast<QLabel*>(findByKey(&strip, "clipboard-text"))->text().toStdString(); };
  // 150 is out of range and is shown as 100%.
  strip.update("receiving", 150);
  EXPECT_EQ(percent(), "100%");
  EXPECT_EQ(text(), "Receiving copied files. Wait until ready, then paste on this computer.");
  strip.update("receiving", -1);
  EXPECT_TRUE(percent().isEmpty());  // indeterminate
  tap(findByKey(&strip, "clipboard-close"));
  EXPECT_EQ(cancelled, 1);
  // The ready state shows 100% whatever number comes with it, here 12.
  strip.update("ready", 12);
  EXPECT_EQ(percent(), "100%");
  EXPECT_EQ(text(), "Ready to paste — switch to File Explorer or another app and paste.");
  window.host.clock().advance(std::chrono::seconds(3));
  // Ready would have dismissed the strip at 5 seconds. The new state arrives at 3 and the clock
  // then goes to 8, so a timer left running would have been counted.
  strip.update("sending", 40);  // within 5 seconds: the pending dismissal goes
  window.host.clock().advance(std::chrono::seconds(5));
  EXPECT_EQ(dismissed, 0);
  EXPECT_EQ(percent(), "40%");
  // The close button is disabled while a cancel is under way, so it cannot be asked for twice.
  strip.update("cancelling", 40);
  EXPECT_FALSE(findByKey(&strip, "clipboard-close")->isEnabled());
  strip.update("cancelled", -1);
  window.host.clock().advance(std::chrono::seconds(5));
  EXPECT_EQ(dismissed, 1);
  // A state the strip does not know hides it.
  strip.update("unknown", 0);
  EXPECT_FALSE(strip.isVisibleTo(window.host.rootWidget()));
  strip.update("failed", 0);
  EXPECT_TRUE(findByKey(&strip, "clipboard-progress")->parentWidget()->isHidden());
  window.host.clock().advance(std::chrono::seconds(10));
  EXPECT_EQ(dismissed, 1);  // "failed" stays until dismissed
}

}  // namespace
}  // namespace tarnwick::app
