#pragma once
// The channel tests' shared fixture: a messenger whose two ends the UI side and a
// stand-in platform side talk over.
#include <gtest/gtest.h>

#include "app/native/tests/bridge_fixture.h"
#include "engine/messenger.h"

namespace tarnwick::app::testing {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodResult;

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureApplication(); }
  engine::Messenger messenger;
};

}  // namespace tarnwick::app::testing
