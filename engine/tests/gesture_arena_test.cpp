// The gesture contest: who wins a pointer's arena, and when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gesture_arena.h"

namespace tarnwick::engine {
namespace {

// Writes each verdict to a log that the members of a test share, so the order of its entries is
// the order in which the arena told them. The log is not owned and must outlive the member.
struct Member : GestureArenaMember {
  std::string name;
  std::vector<std::string>* log;
  Member(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void acceptGesture(int) override { log->push_back(name + " won"); }
  void rejectGesture(int) override { log->push_back(name + " lost"); }
};

TEST(GestureArenaTest, TheSweepGivesTheArenaToTheFirstMemberUnlessSomeoneHoldsIt) {
  std::vector<std::string> log;
  Member a("a", &log), b("b", &log);
  GestureArenaManager arena;
  arena.add(1, &a);
  arena.add(1, &b);
  arena.close(1);
  EXPECT_TRUE(log.empty());
  // The hold is b's, yet it doesn't favour b: once it is released, the waiting sweep still picks
  // a, which was added first.
  arena.hold(1, &b);
  arena.sweep(1);
  EXPECT_TRUE(log.empty());  // held: the sweep waits
  arena.release(1, &b);
  EXPECT_EQ(log, (std::vector<std::string>{"a won", "b lost"}));
}

TEST(GestureArenaTest, EveryHolderMustLetGoAndARejectingMemberGivesUpItsHold) {
  std::vector<std::string> log;
  Member a("a", &log), b("b", &log), c("c", &log);
  GestureArenaManager arena;
  arena.add(1, &a);
  auto bEntry = arena.add(1, &b);
  arena.add(1, &c);
  arena.close(1);
  arena.hold(1, &b);
  arena.hold(1, &c);
  arena.sweep(1);
  arena.release(1, &c);
  EXPECT_TRUE(log.empty());  // b still holds
  // Rejecting takes b out of the contest and drops the last hold, so the sweep asked for earlier
  // runs now. Of a and c, a was added first and wins.
  bEntry->resolve(GestureDisposition::rejected);
  EXPECT_EQ(log, (std::vector<std::string>{"b lost", "a won", "c lost"}));
}

TEST(GestureArenaTest, AnAcceptanceWinsAtOnceOrWhenTheArenaClosesAndTheLastOneLeftWins) {
  std::vector<std::string> log;
  Member a("a", &log), b("b", &log);
  GestureArenaManager arena;
  arena.add(1, &a);
  auto bEntry = arena.add(1, &b);
  bEntry->resolve(GestureDisposition::accepted);  // still open: b waits for the close
  EXPECT_TRUE(log.empty());
  arena.close(1);
  // When a member accepts, the losers hear before the winner; a sweep, as in the first test, tells
  // the winner first.
  EXPECT_EQ(log, (std::vector<std::string>{"a lost", "b won"}));
  log.clear();
  auto aEntry = arena.add(2, &a);
  arena.add(2, &b);
  arena.close(2);
  aEntry->resolve(GestureDisposition::rejected);
  EXPECT_EQ(log, (std::vector<std::string>{"a lost", "b won"}));
}

TEST(GestureArenaTest, TheRouterSendsAPointersEventsToTheHandlersThatAskedForIt) {
  PointerRouter router;
  std::vector<std::string> seen;
  int owner1 = 0, owner2 = 0;
  router.addRoute(1, &owner1, [&](const TouchPointerEvent&) {
    seen.push_back("one");
    // The second route is removed while the event for pointer 1 is still being sent, and its
    // handler must not run even for that event. Pointer 2 has no route, so its event adds nothing.
    router.removeRoute(1, &owner2);  // a handler may change the routes
  });
  router.addRoute(1, &owner2, [&](const TouchPointerEvent&) { seen.push_back("two"); });
  TouchPointerEvent e;
  e.pointer = 1;
  router.route(e);
  e.pointer = 2;
  router.route(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"one"}));
}

}  // namespace
}  // namespace tarnwick::engine
