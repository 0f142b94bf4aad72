#include "platform/process/child_process.h"

#include <gtest/gtest.h>

namespace tarnwick::platform::process {
namespace {

ProcessOptions withInput(std::string input) {
  ProcessOptions o;
  o.standardInput = std::move(input);
  return o;
}

ProcessOptions withTimeout(std::chrono::milliseconds t) {
  ProcessOptions o;
  o.timeout = t;
  return o;
}

TEST(RunProcess, CapturesOutputExitCodeAndInput) {
  auto r = runProcess("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, withInput("hello"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->standardOutput, "hello");
  EXPECT_EQ(r->standardError, "err\n");
}

TEST(RunProcess, KillsAtDeadlineAndOnStop) {
  auto slow = runProcess("/bin/sh", {"-c", "exec sleep 30"}, withTimeout(std::chrono::milliseconds(100)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, ETIMEDOUT);
  // A process the child started keeps the output pipes open: the run still ends at the
  // deadline (else it would wait for the grandchild's ten minutes).
  auto held = runProcess("/bin/sh", {"-c", "sleep 600; echo late"}, withTimeout(std::chrono::milliseconds(100)));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, ETIMEDOUT);

  std::stop_source stop;
  stop.request_stop();
  ProcessOptions o;
  o.stop = stop.get_token();
  auto stopped = runProcess("/bin/sh", {"-c", "exec sleep 30"}, o);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ECANCELED);
}

TEST(RunProcess, MissingProgramExitsWith127) {
  auto r = runProcess("/nonexistent/program", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 127);
}

}  // namespace
}  // namespace tarnwick::platform::process
