/*
 * Checks the shell's option, translation, blocking, timer and printer helpers against the
 * in-memory core. Tests that need a context build a fresh ShellTestEnv, put values straight into
 * its core, call the helper and compare the answer or the stores. Coroutine helpers are mostly run
 * to completion with QCoro::waitFor; where a delay matters, the test moves env.clock forward
 * itself. Failures are injected through the core's failing and writeError members, and the helpers
 * have to hand them on instead of turning them into a default.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>

#include "app/shell/common.h"
#include "app/shell/testing/shell_test_env.h"

namespace tarnwick::app {
namespace {

using testing::FakeShellCore;
using testing::ShellTestEnv;

// The key decides what an empty value means. The "enable-" keys are on unless the value is "N", so
// "" reads as true, while the "allow-" keys, stop-service, direct-server and force-always-relay
// need an explicit "Y". An unrelated key such as "other" reads like the "enable-" family.
TEST(ShellOption2Bool, ReadsByKeyFamily) {
  struct Case {
    const char* key;
    const char* value;
    bool expected;
  } cases[] = {
      {"enable-audio", "", true},        {"enable-audio", "N", false},  {"enable-audio", "Y", true},
      {"allow-remote-restart", "", false}, {"allow-remote-restart", "Y", true},
      {"stop-service", "Y", true},       {"stop-service", "", false},   {"direct-server", "x", false},
      {"force-always-relay", "Y", true}, {"other", "", true},           {"other", "N", false},
  };
  for (const auto& c : cases) EXPECT_EQ(option2bool(c.key, c.value), c.expected) << c.key << "=" << c.value;
}

// A standard client writes "" where the value equals the key's default, as for enable-audio on or
// stop-service off; a custom client spells out "Y" or "N". The two punch keys, enable-webrtc and
// "other" are written out for both kinds of client.
TEST(ShellBool2Option, WritesDefaultsUnlessCustomClient) {
  struct Case {
    const char* key;
    bool value;
    const char* standard;
    const char* custom;
  } cases[] = {
      {"enable-udp-punch", true, "Y", "Y"}, {"enable-ipv6-punch", false, "N", "N"},
      {"enable-webrtc", true, "Y", "Y"},    {"enable-audio", true, "", "Y"},
      {"enable-audio", false, "N", "N"},    {"allow-remote-restart", false, "", "N"},
      {"allow-remote-restart", true, "Y", "Y"}, {"stop-service", false, "", "N"},
      {"other", true, "Y", "Y"},            {"other", false, "N", "N"},
  };
  for (bool custom : {false, true}) {
    ShellTestEnv env;
    env.core.customClient = custom;
    for (const auto& c : cases) {
      const auto written = bool2option(env.ctx, c.key, c.value);
      EXPECT_EQ(written, custom ? c.custom : c.standard) << c.key << " custom=" << custom;
      // What is written reads back as the same truth value.
      EXPECT_EQ(option2bool(c.key, written), c.value) << c.key;
    }
  }
}

// A standard client's defaults stay empty; a custom client gets a concrete text for each of the
// helpers called here.
TEST(ShellDefaultOptions, OnlyCustomClientsWriteTexts) {
  ShellTestEnv standard;
  EXPECT_EQ(defaultOptionTheme(standard.ctx), "");
  EXPECT_EQ(defaultOptionApproveMode(standard.ctx), "");
  ShellTestEnv custom;
  custom.core.customClient = true;
  EXPECT_EQ(defaultOptionNo(custom.ctx), "N");
  EXPECT_EQ(defaultOptionYes(custom.ctx), "Y");
  EXPECT_EQ(defaultOptionLang(custom.ctx), "default");
  EXPECT_EQ(defaultOptionTheme(custom.ctx), "system");
  EXPECT_EQ(defaultOptionWhitelist(custom.ctx), ",");
  EXPECT_EQ(defaultOptionApproveMode(custom.ctx), "password-click");
  EXPECT_EQ(defaultOptionAccessMode(custom.ctx), "custom");
}

TEST(ShellBoolOptions, RoundTripThroughTheStores) {
  ShellTestEnv env;
  QCoro::waitFor(mainSetLocalBoolOption(env.ctx, "enable-ui-http-on-core", false));
  // Stored as an explicit "N" even for a standard client, because an empty value would read back
  // as true for an "enable-" key.
  EXPECT_EQ(env.core.localOptions["enable-ui-http-on-core"], "N");
  EXPECT_EQ(mainGetLocalBoolOptionSync(env.ctx, "enable-ui-http-on-core"), false);
  QCoro::waitFor(mainSetBoolOption(env.ctx, "allow-remote-restart", true));
  EXPECT_EQ(QCoro::waitFor(mainGetBoolOption(env.ctx, "allow-remote-restart")), true);
  EXPECT_EQ(mainGetBoolOptionSync(env.ctx, "allow-remote-restart"), true);
  // The helper takes just the peer id and reads this one key itself. Peer 456 has no entry, so its
  // empty value reads as off.
  env.core.peerOptions["123|allow-wayland-keyboard"] = "Y";
  EXPECT_EQ(mainGetPeerBoolOptionSync(env.ctx, "123"), true);
  EXPECT_EQ(mainGetPeerBoolOptionSync(env.ctx, "456"), false);
  env.core.fixed = {"theme"};
  EXPECT_EQ(isOptionFixed(env.ctx, "theme"), true);
  EXPECT_EQ(isOptionFixed(env.ctx, "lang"), false);

  // A write the core refuses is answered as such, not as stored.
  env.core.writeError = "EXECUTE_SYNC";
  const auto refused = QCoro::waitFor(mainSetLocalBoolOption(env.ctx, "enable-ui-http-on-core", true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "EXECUTE_SYNC");
  EXPECT_FALSE(QCoro::waitFor(mainSetBoolOption(env.ctx, "allow-remote-restart", false)).has_value());
  // Still the "N" from the first write: the refused true never reached the store.
  EXPECT_EQ(env.core.localOptions["enable-ui-http-on-core"], "N");
}

// A failed core call reaches the caller as that failure: an "allow-" option that cannot be
// read is not off, a fixed-option query that fails does not leave the option editable, and
// versions that cannot be compared are not equal.
TEST(ShellCoreFailures, PassThroughTheHelpersUnchanged) {
  ShellTestEnv env;
  // The stores hold usable values on purpose. A helper that swallowed the failure and read on, or
  // fell back to a default, would return a plain bool and not match failed.
  env.core.options["allow-remote-restart"] = "Y";
  env.core.localOptions["enable-ui-http-on-core"] = "N";
  env.core.fixed = {"theme"};
  env.core.failing = {"mainGetOption", "mainGetOptionSync", "mainGetLocalOption", "mainGetPeerOptionSync",
                      "mainIsOptionFixed", "versionToNumber", "mainGetPrinterNames", "mainGetCommon"};
  const CoreResult<bool> failed = std::unexpected(std::string(FakeShellCore::kFailure));
  EXPECT_EQ(QCoro::waitFor(mainGetBoolOption(env.ctx, "allow-remote-restart")), failed);
  EXPECT_EQ(mainGetBoolOptionSync(env.ctx, "allow-remote-restart"), failed);
  EXPECT_EQ(mainGetLocalBoolOptionSync(env.ctx, "enable-ui-http-on-core"), failed);
  EXPECT_EQ(mainGetPeerBoolOptionSync(env.ctx, "123"), failed);
  EXPECT_EQ(isOptionFixed(env.ctx, "theme"), failed);
  EXPECT_EQ(QCoro::waitFor(canBeBlocked(env.ctx)), failed);
  const auto compared = versionCmp(env.ctx, "1.2.3", "1.2");
  // Has to be an ASSERT: calling error() on a result that holds a value is undefined behaviour, so
  // the test must stop here first.
  ASSERT_FALSE(compared.has_value());
  EXPECT_EQ(compared.error(), FakeShellCore::kFailure);
  EXPECT_FALSE(getPrinterNames(env.ctx).has_value());

  env.core.failing.clear();
  // The fake core numbers a version by its length, so this is 5 - 3 = 2. It also shows that the
  // helper works again once the failures are cleared.
  EXPECT_EQ(versionCmp(env.ctx, "1.2.3", "1.2"), 2);
}

// Only a text that starts with "Failed to" is cut at ": ", with each piece translated and the
// pieces joined again. "Failed: a: b" lacks that start and goes to the translator whole.
TEST(ShellTranslate, SplitsFailedToTextsAtSeparators) {
  ShellTestEnv env;
  EXPECT_EQ(translate(env.ctx, "Failed to connect: timeout: retry"), "T(Failed to connect): T(timeout): T(retry)");
  EXPECT_EQ(translate(env.ctx, "Failed to connect"), "T(Failed to connect)");
  EXPECT_EQ(translate(env.ctx, "Failed: a: b"), "T(Failed: a: b)");
}

// A "true" or "false" from the common query settles the matter. The second table leaves that
// answer empty, so the options decide: "full" does not block, "view" blocks even with "Y", and the
// other modes block unless modification is allowed.
TEST(ShellCanBeBlocked, CommonQueryDecidesBeforeOptions) {
  for (const char* answer : {"true", "false"}) {
    ShellTestEnv env;
    env.core.common["is-remote-modify-enabled-by-control-permissions"] = answer;
    EXPECT_EQ(QCoro::waitFor(canBeBlocked(env.ctx)), std::string(answer) == "false");
    // The single entry is the common query itself; reading access-mode through mainGetOption would
    // have added a second.
    EXPECT_EQ(env.core.asked.size(), 1u) << "access mode must not be read";
  }
  struct Case {
    const char* mode;
    const char* allow;
    bool blocked;
  } cases[] = {{"full", "", false}, {"view", "Y", true}, {"", "", true},
               {"", "Y", false},    {"custom", "", true}, {"custom", "Y", false}};
  for (const auto& c : cases) {
    ShellTestEnv env;
    env.core.options["access-mode"] = c.mode;
    env.core.options["allow-remote-config-modification"] = c.allow;
    EXPECT_EQ(QCoro::waitFor(canBeBlocked(env.ctx)), c.blocked) << c.mode << "/" << c.allow;
  }
}

TEST(ShellShouldBeBlocked, RecentMouseInputBlocksAfter120ms) {
  ShellTestEnv env;
  auto flag = std::make_shared<Reactive<bool>>(false);
  // Mouse times are milliseconds since the epoch. The present moment counts as recent input, and
  // the value 60000 ms earlier used below is old enough to clear the flag again.
  const auto nowMs = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  env.core.mouseTime = nowMs;
  auto first = shouldBeBlocked(env.ctx, flag);
  // Brackets the delay: at 119 ms the flag is untouched, and one more millisecond completes the
  // 120.
  env.clock.advance(std::chrono::milliseconds(119));
  EXPECT_FALSE(flag->get());
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(flag->get());
  env.core.mouseTime = nowMs - 60000;
  auto second = shouldBeBlocked(env.ctx, flag);
  env.clock.advance(std::chrono::milliseconds(120));
  EXPECT_FALSE(flag->get());
  flag->set(true);
  // With a check passed in, its answer settles the flag without the clock being advanced.
  auto third = shouldBeBlocked(env.ctx, flag, []() -> QCoro::Task<CoreResult<bool>> { co_return false; });
  EXPECT_FALSE(flag->get());

  // A core that cannot say leaves the flag as it was.
  flag->set(true);
  env.core.failing = {"mainCheckMouseTime"};
  EXPECT_FALSE(QCoro::waitFor(shouldBeBlocked(env.ctx, flag)).has_value());
  EXPECT_TRUE(flag->get());
}

// The window's timers end while a block check waits: the check ends too, and lets go of
// its timer and what it held, instead of waiting for good.
TEST(ShellShouldBeBlocked, AWaitThatNeverEndsDoesNotKeepTheCheckAlive) {
  auto flag = std::make_shared<Reactive<bool>>(false);
  // The flag is moved into the call below, so the test keeps no strong reference and this pointer
  // expires once the check lets go of its own.
  std::weak_ptr<Reactive<bool>> watched = flag;
  {
    ShellTestEnv env;
    shouldBeBlocked(env.ctx, std::move(flag));  // nobody keeps the check's task
    EXPECT_EQ(env.clock.activeTimers(), 1u);
    EXPECT_FALSE(watched.expired());
  }
  EXPECT_TRUE(watched.expired());
}

// The window closes while the core is still answering: the check ends without touching the
// gone window's core, timers or flag.
TEST(ShellShouldBeBlocked, AWindowThatClosesWhileTheCoreAnswersEndsTheCheck) {
  auto flag = std::make_shared<Reactive<bool>>(false);
  // The answer waits on a running timer that the test restarts once the window is gone (the
  // timer's own awaiter: a coroutine on its private timeout signal is handed a null argument).
  QTimer answer;
  answer.setSingleShot(true);
  // An hour keeps the answer pending for as long as the env lives; the start(0) after the block
  // releases it.
  answer.start(std::chrono::hours(1));
  // Declared outside the block so that the task outlives the env and can still be awaited
  // afterwards.
  std::optional<QCoro::Task<CoreWritten>> running;
  {
    ShellTestEnv env;
    auto check = [&answer]() -> QCoro::Task<CoreResult<bool>> {
      co_await answer;
      co_return true;
    };
    running.emplace(shouldBeBlocked(env.ctx, flag, check));
  }
  answer.start(0);
  const auto result = QCoro::waitFor(std::move(*running));
  EXPECT_FALSE(result.has_value());
  // The supplied check answered true, yet the flag stays false because the window was gone by
  // then.
  EXPECT_FALSE(flag->get());
}

// Destroying the unawaited delay has to take its timer off the virtual clock, so the count drops
// from 1 to 0. A delay that is kept completes without error once its five seconds have been
// advanced.
TEST(ShellTimers, ADelayNobodyAwaitsIsCancelled) {
  ShellTestEnv env;
  {
    auto pending = env.timers.delay(std::chrono::seconds(5));
    EXPECT_EQ(env.clock.activeTimers(), 1u);
  }
  EXPECT_EQ(env.clock.activeTimers(), 0u);
  auto kept = env.timers.delay(std::chrono::seconds(5));
  env.clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(kept.isDone());
  EXPECT_FALSE(kept.hasError());
}

// The name to drop is the app name followed by " Printer", compared as a whole, so
// "TarnwickTechnician Printer 2" stays. Empty text and malformed JSON both give an empty list, but
// the malformed text is also logged.
TEST(ShellPrinterNames, DropsOnlyTheAppsOwnPrinter) {
  ShellTestEnv env;
  env.core.printers = R"(["Office", "TarnwickTechnician Printer", "TarnwickTechnician Printer 2"])";
  EXPECT_EQ(getPrinterNames(env.ctx).value(), (std::vector<std::string>{"Office", "TarnwickTechnician Printer 2"}));
  env.core.printers = "";
  EXPECT_TRUE(getPrinterNames(env.ctx).value().empty());
  std::string logged;
  env.ctx.logSink = [&](const std::string& l) { logged = l; };
  env.core.printers = "{not json";
  EXPECT_TRUE(getPrinterNames(env.ctx).value().empty());
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it free
  // to vary.
  EXPECT_EQ(logged.rfind("failed to parse printer names, err: ", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::app
