/*
 * Checks that a coroutine waiting on a guarded reply goes on only while the owner behind its token
 * lives, and that its frame is freed in either case. A typical test starts a coroutine on a
 * Completer's future, lets it suspend in guarded(), destroys or keeps the owner, then completes
 * the reply and looks at what was recorded. The frame count and the list of seen replies are
 * locals of the test, outside both owner and frame, so they can still be read once those are gone.
 * Later tests carry the rule over to nested tasks, detached runs and plain callbacks.
 */
#include "app/native/lifetime.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/async_errors.h"
#include "app/shell/future.h"

namespace tarnwick::app {
namespace {

// Counts the coroutine frames alive: every test coroutine keeps one in its frame.
struct FrameCounter {
  explicit FrameCounter(int& live) : live_(live) { ++live_; }
  ~FrameCounter() { --live_; }
  // A copy would add nothing to the count but still subtract one when destroyed, leaving it too
  // low.
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;
  int& live_;
};

// An owner with a call in flight, as a page waits on the core: the reply comes later.
struct Owner {
  Lifetime lifetime;
};

// Records what the reply was, outside the owner, so that a resume after the owner went shows.
QCoro::Task<void> askAndRecord(Owner* owner, Future<std::string> reply, int& live, std::vector<std::string>& seen) {
  // Declared before the first suspension, so a waiting frame is already counted. The destructor
  // runs both when the body ends and when a suspended frame is destroyed.
  FrameCounter frame(live);
  std::optional<std::string> answer = co_await guarded(owner->lifetime.token(), reply);
  seen.push_back(answer.value_or("<none>"));
}

TEST(LifetimeTest, ACoroutineWhoseOwnerWentIsNeverResumedAndItsFrameIsFreed) {
  int live = 0;
  std::vector<std::string> seen;
  Completer<std::string> reply;
  auto owner = std::make_unique<Owner>();
  { auto started = askAndRecord(owner.get(), reply.future(), live, seen); }
  // The task object died with the inner block, yet the suspended frame is still there: dropping
  // the task does not end the coroutine.
  EXPECT_EQ(live, 1);
  owner.reset();
  reply.complete("late");
  EXPECT_TRUE(seen.empty());
  // Read after both the reset and the late reply, so the test leaves open which of the two frees
  // the frame.
  EXPECT_EQ(live, 0);
}

TEST(LifetimeTest, ACoroutineWhoseOwnerLivesGoesOnWithTheResult) {
  int live = 0;
  std::vector<std::string> seen;
  Owner owner;
  Completer<std::string> pending;
  { auto started = askAndRecord(&owner, pending.future(), live, seen); }
  pending.complete("answer");
  Completer<std::string> ready;
  // Completed before anyone awaits it, to cover the path where the result is already there. No
  // event loop runs in between, so both answers must arrive within the calls themselves.
  ready.complete("at once");
  { auto started = askAndRecord(&owner, ready.future(), live, seen); }
  EXPECT_EQ(seen, (std::vector<std::string>{"answer", "at once"}));
  EXPECT_EQ(live, 0);
}

// A widget and the session it drives: the work goes on only while both live.
QCoro::Task<void> askForBoth(Owner* widget, Owner* session, Future<std::string> reply, int& live,
                             std::vector<std::string>& seen) {
  FrameCounter frame(live);
  std::optional<std::string> answer = co_await guarded(widget->lifetime.token(), session->lifetime.token(), reply);
  seen.push_back(answer.value_or("<none>"));
}

TEST(LifetimeTest, AGuardOnTwoTokensEndsTheCoroutineOnceEitherOwnerWent) {
  for (const int goes : {0, 1, 2}) {  // the widget, the session, neither
    SCOPED_TRACE(goes);
    int live = 0;
    std::vector<std::string> seen;
    Completer<std::string> reply;
    auto widget = std::make_unique<Owner>();
    auto session = std::make_unique<Owner>();
    { auto started = askForBoth(widget.get(), session.get(), reply.future(), live, seen); }
    EXPECT_EQ(live, 1);
    if (goes == 0) widget.reset();
    if (goes == 1) session.reset();
    reply.complete("late");
    // With goes at 0 or 1 one owner is missing and nothing may be recorded; with 2 both live and
    // the reply comes through. The frame must be gone in all three rounds.
    EXPECT_EQ(seen, goes == 2 ? std::vector<std::string>{"late"} : std::vector<std::string>{});
    EXPECT_EQ(live, 0);
  }
}

TEST(LifetimeTest, AGuardOnAnExpiredTokenEndsTheCoroutineBeforeItWaits) {
  int live = 0;
  std::vector<std::string> seen;
  Owner owner;
  // The Owner object itself stays alive here; the expired lifetime alone has to end the coroutine.
  owner.lifetime.expire();
  Completer<std::string> reply;
  { auto started = askAndRecord(&owner, reply.future(), live, seen); }
  EXPECT_EQ(live, 0);
  reply.complete("late");
  EXPECT_TRUE(seen.empty());
}

QCoro::Task<int> outer(Owner* owner, Future<std::string> reply, int& live, std::vector<std::string>& seen, bool& ranOn) {
  FrameCounter frame(live);
  co_await askAndRecord(owner, std::move(reply), live, seen);
  // Runs only if the inner coroutine finishes normally. When the inner one is ended by its guard,
  // outer must be ended with it and not resumed.
  ranOn = true;
  co_return 1;
}

TEST(LifetimeTest, ACoroutineAwaitingAnEndedOneEndsToo) {
  int live = 0;
  bool ranOn = false;
  std::vector<std::string> seen;
  Completer<std::string> reply;
  auto owner = std::make_unique<Owner>();
  { auto started = outer(owner.get(), reply.future(), live, seen, ranOn); }
  // One frame for outer and one for the askAndRecord it awaits.
  EXPECT_EQ(live, 2);
  owner.reset();
  reply.complete("late");
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(ranOn);
  EXPECT_EQ(live, 0);
}

// A task of its own owner (a model's request), whose reply may carry a failure.
QCoro::Task<std::string> request(Owner* owner, Future<std::string> reply) {
  std::optional<std::string> answer = co_await guarded(owner->lifetime.token(), reply);
  if (answer.value_or("") == "fail") throw std::runtime_error("request failed");
  co_return answer.value_or("<none>");
}

// A page's wait on such a task, guarded by the page's own owner.
QCoro::Task<void> awaitRequest(Owner* page, QCoro::Task<std::string> inner, int& live, std::vector<std::string>& seen) {
  FrameCounter frame(live);
  try {
    // The inner task is a by-value parameter, so this frame keeps it until it is moved into the
    // guard. An exception thrown by the task comes out of the co_await and lands in the catch
    // below.
    seen.push_back(co_await guarded(page->lifetime.token(), std::move(inner)));
  } catch (const std::runtime_error& error) {
    seen.push_back(error.what());
  }
}

TEST(LifetimeTest, WhatAGuardedTaskThrowsReachesItsWaiterAndAnEndedTaskEndsItsWaiter) {
  struct Case {
    const char* reply;
    bool requestOwnerGoes;
    std::vector<std::string> seen;
  } cases[] = {
      {"fine", false, {"fine"}},
      {"fail", false, {"request failed"}},
      // The request's owner goes while the page lives: the page's wait ends too, instead of
      // staying suspended for ever.
      {"late", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    int live = 0;
    std::vector<std::string> seen;
    Owner page;
    auto model = std::make_unique<Owner>();
    Completer<std::string> reply;
    { auto started = awaitRequest(&page, request(model.get(), reply.future()), live, seen); }
    // Two coroutines are suspended, but only awaitRequest holds a FrameCounter, so the count is 1.
    EXPECT_EQ(live, 1);
    if (c.requestOwnerGoes) model.reset();
    reply.complete(c.reply);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(live, 0);
  }
}

TEST(LifetimeTest, ADetachedRunWhoseOwnerWentReportsNoError) {
  std::vector<std::string> reported;
  AsyncErrorHook previous = exchangeAsyncErrorHook([&reported](const UncaughtAsyncError& error) {
    reported.push_back(error.typeName);
    return true;
  });
  int live = 0;
  std::vector<std::string> seen;
  Completer<std::string> reply;
  auto owner = std::make_unique<Owner>();
  runDetached(askAndRecord(owner.get(), reply.future(), live, seen));
  owner.reset();
  reply.complete("late");
  // The hook is shared state and refers to the local list, so the previous one is put back before
  // the test returns, and only after the reply that could have triggered a report.
  exchangeAsyncErrorHook(std::move(previous));
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(live, 0);
}

// A detached task whose value nobody wants still reports the error it ends with.
TEST(LifetimeTest, ADetachedTaskWithAValueReportsItsError) {
  std::vector<std::string> reported;
  AsyncErrorHook previous = exchangeAsyncErrorHook([&reported](const UncaughtAsyncError& error) {
    reported.push_back(error.typeName + ": " + error.text);
    return true;
  });
  Completer<std::string> reply;
  // The future comes in as a parameter, which is copied or moved into the frame. Captures of a
  // coroutine lambda would stay in the closure object instead and could dangle.
  auto failing = [](Future<std::string> answer) -> QCoro::Task<int> {
    co_await answer;
    throw std::runtime_error("the reply was refused");
  };
  runDetached(failing(reply.future()));
  EXPECT_TRUE(reported.empty());
  reply.complete("no");
  exchangeAsyncErrorHook(std::move(previous));
  EXPECT_EQ(reported, std::vector<std::string>{"runtime_error: the reply was refused"});
}

TEST(LifetimeTest, ABoundCallbackRunsOnlyWhileItsOwnerLives) {
  std::vector<int> calls;
  auto owner = std::make_unique<Owner>();
  auto callback = bindToLifetime(owner->lifetime.token(), [&calls](int value) { calls.push_back(value); });
  callback(1);
  owner.reset();
  callback(2);
  EXPECT_EQ(calls, std::vector<int>{1});
  // A default-made token belongs to no owner and counts as expired.
  EXPECT_TRUE(LifetimeToken().expired());
}

}  // namespace
}  // namespace tarnwick::app
