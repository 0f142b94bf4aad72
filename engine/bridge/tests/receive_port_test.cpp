/*
 * Exercises receive ports through the real post function and a real Qt event loop. A post only
 * queues a copy, so a handler runs when the test pumps the loop, or at once from setHandler if
 * messages were already waiting. The cases cover posting order across threads, the single message
 * of a reply port, messages kept until a handler exists, and closing from inside a handler.
 */
#include "engine/bridge/receive_port.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

namespace tarnwick::engine {
namespace {

class ReceivePortTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so both must outlive it; hence the
    // statics.
    static int argc = 1;
    static char name[] = "engine_bridge_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  // Runs the loop until `done` holds; bounded so that a lost message fails instead of hanging.
  static bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  }
};

tw_posted_object intObject(int64_t v) {
  tw_posted_object o{};
  o.type = TW_POSTED_INT64;
  o.value.as_int64 = v;
  return o;
}

TEST_F(ReceivePortTest, DeliversFromOtherThreadsInPostingOrder) {
  ReceivePort port;
  std::vector<int64_t> seen;
  port.setHandler([&](PostedValue v) { seen.push_back(v.asInt()); });
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) {
      auto o = intObject(i);
      ASSERT_TRUE(nativePostFunction()(port.nativePort(), &o));
    }
  });
  // With the poster joined before the loop is pumped, all 500 messages are queued first and only
  // this thread touches the vector.
  poster.join();
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 500; }));
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(ReceivePortTest, ReplyPortTakesOneMessageAndClosedPortsRefusePosts) {
  ReceivePort reply(ReceivePort::Kind::Reply);
  int calls = 0;
  reply.setHandler([&](PostedValue) { ++calls; });
  auto a = intObject(1), b = intObject(2);
  EXPECT_TRUE(tarnwick_engine_post_object(reply.nativePort(), &a));
  EXPECT_TRUE(tarnwick_engine_post_object(reply.nativePort(), &b));  // queued before the first arrived
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  // Gives the second queued message its chance to arrive; the closed port must drop it, leaving
  // the count at 1.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(reply.isClosed());
  EXPECT_FALSE(tarnwick_engine_post_object(reply.nativePort(), &a));
  // Port ids are handed out from 0x10000 upward, so 123 never names a port.
  EXPECT_FALSE(tarnwick_engine_post_object(123, &a));
}

TEST_F(ReceivePortTest, KeepsMessagesUntilAHandlerIsSetAndCopiesNestedObjects) {
  ReceivePort port;
  tw_posted_object text{};
  text.type = TW_POSTED_STRING;
  text.value.as_string = "hi";
  uint8_t bytes[] = {1, 2, 3};
  tw_posted_object typed{};
  typed.type = TW_POSTED_TYPED_DATA;
  typed.value.as_typed_data = {TW_TYPED_UINT8, 3, bytes};
  tw_posted_object* items[] = {&text, &typed};
  tw_posted_object list{};
  list.type = TW_POSTED_ARRAY;
  list.value.as_array = {2, items};
  ASSERT_TRUE(tarnwick_engine_post_object(port.nativePort(), &list));
  bytes[0] = 9;  // the post copied the object
  // The message is delivered here with no handler set, so it moves to the port's pending list;
  // setHandler then hands it over before returning, without another pump.
  QCoreApplication::processEvents();
  std::optional<PostedValue> got;
  port.setHandler([&](PostedValue v) { got = std::move(v); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, PostedValue(PostedList{PostedValue("hi"), PostedValue(PostedBytes{{1, 2, 3}})}));
  EXPECT_EQ(got->toString(), "[hi, [1, 2, 3]]");
}

TEST_F(ReceivePortTest, ClosingFromTheHandlerDropsTheRest) {
  ReceivePort port;
  int calls = 0;
  port.setHandler([&](PostedValue) {
    ++calls;
    // Closing clears the port's stored handler while it runs; delivery calls a copy, so the
    // captures stay valid.
    port.close();
  });
  auto a = intObject(1);
  tarnwick_engine_post_object(port.nativePort(), &a);
  tarnwick_engine_post_object(port.nativePort(), &a);
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarnwick::engine
