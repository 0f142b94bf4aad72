#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "engine/tests/engine_test_support.h"

namespace tarnwick::engine {
namespace {

using testing::application;
using testing::pumpUntil;

// A messenger that goes while its calls wait: the one a handler holds and the one still
// queued behind it are each answered once, with no answer, and only after the messenger
// has gone; the handler's late answer reaches nobody.
TEST(MessengerTest, CallsStillUnansweredWhenTheMessengerGoesAreAnsweredOnceAfterIt) {
  application();
  std::optional<MethodReply> held, queued;
  int answers = 0;
  BinaryReply keptReply;
  {
    Messenger messenger;
    messenger.platformEnd().setMessageHandler("test/held", [&keptReply](const uint8_t*, size_t, BinaryReply reply) {
      keptReply = std::move(reply);  // kept, never answered while the messenger lives
    });
    MethodChannel channel(messenger.uiEnd(), "test/held");
    channel.invokeMethod("first", EncodableValue(), [&](const MethodReply& r) {
      held = r;
      ++answers;
    });
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(keptReply); }));
    channel.invokeMethod("second", EncodableValue(), [&](const MethodReply& r) {
      queued = r;
      ++answers;
    });
  }
  EXPECT_EQ(answers, 0);  // not inside the messenger's end
  ASSERT_TRUE(pumpUntil([&] { return held && queued; }));
  EXPECT_EQ(held->kind, MethodReply::Kind::NotImplemented);
  EXPECT_EQ(queued->kind, MethodReply::Kind::NotImplemented);
  const auto late = StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(true));
  keptReply(late.data(), late.size());
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(answers, 2);
}

}  // namespace
}  // namespace tarnwick::engine
