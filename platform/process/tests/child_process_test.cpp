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

// A child that ends without reading its input (a program that cannot start, one that exits at
// once) closes the pipe under the write: the run reports the child's exit, and the calling
// process is not ended by the broken pipe's signal.
TEST(RunProcess, InputToAChildThatEndsWithoutReadingIt) {
  const std::string input(1 << 20, 'x');  // more than a pipe holds
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    int exitCode;
  };
  for (const Case& c : {Case{"/nonexistent/program", {}, 127}, Case{"/bin/sh", {"-c", "exit 4"}, 4}}) {
    SCOPED_TRACE(c.program);
    for (int run = 0; run < 20; ++run) {
      auto r = runProcess(c.program, c.arguments, withInput(input));
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->exitCode, c.exitCode);
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform::process
